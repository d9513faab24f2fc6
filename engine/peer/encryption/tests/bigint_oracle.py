#!/usr/bin/python3
"""Reference answers for the BigInteger differential test, computed with Python's integers.

Reads one case per line ("op arg arg ..."), writes one answer per line. Operands are big-endian byte
strings in hex ("-" for an empty array); raw word arrays are comma-separated hex words ("-" for none).
Results are the minimal big-endian bytes in hex ("00" for zero), or "!kind" for a failure. The
class's documented quirks are mirrored here on purpose (see the comments at each one).
"""

import math
import sys

MASK32 = (1 << 32) - 1
DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def operand(token):
    """(value, byte length) of a hex byte-string token."""
    if token == "-":
        return 0, 0
    return int(token, 16), len(token) // 2


def words_of(token):
    if token == "-":
        return []
    return [int(w, 16) for w in token.split(",")]


def words_text(words):
    return ",".join(format(w, "x") for w in words) if words else "-"


def hexv(x):
    return x.to_bytes(max(1, (x.bit_length() + 7) // 8), "big").hex()


def word_count(x):
    """Words in use of a normalised value (zero keeps one word)."""
    return max(1, (x.bit_length() + 31) // 32)


def capacity(byte_length):
    """Word array size of a value built from that many bytes."""
    return max(1, (byte_length + 3) // 4)


def value_of_words(words):
    v = 0
    for i, w in enumerate(words):
        v |= w << (32 * i)
    return v


def ring_pow(a, e, m):
    # Exponent 0 gives 1 (even modulo 1) and exponent 1 the base unreduced.
    if m == 0:
        return "!div0"
    if e == 0:
        return hexv(1)
    if e == 1:
        return hexv(a)
    return hexv(pow(a, e, m))


def to_text(a, radix, alphabet):
    if len(alphabet) < radix:
        return "!arg:characterSet"
    if radix == 1:
        return "!arg:radix"
    if radix == 0:
        return "!div0"
    # Zero and one are written "0" and "1" whatever the alphabet.
    if a == 0:
        return "0"
    if a == 1:
        return "1"
    out = []
    while a:
        a, r = divmod(a, radix)
        out.append(alphabet[r])
    return "".join(reversed(out))


def answer(parts):
    op = parts[0]
    args = parts[1:]

    if op == "bytes":
        a, la = operand(args[0])
        return f"{hexv(a)} {word_count(a)} {capacity(la)}"

    if op in ("add", "sub", "mul", "div", "mod", "addss", "ksub", "minuseq", "gcd", "modinv", "xor",
              "mbdiv", "cmp"):
        a, la = operand(args[0])
        b, lb = operand(args[1])
        if op in ("add", "addss"):
            return hexv(a + b)
        if op in ("sub", "ksub", "minuseq"):
            return "!neg" if b > a else hexv(a - b)
        if op == "mul":
            return hexv(a * b)
        if op in ("div", "mod", "mbdiv"):
            if b == 0:
                return "!div0"
            q, r = divmod(a, b)
            return {"div": hexv(q), "mod": hexv(r), "mbdiv": f"{hexv(q)} {hexv(r)}"}[op]
        if op == "gcd":
            return hexv(math.gcd(a, b))
        if op == "modinv":
            if b == 0:
                return "!div0"
            if math.gcd(a, b) != 1:
                return "!noinv"
            return hexv(pow(a, -1, b) if b > 1 else 0)
        if op == "xor":
            # Over the smaller of the two word arrays only.
            words = min(capacity(la), capacity(lb))
            return hexv((a ^ b) & ((1 << (32 * words)) - 1))
        if op == "cmp":
            c = (a > b) - (a < b)
            flags = [a < b, a > b, a <= b, a >= b, a == b, a != b, a == b]
            return " ".join([str(c)] + [str(int(f)) for f in flags])

    if op == "pluseq":
        a, la = operand(args[0])
        b, _ = operand(args[1])
        spare = args[2] == "1"
        need = max(word_count(a), word_count(b)) + 1
        cap = need if spare else capacity(la)
        return "!range" if cap < need else hexv(a + b)

    if op in ("muli", "divi", "modi"):
        a, _ = operand(args[0])
        i = int(args[1])
        if op == "muli":
            return "!neg" if i < 0 else hexv(a * i)
        if op == "divi":
            # A divisor of zero counts as "negative" here, not as a division by zero.
            return "!neg" if i <= 0 else hexv(a // i)
        if i > 0:
            return str(a % i)
        if i == 0:
            return "!div0"
        return str(-(a % -i))

    if op in ("modu", "mulu", "divu", "dmod", "ddiv", "ddivmod", "sbdiv", "mulbyd", "equ"):
        a, _ = operand(args[0])
        u = int(args[1])
        if op in ("mulu", "mulbyd"):
            return hexv(a * u)
        if op == "equ":
            return str(int(a == u))
        if u == 0:
            return "!div0"
        q, r = divmod(a, u)
        if op in ("modu", "dmod"):
            return str(r)
        if op in ("divu", "ddiv"):
            return hexv(q)
        if op == "ddivmod":
            return f"{hexv(q)} {hexv(r)}"
        return f"{hexv(q)} {r}"  # sbdiv: the quotient in place, the remainder returned

    if op == "eqi":
        a, _ = operand(args[0])
        i = int(args[1])
        return str(int(i >= 0 and a == i))

    if op in ("shl", "shr"):
        a, _ = operand(args[0])
        n = int(args[1])
        if n < 0:
            return "!range"
        if op == "shl":
            return hexv(a << n)
        # More words than the value holds is outside the shift's range.
        if n // 32 > word_count(a):
            return "!range"
        return hexv(a >> n)

    if op == "bits":
        a, _ = operand(args[0])
        return str(a.bit_length())

    if op == "hash":
        a, _ = operand(args[0])
        h = 0
        while a:
            h ^= a & MASK32
            a >>= 32
        return str(h)

    if op == "testbit":
        a, la = operand(args[0])
        n = int(args[1])
        # Reads up to the word array's size; beyond it is out of range.
        if n < 0 or n // 32 >= capacity(la):
            return "!range"
        return str((a >> n) & 1)

    if op == "setbit":
        a, _ = operand(args[0])
        n = int(args[1])
        on = args[2] == "1"
        # Never grows the value: bits beyond the words in use are left alone.
        if n // 32 < word_count(a):
            a = a | (1 << n) if on else a & ~(1 << n)
        return hexv(a)

    if op == "str":
        a, _ = operand(args[0])
        radix = int(args[1])
        alphabet = DIGITS if args[2] == "-" else args[2]
        return to_text(a, radix, alphabet)

    if op == "pow":
        a, _ = operand(args[0])
        # The power is p + 1, not p.
        return hexv(a ** (int(args[1]) + 1))

    if op in ("modpow", "rpow"):
        a, _ = operand(args[0])
        e, _ = operand(args[1])
        m, _ = operand(args[2])
        return ring_pow(a, e, m)

    if op == "rpowu":
        u = int(args[0])
        e, _ = operand(args[1])
        m, _ = operand(args[2])
        return ring_pow(u, e, m)

    if op in ("barrett", "rmul", "rdiff"):
        m, _ = operand(args[0])
        if m == 0:
            return "!div0"
        x, _ = operand(args[1])
        if op == "barrett":
            return hexv(x % m)
        y, _ = operand(args[2])
        if op == "rmul":
            return hexv((x * y) % m)
        return hexv((x - y) % m)

    if op in ("kmul", "kmulmod"):
        xs = words_of(args[0])
        xo, xl = int(args[1]), int(args[2])
        ys = words_of(args[3])
        yo, yl = int(args[4]), int(args[5])
        dsize, do = int(args[6]), int(args[7])
        n = xl + yl
        if op == "kmulmod":
            n = min(n, int(args[8]))
        if xo + xl > len(xs) or yo + yl > len(ys) or do + n > dsize:
            return "!range"
        p = value_of_words(xs[xo:xo + xl]) * value_of_words(ys[yo:yo + yl])
        d = [0] * dsize
        for i in range(n):
            d[do + i] = (p >> (32 * i)) & MASK32
        return words_text(d)

    return "!unknown-op"


def main():
    with open(sys.argv[1]) as cases, open(sys.argv[2], "w") as out:
        for line in cases:
            out.write(answer(line.split()) + "\n")


if __name__ == "__main__":
    main()
