/*
 * Checks the hashers and the random source against values known from outside the code: published
 * digests, the system's sha1sum tool and simple statistics. The SHA-1 tests feed the same input
 * through the one-shot Compute and through Append and Finish, since both must agree however the
 * data is cut up. Fixed seeds make the generated data and its splits the same on every run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/crypto/Hash.h"
#include "platform/crypto/Random.h"
#include "tests/support/TempDir.h"

using namespace Rivulo::Platform;

namespace {

// Reads the first output line of sha1sum, which begins with the 40 hex digits of the digest. If
// the tool cannot run, the result is empty, which the caller must check.
std::string RunSha1sum(const std::string& path) {
    std::string command = "sha1sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    char buffer[128] = {0};
    std::string out;
    if (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out = buffer;
    }
    pclose(pipe);
    return out.substr(0, 40);
}

}  // namespace

TEST(Sha1, KnownVectors) {
    struct Case {
        std::string input;
        const char* hex;
    };
    // The last input is 56 bytes long: with the padding byte and the 8-byte length it needs 65
    // bytes, so the padding spills into a second 64-byte block.
    const std::vector<Case> cases = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToHex(Sha1::Compute(c.input)), c.hex) << c.input.size() << " bytes";
        Sha1 incremental;
        incremental.Append(c.input);
        EXPECT_EQ(ToHex(incremental.Finish()), c.hex);
    }
}

TEST(Sha1, FinishResetsForReuse) {
    Sha1 h;
    h.Append(std::string_view("junk that must not leak into the next value"));
    h.Finish();
    h.Append(std::string_view("abc"));
    EXPECT_EQ(ToHex(h.Finish()), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Reset has to drop the pending input, which leaves the digest of empty input.
    h.Append(std::string_view("partial"));
    h.Reset();
    EXPECT_EQ(ToHex(h.Finish()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, IncrementalEqualsOneShotAtRandomSplits) {
    std::mt19937 rng(12345);
    std::vector<uint8_t> data(100000);
    for (auto& b : data) {
        b = static_cast<uint8_t>(rng());
    }
    auto expected = Sha1::Compute(data);
    Sha1 h;
    for (int round = 0; round < 50; ++round) {
        size_t pos = 0;
        while (pos < data.size()) {
            // Lengths run from 0 to 19999, so empty appends occur too; the minimum stops the last
            // piece at the end of the data.
            size_t n = std::min<size_t>(data.size() - pos, rng() % 20000);
            h.Append(std::span(data).subspan(pos, n));
            pos += n;
        }
        ASSERT_EQ(h.Finish(), expected) << "round " << round;
    }
}

TEST(Sha1, FileEqualsSha1sum) {
    Rivulo::Testing::TempDir dir;
    std::string path = (dir / "data.bin").string();
    std::mt19937 rng(7);
    // Three full blocks and a tail of 123 bytes, so that the last read comes up short.
    std::vector<uint8_t> data(3 * 16384 + 123);
    for (auto& b : data) {
        b = static_cast<uint8_t>(rng());
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
    std::ifstream in(path, std::ios::binary);
    Sha1 h;
    std::vector<char> block(16384);
    // The short read sets the stream's fail state but still delivers 123 bytes; the gcount test
    // keeps them from being lost.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        h.Append(std::span(reinterpret_cast<const uint8_t*>(block.data()), static_cast<size_t>(in.gcount())));
    }
    std::string expected = RunSha1sum(path);
    ASSERT_EQ(expected.size(), 40u) << "sha1sum did not run";
    EXPECT_EQ(ToHex(h.Finish()), expected);
}

TEST(Md5, KnownVectors) {
    EXPECT_EQ(ToHex(Md5::Compute(std::span<const uint8_t>())), "d41d8cd98f00b204e9800998ecf8427e");
    std::string abc = "abc";
    EXPECT_EQ(ToHex(Md5::Compute(std::span(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()))),
              "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Random, FillsEveryByteAndDiffers) {
    auto a = RandomBytes(64);
    auto b = RandomBytes(64);
    ASSERT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    // 4096 random bytes: every value of a byte position being zero across many draws is absurd.
    std::vector<uint8_t> big(4096, 0);
    RandomBytes(big);
    // About 16 of 4096 uniform bytes are zero on average; up to 195 pass.
    EXPECT_GT(std::count_if(big.begin(), big.end(), [](uint8_t x) { return x != 0; }), 3900);
    EXPECT_NE(RandomUInt32() ^ RandomUInt32() ^ RandomUInt32(), 0u);
}
