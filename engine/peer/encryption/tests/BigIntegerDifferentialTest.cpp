// Every BigInteger operation against Python's integers: random operands up to 1024 bits (fixed seed)
// go to a case file, bigint_oracle.py answers each case, and the answers are compared with ours.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/peer/encryption/BigInteger.h"
#include "tests/support/TempDir.h"

using Zelvano::ArgumentException;
using Zelvano::ArithmeticException;
using Zelvano::DivideByZeroException;
using Zelvano::IndexOutOfRangeException;
using Zelvano::Dht::BigInteger;
using Kernel = BigInteger::Kernel;
using Ring = BigInteger::ModulusRing;

namespace {

// The path comes from a compile-time macro, so the script is found whatever directory the test
// runs in.
const std::filesystem::path kOracle =
    std::filesystem::path(RIVULO_SOURCE_DIR) / "engine/peer/encryption/tests/bigint_oracle.py";

using Bytes = std::vector<uint8_t>;

// Two lowercase digits per byte, leading zeros kept, so the oracle sees the operand's exact
// length: {0x0a, 0xff} gives "0aff". An empty operand becomes "-", because an empty field would
// vanish from the space-separated case line.
std::string Hex(const Bytes& bytes) {
    if (bytes.empty()) {
        return "-";
    }
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string Hex(const BigInteger& value) {
    return Hex(value.GetBytes());
}

// Words in index order, in hex without padding: {0, 255} gives "0,ff". As with Hex, "-" keeps an
// empty array visible as a field.
std::string WordsText(const std::vector<uint32_t>& words) {
    if (words.empty()) {
        return "-";
    }
    std::ostringstream out;
    for (size_t i = 0; i < words.size(); ++i) {
        out << (i ? "," : "") << std::hex << words[i];
    }
    return out.str();
}

// The failure kinds as the oracle names them.
std::string Outcome(const std::function<std::string()>& run) {
    // Handlers are tried from top to bottom, so a handler for a base class must stay below those
    // for classes derived from it, or it would take their exceptions and report the wrong kind.
    try {
        return run();
    } catch (const DivideByZeroException&) {
        return "!div0";
    } catch (const ArithmeticException& e) {
        // Two arithmetic failures are told apart by their exact message. Rewording either message
        // in BigInteger makes this return the "!arith:" form instead.
        const std::string what = e.what();
        if (what == "Operation would return a negative value") {
            return "!neg";
        }
        if (what == "No inverse!") {
            return "!noinv";
        }
        return "!arith:" + what;
    } catch (const IndexOutOfRangeException&) {
        return "!range";
    } catch (const ArgumentException& e) {
        // The parameter's name is part of the answer, so throwing for the wrong argument counts as
        // a mismatch too.
        return "!arg:" + e.ParamName();
    } catch (const std::exception& e) {
        // An unexpected exception becomes an ordinary answer, so it shows up beside its case
        // instead of ending the run before the comparison.
        return std::string("!other:") + e.what();
    }
}

// All draws come from one engine, so the cases depend on the order of calls: adding or moving a
// draw changes every random choice after it. The standard leaves the distribution's algorithm to
// the library, so the same seed may give other cases on another implementation.
class Generator {
public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    // Gives 0 to n - 1. n must be at least 1: for 0 the upper bound wraps to 0xFFFFFFFF and any
    // 32-bit value can come out. Callers add 1 or take a maximum to keep to this.
    uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    uint32_t Word() { return static_cast<uint32_t>(rng_()); }
    bool Chance(uint32_t percent) { return Below(100) < percent; }

    // A big-endian operand of at most maxBits bits: zeros, small values, powers of two and their
    // neighbours, words of extreme patterns (which drive the division's estimate corrections) and
    // plain random values, sometimes with leading zero bytes (which change the word array's size).
    Bytes Operand(uint32_t maxBits) {
        Bytes out;
        // One draw picks the shape: 6% zeros, 10% small values, 10% powers of two and neighbours,
        // 20% patterned words and the remaining 54% plain random bits.
        const uint32_t kind = Below(100);
        if (kind < 6) {
            // Zero to eight zero bytes, so zero is tried both as an empty array and in several
            // lengths.
            out.assign(Below(9), 0);
            return out;
        }
        if (kind < 16) {
            // Shifting by 0 to 63 spreads the values over all bit lengths, where a plain draw
            // would nearly always fill the top bits. Eight bytes are written in any case, so short
            // values carry leading zeros.
            const uint64_t v = rng_() >> Below(64);
            for (int i = 7; i >= 0; --i) {
                out.push_back(static_cast<uint8_t>(v >> (8 * i)));
            }
        } else if (kind < 26) {
            const uint32_t bit = Below(maxBits);
            // Neighbours of a power of two exercise carries and borrows: for bit 32 they are
            // 0xFFFFFFFF, which fits one word, and 2^32 + 1, which needs two. BigInteger itself
            // computes them, but an error here can't hide a mismatch, since both sides receive the
            // same resulting bytes.
            BigInteger p = BigInteger(1u) << static_cast<int32_t>(bit);
            const uint32_t twist = Below(3);
            if (twist == 1) {
                p = p - BigInteger(1u);
            } else if (twist == 2) {
                p = p + BigInteger(1u);
            }
            out = p.GetBytes();
        } else if (kind < 46) {
            static const uint32_t patterns[] = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu};
            // For 1024 bits this gives 1 to 32 words. The maximum keeps Below's argument at 1 or
            // more when maxBits is under 32.
            const uint32_t words = 1 + Below(std::max<uint32_t>(1, maxBits / 32));
            for (uint32_t w = 0; w < words; ++w) {
                const uint32_t word = Chance(70) ? patterns[Below(6)] : Word();
                for (int i = 3; i >= 0; --i) {
                    out.push_back(static_cast<uint8_t>(word >> (8 * i)));
                }
            }
        } else {
            const uint32_t bits = 1 + Below(maxBits);
            out.resize((bits + 7) / 8);
            for (auto& b : out) {
                b = static_cast<uint8_t>(Word());
            }
            // Clears the bits of the top byte beyond the drawn length. For 13 bits there are two
            // bytes and the mask is 0x1f, leaving 5 + 8 bits.
            if (bits % 8 != 0) {
                out[0] &= static_cast<uint8_t>((1u << (bits % 8)) - 1);
            }
        }
        if (Chance(20)) {
            out.insert(out.begin(), Below(6), 0);
        }
        return out;
    }

    // Exactly `words` random words, the top one non-zero.
    Bytes FullWords(uint32_t words) {
        Bytes out(4 * size_t{words});
        for (auto& b : out) {
            b = static_cast<uint8_t>(Word());
        }
        // Byte 0 is the most significant, so setting its high bit makes the top word non-zero and
        // the value at least 2^(32 * words - 1). words must be at least 1, or there is no byte 0.
        out[0] |= 0x80;
        return out;
    }

    // Draws again until the value isn't zero, so the number of engine draws varies from call to
    // call.
    Bytes NonZero(uint32_t maxBits) {
        while (true) {
            Bytes b = Operand(maxBits);
            if (!(BigInteger(b) == 0u)) {
                return b;
            }
        }
    }

    int32_t Int() {
        static const int32_t edges[] = {0,
                                        1,
                                        -1,
                                        2,
                                        -2,
                                        3,
                                        10,
                                        std::numeric_limits<int32_t>::min(),
                                        std::numeric_limits<int32_t>::max(),
                                        65536,
                                        -65536};
        if (Chance(40)) {
            return edges[Below(11)];
        }
        // The shift varies the magnitude. Only a shift of 0 can leave the sign bit set, so
        // negative numbers come mostly from the edge table above. The Below argument there must
        // match the table's length.
        return static_cast<int32_t>(Word() >> Below(32));
    }

    uint32_t UInt() {
        static const uint32_t edges[] = {0, 1, 2, 3, 10, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
        if (Chance(40)) {
            return edges[Below(8)];
        }
        return Word() >> Below(32);
    }

    std::vector<uint32_t> Words(uint32_t max) {
        std::vector<uint32_t> out(Below(max + 1));
        for (auto& w : out) {
            // About one word in ten is zero and one in ten is all ones, so carries often have to
            // travel through several words.
            w = Chance(20) ? (Chance(50) ? 0u : 0xFFFFFFFFu) : Word();
        }
        return out;
    }

private:
    std::mt19937_64 rng_;
};

// The two vectors run in parallel: cases[i] is the line for the oracle and ours[i] our answer to
// it. The oracle's answers are matched by position as well, so each case must stay on one line and
// yield exactly one answer line.
struct Suite {
    std::vector<std::string> cases;
    std::vector<std::string> ours;

    void Add(const std::string& line, const std::function<std::string()>& run) {
        cases.push_back(line);
        // The operation runs right here, not later, so the lambda is finished with its captures
        // before Add returns.
        ours.push_back(Outcome(run));
    }
};

std::string Join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out += p;
    }
    return out;
}

std::string B(const Bytes& b) {
    return Hex(b);
}

// Every block follows one scheme: draw operands as bytes, write them into the case line, and let
// the lambda build fresh BigIntegers from those same bytes. Both sides therefore start from
// identical input, and an in-place operation can't spoil the operands of a later case.
void AddCases(Suite& s, Generator& g) {
    constexpr uint32_t kBits = 1024;
    constexpr int kEach = 400;

    for (int n = 0; n < kEach; ++n) {
        const Bytes a = g.Operand(kBits);
        // Word count and capacity are compared along with the bytes, so a change to how the
        // constructor sizes its array shows up here even if the value stays right.
        s.Add(Join({"bytes", B(a)}), [=] {
            const BigInteger v(a);
            return Hex(v) + " " + std::to_string(v.WordCount()) + " " + std::to_string(v.Capacity());
        });
    }

    // Two operands of similar or very different sizes.
    auto pair = [&g](uint32_t bits) {
        // Half the pairs share one size limit. In the others the second limit is drawn from 1 to
        // bits, which gives long operands against short ones.
        const uint32_t bBits = g.Chance(50) ? bits : 1 + g.Below(bits);
        return std::pair{g.Operand(bits), g.Operand(bBits)};
    };
    using BinaryOp = std::function<std::string(const BigInteger&, const BigInteger&)>;
    // The name is the first field of the case line and selects the oracle's operation, so an entry
    // added here needs its counterpart in the script.
    const std::vector<std::pair<std::string, BinaryOp>> binary = {
        {"add", [](auto& a, auto& b) { return Hex(a + b); }},
        {"sub", [](auto& a, auto& b) { return Hex(a - b); }},
        {"mul", [](auto& a, auto& b) { return Hex(a * b); }},
        {"div", [](auto& a, auto& b) { return Hex(a / b); }},
        {"mod", [](auto& a, auto& b) { return Hex(a % b); }},
        {"addss", [](auto& a, auto& b) { return Hex(Kernel::AddSameSign(a, b)); }},
        {"ksub", [](auto& a, auto& b) { return Hex(Kernel::Subtract(a, b)); }},
        {"minuseq",
         [](auto& a, auto& b) {
             // MinusEq changes its first argument, so it works on a copy and the copy is the
             // answer.
             BigInteger x(a);
             Kernel::MinusEq(x, b);
             return Hex(x);
         }},
        {"gcd", [](auto& a, auto& b) { return Hex(Kernel::gcd(a, b)); }},
        {"modinv", [](auto& a, auto& b) { return Hex(Kernel::modInverse(a, b)); }},
        {"xor", [](auto& a, auto& b) { return Hex(BigInteger::Xor(a, b)); }},
        {"mbdiv",
         [](auto& a, auto& b) {
             auto [q, r] = Kernel::multiByteDivide(a, b);
             return Hex(q) + " " + Hex(r);
         }},
        {"cmp",
         [](auto& a, auto& b) {
             // All relations are checked together with the three-way result, so operators that
             // disagree with each other are noticed. For equal operands the seven flags read 0 0 1
             // 1 1 0 1.
             std::string out = std::to_string(static_cast<int>(BigInteger::Compare(a, b)));
             for (bool f : {a<b, a> b, a <= b, a >= b, a == b, a != b, a.Equals(b)}) {
                 out += f ? " 1" : " 0";
             }
             return out;
         }},
    };
    for (const auto& [name, op] : binary) {
        for (int n = 0; n < kEach; ++n) {
            auto [a, b] = pair(kBits);
            // Independent random operands are seldom equal, so equality is forced in 30% of the
            // comparisons.
            if (name == "cmp" && g.Chance(30)) {
                b = a;
                if (g.Chance(50)) {
                    b.insert(b.begin(), 4, 0);  // same value, more words
                }
            }
            // When the first operand is the smaller, 70% of such pairs are swapped. Most
            // subtractions then have a result, while the rest still reach the negative-value
            // failure.
            if (name == "sub" || name == "ksub" || name == "minuseq") {
                if (g.Chance(70) && BigInteger(a) < BigInteger(b)) {
                    std::swap(a, b);
                }
            }
            // Half the cases are sure to have a non-zero modulus; the other half may keep a zero
            // one.
            if (name == "modinv" && g.Chance(50)) {
                b = g.NonZero(kBits);
            }
            s.Add(Join({name, B(a), B(b)}), [a, b, op] { return op(BigInteger(a), BigInteger(b)); });
        }
    }

    for (int n = 0; n < kEach; ++n) {
        auto [a, b] = pair(kBits);
        const bool spare = g.Chance(50);
        s.Add(Join({"pluseq", B(a), B(b), spare ? "1" : "0"}), [a, b, spare] {
            BigInteger x(a);
            const BigInteger y(b);
            // PlusEq is tried both on the number as built and on one rebuilt with a size one word
            // above the longer operand. That extra word matters for a final carry: 0xFFFFFFFF + 1
            // needs two words.
            if (spare) {
                x = BigInteger(x, std::max(x.WordCount(), y.WordCount()) + 1);
            }
            Kernel::PlusEq(x, y);
            return Hex(x);
        });
    }

    using IntOp = std::function<std::string(const BigInteger&, int32_t)>;
    const std::vector<std::pair<std::string, IntOp>> withInt = {
        {"muli", [](auto& a, int32_t i) { return Hex(a * i); }},
        {"divi", [](auto& a, int32_t i) { return Hex(a / i); }},
        {"modi", [](auto& a, int32_t i) { return std::to_string(a % i); }},
        {"eqi", [](auto& a, int32_t i) { return std::string(a.Equals(i) ? "1" : "0"); }},
    };
    for (const auto& [name, op] : withInt) {
        for (int n = 0; n < kEach; ++n) {
            const bool near = name == "eqi" && g.Chance(50);
            const Bytes a = g.Operand(near ? 32 : kBits);
            int32_t i = g.Int();
            // A random int would almost never equal the operand, so it's derived from it. The
            // remainder modulo 2^31 always fits an int32_t and equals the operand when that is
            // below 2^31.
            if (near && g.Chance(60)) {
                i = static_cast<int32_t>(BigInteger(a) % 0x80000000u);
            }
            s.Add(Join({name, B(a), std::to_string(i)}), [a, i, op] { return op(BigInteger(a), i); });
        }
    }

    using UIntOp = std::function<std::string(const BigInteger&, uint32_t)>;
    const std::vector<std::pair<std::string, UIntOp>> withUInt = {
        {"modu", [](auto& a, uint32_t u) { return std::to_string(a % u); }},
        {"mulu", [](auto& a, uint32_t u) { return Hex(a * u); }},
        {"divu", [](auto& a, uint32_t u) { return Hex(a / u); }},
        {"dmod", [](auto& a, uint32_t u) { return std::to_string(Kernel::DwordMod(a, u)); }},
        {"ddiv", [](auto& a, uint32_t u) { return Hex(Kernel::DwordDiv(a, u)); }},
        {"ddivmod",
         [](auto& a, uint32_t u) {
             auto [q, r] = Kernel::DwordDivMod(a, u);
             return Hex(q) + " " + Hex(r);
         }},
        {"sbdiv",
         [](auto& a, uint32_t u) {
             BigInteger x(a);
             // The division gets its own statement because it changes x: inside the return
             // expression, Hex(x) might be evaluated before it.
             const uint32_t r = Kernel::SingleByteDivideInPlace(x, u);
             return Hex(x) + " " + std::to_string(r);
         }},
        {"mulbyd", [](auto& a, uint32_t u) { return Hex(Kernel::MultiplyByDword(a, u)); }},
        {"equ", [](auto& a, uint32_t u) { return std::string(a == u ? "1" : "0"); }},
    };
    for (const auto& [name, op] : withUInt) {
        for (int n = 0; n < kEach; ++n) {
            const bool near = name == "equ" && g.Chance(50);
            const Bytes a = g.Operand(near ? 32 : kBits);
            // Word 0 equals the whole operand when that has a single word, so the equal outcome is
            // reached often.
            const uint32_t u = near && g.Chance(60) ? BigInteger(a).Words()[0] : g.UInt();
            s.Add(Join({name, B(a), std::to_string(u)}), [a, u, op] { return op(BigInteger(a), u); });
        }
    }

    for (const std::string name : {"shl", "shr"}) {
        for (int n = 0; n < kEach; ++n) {
            const Bytes a = g.Operand(kBits);
            const int32_t words = static_cast<int32_t>(BigInteger(a).WordCount());
            int32_t shift;
            switch (g.Below(6)) {
                case 0:
                    // Negative shifts from -1 to -64.
                    shift = -1 - static_cast<int32_t>(g.Below(64));
                    break;
                case 1:
                    // The most negative int has no positive counterpart, so code that negates the
                    // shift count would overflow on it.
                    shift = std::numeric_limits<int32_t>::min();
                    break;
                case 2:
                    // Lands on a word boundary or one bit to either side, near the operand's
                    // length. For three words that is 63 to 65, 95 to 97 or 127 to 129.
                    shift = 32 * (words + static_cast<int32_t>(g.Below(3)) - 1) +
                            static_cast<int32_t>(g.Below(3)) - 1;
                    break;
                default:
                    shift = static_cast<int32_t>(g.Below(32 * (words + 2)));
            }
            s.Add(Join({name, B(a), std::to_string(shift)}), [a, shift, name] {
                const BigInteger v(a);
                return Hex(name == "shl" ? v << shift : v >> shift);
            });
        }
    }

    for (int n = 0; n < kEach; ++n) {
        const Bytes a = g.Operand(kBits);
        s.Add(Join({"bits", B(a)}), [a] { return std::to_string(BigInteger(a).BitCount()); });
        s.Add(Join({"hash", B(a)}),
              [a] { return std::to_string(static_cast<uint32_t>(BigInteger(a).GetHashCode())); });
        const BigInteger v(a);
        // Runs from -8 to 71 bits past the capacity: for a capacity of two words, -8 to 135.
        // Negative indexes and those beyond the array are both covered.
        const int32_t bit = static_cast<int32_t>(g.Below(32 * v.Capacity() + 80)) - 8;
        s.Add(Join({"testbit", B(a), std::to_string(bit)}),
              [a, bit] { return std::string(BigInteger(a).TestBit(bit) ? "1" : "0"); });
        // Often near the top, where the words in use end.
        const uint32_t setBit =
            g.Chance(50) ? 32 * (v.WordCount() - 1) + g.Below(96) : g.Below(32 * v.WordCount() + 80);
        const bool on = g.Chance(50);
        s.Add(Join({"setbit", B(a), std::to_string(setBit), on ? "1" : "0"}), [a, setBit, on] {
            BigInteger x(a);
            x.SetBit(setBit, on);
            return Hex(x);
        });
    }

    // The characters are distinct and include neither a space, which would split the case line,
    // nor "-", which stands for the default alphabet in that line.
    const std::string symbols =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/*#@!$%&=?<>[]{}()^~_:;.,|";
    for (int n = 0; n < kEach; ++n) {
        const Bytes a = g.Operand(g.Chance(50) ? 64 : kBits);
        std::string alphabet = "-";
        uint32_t radix;
        if (g.Chance(30)) {
            alphabet = symbols.substr(g.Below(20), 1 + g.Below(60));
            // From 0 up to two more than the alphabet holds: ten characters give radixes 0 to 12,
            // so bases that are too small or too large for the alphabet are tried.
            radix = g.Below(static_cast<uint32_t>(alphabet.size()) + 3);
        } else {
            // One in ten is radix 0 or 1; the others run from 2 to 38, beyond the 36 symbols that
            // ten digits and one case of letters provide.
            radix = g.Chance(10) ? g.Below(2) : 2 + g.Below(37);
        }
        s.Add(Join({"str", B(a), std::to_string(radix), alphabet}), [a, radix, alphabet] {
            const BigInteger v(a);
            return alphabet == "-" ? v.ToString(radix) : v.ToString(radix, alphabet);
        });
    }
    for (int n = 0; n < kEach / 4; ++n) {
        const Bytes a = g.Operand(kBits);
        // ToString without arguments is held against the oracle's explicit radix 10.
        s.Add(Join({"str", B(a), "10", "-"}), [a] { return BigInteger(a).ToString(); });
    }

    for (int n = 0; n < kEach; ++n) {
        const bool small = g.Chance(70);
        const Bytes a = g.Operand(small ? 64 : 256);
        // Larger bases get smaller exponents to bound the result: 64-bit bases go up to the 19th
        // power, at most 1216 bits, and 256-bit ones to the cube, at most 768.
        const uint32_t p = small ? g.Below(20) : g.Below(4);
        s.Add(Join({"pow", B(a), std::to_string(p)}),
              [a, p] { return Hex(BigInteger::Pow(BigInteger(a), p)); });
    }

    // Modular operations: the modulus of any size, the exponent up to the same size.
    for (int n = 0; n < kEach; ++n) {
        // Moduli just above a power of 2^32 need the most final subtractions in the reduction.
        Bytes m = g.Operand(kBits);
        if (g.Chance(25)) {
            const int32_t words = 1 + static_cast<int32_t>(g.Chance(50) ? g.Below(3) : g.Below(kBits / 32));
            // Gives 2^(32 * words) plus 1 to 65536. With words = 2 the modulus has three words and
            // the top one is just 1.
            m = ((BigInteger(1u) << (32 * words)) + BigInteger(1 + g.Below(1u << 16))).GetBytes();
        }
        // The floor of 8 keeps the operand limits below usable when the modulus is zero or tiny.
        const uint32_t mBits = std::max<uint32_t>(8, static_cast<uint32_t>(BigInteger(m).BitCount()));
        const uint32_t mWords = BigInteger(m).WordCount();
        const Bytes a = g.Operand(g.Chance(70) ? mBits : kBits);
        // Exponents 0 and 1 have their own results.
        const Bytes e = g.Chance(15) ? Bytes{static_cast<uint8_t>(g.Below(3))} : g.Operand(mBits);
        s.Add(Join({"modpow", B(a), B(e), B(m)}),
              [a, e, m] { return Hex(BigInteger(a).ModPow(BigInteger(e), BigInteger(m))); });
        // Uses the same operands as modpow, so a failure in just one of the two points to that
        // entry path.
        s.Add(Join({"rpow", B(a), B(e), B(m)}),
              [a, e, m] { return Hex(Ring(BigInteger(m)).Pow(BigInteger(a), BigInteger(e))); });
        const uint32_t u = g.UInt();
        s.Add(Join({"rpowu", std::to_string(u), B(e), B(m)}),
              [u, e, m] { return Hex(Ring(BigInteger(m)).Pow(u, BigInteger(e))); });

        // Barrett below b^(2k) and, past it, the long-division fallback.
        const uint32_t xBits = g.Chance(60) ? 64 * mWords : 3 * mBits + 64;
        // Values of all 2k words reach the largest quotients.
        const Bytes x =
            g.Chance(30) ? g.FullWords(2 * mWords) : g.Operand(std::min<uint32_t>(xBits, 3 * kBits));
        // The reduction overwrites its argument, hence the local v. For a 64-bit modulus k is 2,
        // and the drawn limit is 128 bits in 60% of the cases and 256 in the others.
        s.Add(Join({"barrett", B(m), B(x)}), [m, x] {
            BigInteger v(x);
            Ring(BigInteger(m)).BarrettReduction(v);
            return Hex(v);
        });
        const Bytes b = g.Operand(g.Chance(70) ? mBits : kBits);
        s.Add(Join({"rmul", B(m), B(a), B(b)}),
              [m, a, b] { return Hex(Ring(BigInteger(m)).Multiply(BigInteger(a), BigInteger(b))); });
        Bytes c = g.Operand(g.Chance(70) ? mBits : kBits);
        if (g.Chance(25)) {
            // b = a + j m: the difference is a multiple of the modulus either way round.
            const BigInteger j(g.Below(5));
            c = (BigInteger(a) + BigInteger(m) * j).GetBytes();
        }
        // Swapping the sides lets the larger value stand on either side of Difference.
        const bool swap = g.Chance(50);
        const Bytes& left = swap ? c : a;
        const Bytes& right = swap ? a : c;
        s.Add(Join({"rdiff", B(m), B(left), B(right)}), [m, left, right] {
            return Hex(Ring(BigInteger(m)).Difference(BigInteger(left), BigInteger(right)));
        });
    }

    // Raw word routines, with offsets and counts that sometimes overrun the arrays.
    for (int n = 0; n < kEach; ++n) {
        const auto x = g.Words(40);
        const auto y = g.Words(40);
        // A range inside the array, or now and then one word past it.
        auto range = [&g](size_t size) {
            const uint32_t n = static_cast<uint32_t>(size);
            const uint32_t offset = g.Below(n + 1);
            // The extra word leaves the array only if the drawn length already reached its end.
            // With five words and offset 3 the length is 0 to 2, and now and then 3, which
            // overruns by one.
            const uint32_t length = g.Below(n - offset + 1) + (g.Chance(10) ? 1 : 0);
            return std::pair{offset, length};
        };
        const auto [xo, xl] = range(x.size());
        const auto [yo, yl] = range(y.size());
        const uint32_t dOffset = g.Below(4);
        // Now and then one word short of the product.
        const int64_t wanted = int64_t{dOffset} + xl + yl + g.Below(4) - (g.Chance(10) ? 1 : 0);
        // With empty ranges, no offset and no slack, the shortened size is -1. The signed 64-bit
        // sum keeps that from wrapping, and the clamp turns it into an empty destination.
        const uint32_t dSize = static_cast<uint32_t>(std::max<int64_t>(0, wanted));
        // Up to three words beyond the xl + yl words of a full product, so the limit cuts the
        // product short in some cases and not in others.
        const uint32_t limit = g.Below(xl + yl + 4);
        auto common =
            Join({WordsText(x), std::to_string(xo), std::to_string(xl), WordsText(y), std::to_string(yo),
                  std::to_string(yl), std::to_string(dSize), std::to_string(dOffset)});
        s.Add("kmul " + common, [=] {
            std::vector<uint32_t> d(dSize, 0);
            Kernel::Multiply(x, xo, xl, y, yo, yl, d, dOffset);
            return WordsText(d);
        });
        s.Add("kmulmod " + common + " " + std::to_string(limit), [=] {
            std::vector<uint32_t> d(dSize, 0);
            Kernel::MultiplyMod2p32pmod(x, xo, xl, y, yo, yl, d, dOffset, limit);
            return WordsText(d);
        });
    }
}

// Exchanges whole files with the script: all cases out, one run, all answers back. If the script
// leaves no answer file, the result is empty and the caller's size check stops the test.
std::vector<std::string> RunOracle(const Rivulo::Testing::TempDir& dir,
                                   const std::vector<std::string>& cases) {
    const auto casesPath = dir / "cases.txt";
    const auto answersPath = dir / "answers.txt";
    {
        // The inner scope closes the file, and so flushes it, before Python opens it.
        std::ofstream out(casesPath);
        for (const auto& c : cases) {
            out << c << '\n';
        }
    }
    const std::string command = "/usr/bin/python3 '" + kOracle.string() + "' '" + casesPath.string() + "' '" +
                                answersPath.string() + "'";
    const int status = std::system(command.c_str());
    // An EXPECT, because the fatal ASSERT macros can't be used in a function that returns a value.
    EXPECT_EQ(status, 0) << command;
    std::vector<std::string> answers;
    std::ifstream in(answersPath);
    for (std::string line; std::getline(in, line);) {
        answers.push_back(line);
    }
    return answers;
}

}  // namespace

TEST(BigIntegerDifferential, EveryOperationAgreesWithPythonIntegers) {
    ASSERT_TRUE(std::filesystem::exists(kOracle)) << kOracle;
    Generator g(0x5eed0b16u);
    Suite suite;
    AddCases(suite, g);

    Rivulo::Testing::TempDir dir("bigint-oracle");
    const auto answers = RunOracle(dir, suite.cases);
    // Must be fatal: the loop below pairs the vectors by index, and a missing line would shift
    // every later comparison or read past the end.
    ASSERT_EQ(answers.size(), suite.cases.size());

    int mismatches = 0;
    for (size_t i = 0; i < answers.size(); ++i) {
        if (answers[i] != suite.ours[i]) {
            // Every mismatch is counted but only the first 20 are printed, so one broken operation
            // doesn't flood the log.
            if (++mismatches <= 20) {
                ADD_FAILURE() << "case: " << suite.cases[i] << "\n  python: " << answers[i]
                              << "\n  ours:   " << suite.ours[i];
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << answers.size() << " cases";

    // The run must have gone through the failure paths as well as the results.
    int failures = 0;
    for (const auto& a : answers) {
        failures += a.starts_with("!") ? 1 : 0;
    }
    // Counts the oracle's answers, so it checks the mix of cases rather than our code. The blocks
    // above add up to 17,700 cases: more than 100 answers must start with "!", yet fewer than
    // 8,850, or too few real results would have been compared.
    EXPECT_GT(failures, 100);
    EXPECT_LT(failures, static_cast<int>(answers.size()) / 2);
}
