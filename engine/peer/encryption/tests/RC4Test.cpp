/*
 * Tests the RC4 stream cipher and the header variant that leaves the stream plain. The output is
 * pinned down by published keystreams and, for long runs, by a byte-at-a-time reference;
 * encrypting zeros exposes the bare keystream, because RC4 only XORs it onto the data. A cipher
 * object is a position in one stream: each byte that goes through Encrypt, Decrypt or Apply moves
 * it on by one. Two ciphers can therefore be compared only if they have the same key and have
 * processed the same number of bytes, which is why the tests keep building new ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/metainfo/Exceptions.h"
#include "engine/peer/encryption/RC4.h"
#include "engine/peer/encryption/RC4Header.h"

using Zelvano::ArgumentException;
using Zelvano::ArgumentOutOfRangeException;
using Zelvano::Client::Encryption::IEncryption;
using Zelvano::Client::Encryption::RC4;
using Zelvano::Client::Encryption::RC4Header;

namespace {

// Two digits make one byte, so "30ab" gives 0x30 and 0xab. The size is halved with integer
// division, so a single digit left over at the end would be dropped.
std::vector<uint8_t> Hex(std::string_view hex) {
    std::vector<uint8_t> bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    }
    return bytes;
}

// One known stretch of 16 keystream bytes, written as 32 hex digits. The offset counts from the
// true start of the stream, before anything is discarded. Rows with the same key have to stand
// together in the table, because the test generates a new stream whenever the key changes from one
// row to the next.
struct Vector {
    std::string_view key;
    size_t offset;
    std::string_view keystream;
};

// RFC 6229's keystreams from offset 1024 on, for its seven key lengths and both of its keys.
const Vector kRfc6229[] = {
    {"0102030405", 1024, "30abbcc7c20b01609f23ee2d5f6bb7df"},
    {"0102030405", 1520, "3294f744d8f9790507e70f62e5bbceea"},
    {"0102030405", 1536, "d8729db41882259bee4f825325f5a130"},
    {"0102030405", 2032, "1eb14a0c13b3bf47fa2a0ba93ad45b8b"},
    {"0102030405", 2048, "cc582f8ba9f265e2b1be9112e975d2d7"},
    {"0102030405", 3056, "f2e30f9bd102ecbf75aaade9bc35c43c"},
    {"0102030405", 3072, "ec0e11c479dc329dc8da7968fe965681"},
    {"0102030405", 4080, "068326a2118416d21f9d04b2cd1ca050"},
    {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
    {"833222772a", 1024, "7828d074119cab5c22b294d7a9bfa0bb"},
    {"833222772a", 1520, "adb89cea9a15fbe617295bd04b8ca05c"},
    {"833222772a", 1536, "6251d87fd4aaae9a7e4ad5c217d3f300"},
    {"833222772a", 2032, "e7119bd6dd9b22afe8f89585432881e2"},
    {"833222772a", 2048, "785b60fd7ec4e9fcb6545f350d660fab"},
    {"833222772a", 3056, "afecc037fdb7b0838eb3d70bcd268382"},
    {"833222772a", 3072, "dbc1a7b49d57358cc9fa6d61d73b7cf0"},
    {"833222772a", 4080, "6349d126a37afcba89794f9804914fdc"},
    {"833222772a", 4096, "bf42c3018c2f7c66bfde524975768115"},
    {"01020304050607", 1024, "8ecb67a9ba1f55a5a067e2b026a3676f"},
    {"01020304050607", 1520, "d2aa902bd42d0d7cfd340cd45810529f"},
    {"01020304050607", 1536, "78b272c96e42eab4c60bd914e39d06e3"},
    {"01020304050607", 2032, "f4332fd31a079396ee3cee3f2a4ff049"},
    {"01020304050607", 2048, "05459781d41fda7f30c1be7e1246c623"},
    {"01020304050607", 3056, "adfd3868b8e51485d5e610017e3dd609"},
    {"01020304050607", 3072, "ad26581c0c5be45f4cea01db2f3805d5"},
    {"01020304050607", 4080, "f3172ceffc3b3d997c85ccd5af1a950c"},
    {"01020304050607", 4096, "e74b0b9731227fd37c0ec08a47ddd8b8"},
    {"1910833222772a", 1024, "42daac6a8f9ab9a7fd137c6037825682"},
    {"1910833222772a", 1520, "cc03fdb79192a207312f53f5d4dc33d9"},
    {"1910833222772a", 1536, "f70f14122a1c98a3155d28b8a0a8a41d"},
    {"1910833222772a", 2032, "2a3a307ab2708a9c00fe0b42f9c2d6a1"},
    {"1910833222772a", 2048, "862617627d2261eab0b1246597ca0ae9"},
    {"1910833222772a", 3056, "55f877ce4f2e1ddbbf8e13e2cde0fdc8"},
    {"1910833222772a", 3072, "1b1556cb935f173337705fbb5d501fc1"},
    {"1910833222772a", 4080, "ecd0e96602be7f8d5092816cccf2c2e9"},
    {"1910833222772a", 4096, "027881fab4993a1c262024a94fff3f61"},
    {"0102030405060708", 1024, "c6d0e7b226259fa9023490b26167ad1d"},
    {"0102030405060708", 1520, "1fe8986713f07c3d9ae1c163ff8cf9d3"},
    {"0102030405060708", 1536, "8369e1a965610be887fbd0c79162aafb"},
    {"0102030405060708", 2032, "0a0127abb44484b9fbef5abcae1b579f"},
    {"0102030405060708", 2048, "c2cdadc6402e8ee866e1f37bdb47e42c"},
    {"0102030405060708", 3056, "26b51ea37df8e1d6f76fc3b66a7429b3"},
    {"0102030405060708", 3072, "bc7683205d4f443dc1f29dda3315c87b"},
    {"0102030405060708", 4080, "d5fa5a3469d29aaaf83d23589db8c85b"},
    {"0102030405060708", 4096, "3fb46e2c8f0f068edce8cdcd7dfc5862"},
    {"641910833222772a", 1024, "bda64f65276d2aacb8f90212203a808e"},
    {"641910833222772a", 1520, "bd3820f732ffb53ec193e79d33e27c73"},
    {"641910833222772a", 1536, "d0168616861907d482e36cdac8cf5749"},
    {"641910833222772a", 2032, "97b0f0f224b2d2317114808fb03af7a0"},
    {"641910833222772a", 2048, "e59616e469787939a063ceea9af956d1"},
    {"641910833222772a", 3056, "c47e0dc1660919c11101208f9e69aa1f"},
    {"641910833222772a", 3072, "5ae4f12896b8379a2aad89b5b553d6b0"},
    {"641910833222772a", 4080, "6b6b098d0c293bc2993d80bf0518b6d9"},
    {"641910833222772a", 4096, "8170cc3ccd92a698621b939dd38fe7b9"},
    {"0102030405060708090a", 1024, "f449031de312814ec6f319291f4a0516"},
    {"0102030405060708090a", 1520, "bdae85924b3cb1d0a2e33a30c6d79599"},
    {"0102030405060708090a", 1536, "8a0feddbac865a09bcd127fb562ed60a"},
    {"0102030405060708090a", 2032, "b55a0a5b51a12a8be34899c3e047511a"},
    {"0102030405060708090a", 2048, "d9a09cea3ce75fe39698070317a71339"},
    {"0102030405060708090a", 3056, "552225ed1177f44584ac8cfa6c4eb5fc"},
    {"0102030405060708090a", 3072, "7e82cbabfc95381b080998442129c2f8"},
    {"0102030405060708090a", 4080, "1f135ed14ce60a91369d2322bef25e3c"},
    {"0102030405060708090a", 4096, "08b6be45124a43e2eb77953f84dc8553"},
    {"8b37641910833222772a", 1024, "31185a6d696f0cfa9b42808b38e132a2"},
    {"8b37641910833222772a", 1520, "564d3dae183c5234c8af1e51061c44b5"},
    {"8b37641910833222772a", 1536, "3c0778a7b5f72d3c23a3135c7d67b9f4"},
    {"8b37641910833222772a", 2032, "f34369890fcf16fb517dcaae4463b2dd"},
    {"8b37641910833222772a", 2048, "02f31c81e8200731b899b028e791bfa7"},
    {"8b37641910833222772a", 3056, "72da646283228c14300853701795616f"},
    {"8b37641910833222772a", 3072, "4e0a8c6f7934a788e2265e81d6d0c8f4"},
    {"8b37641910833222772a", 4080, "438dd5eafea0111b6f36b4b938da2a68"},
    {"8b37641910833222772a", 4096, "5f6bfc73815874d97100f086979357d8"},
    {"0102030405060708090a0b0c0d0e0f10", 1024, "bdf0324e6083dcc6d3cedd3ca8c53c16"},
    {"0102030405060708090a0b0c0d0e0f10", 1520, "b40110c4190b5622a96116b0017ed297"},
    {"0102030405060708090a0b0c0d0e0f10", 1536, "ffa0b514647ec04f6306b892ae661181"},
    {"0102030405060708090a0b0c0d0e0f10", 2032, "d03d1bc03cd33d70dff9fa5d71963ebd"},
    {"0102030405060708090a0b0c0d0e0f10", 2048, "8a44126411eaa78bd51e8d87a8879bf5"},
    {"0102030405060708090a0b0c0d0e0f10", 3056, "fabeb76028ade2d0e48722e46c4615a3"},
    {"0102030405060708090a0b0c0d0e0f10", 3072, "c05d88abd50357f935a63c59ee537623"},
    {"0102030405060708090a0b0c0d0e0f10", 4080, "ff38265c1642c1abe8d3c2fe5e572bf8"},
    {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
    {"ebb46227c6cc8b37641910833222772a", 1024, "b515a8c5011754f59003058bdb81514e"},
    {"ebb46227c6cc8b37641910833222772a", 1520, "3c70047e8cbc038e3b9820db601da495"},
    {"ebb46227c6cc8b37641910833222772a", 1536, "1175da6ee756de46a53e2b075660b770"},
    {"ebb46227c6cc8b37641910833222772a", 2032, "00a542bba02111cc2c65b38ebdba587e"},
    {"ebb46227c6cc8b37641910833222772a", 2048, "5865fdbb5b48064104e830b380f2aede"},
    {"ebb46227c6cc8b37641910833222772a", 3056, "34b21ad2ad44e999db2d7f0863f0d9b6"},
    {"ebb46227c6cc8b37641910833222772a", 3072, "84a9218fc36e8a5f2ccfbeae53a27d25"},
    {"ebb46227c6cc8b37641910833222772a", 4080, "a2221a11b833ccb498a59540f0545f4a"},
    {"ebb46227c6cc8b37641910833222772a", 4096, "5bbeb4787d59e5373fdbea6c6f75c29b"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 1024, "93610d523d1d3f0062b3c2a3bbc7c7f0"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 1520, "96c248610aadedfeaf8978c03de8205a"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 1536, "0e317b3d1c73b9e9a4688f296d133a19"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 2032, "bdf0e6c3cca5b5b9d533b69c56ada120"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 2048, "88a218b6e2ece1e6246d44c759d19b10"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 3056, "6866397e95c140534f94263421006e40"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 3072, "32cb0a1e9542c6b3b8b398abc3b0f1d5"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 4080, "29a0b8aed54a132324c62e423f54b4c8"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 4096, "3cb0f3b5020a98b82af9fe154484a168"},
    {"c109163908ebe51debb46227c6cc8b37641910833222772a", 1024, "f5854cdb76c889e3ad63354e5f7275e3"},
    {"c109163908ebe51debb46227c6cc8b37641910833222772a", 1520, "532c7ceccb39df3236318405a4b1279c"},
    {"c109163908ebe51debb46227c6cc8b37641910833222772a", 1536, "baefe6d9ceb651842260e0d1e05e3b90"},
    {"c109163908ebe51debb46227c6cc8b37641910833222772a", 2032, "e82d8c6db54e3c633f581c952ba04207"},
    {"c109163908ebe51debb46227c6cc8b37641910833222772a", 2048, "4b16e50abd381bd70900a9cd9a62cb23"},
    {"c109163908ebe51debb46227c6cc8b37641910833222772a", 3056, "3682ee33bd148bd9f58656cd8f30d9fb"},
    {"c109163908ebe51debb46227c6cc8b37641910833222772a", 3072, "1e5a0b8475045d9b20b2628624edfd9e"},
    {"c109163908ebe51debb46227c6cc8b37641910833222772a", 4080, "63edd684fb826282fe528f9c0e9237bc"},
    {"c109163908ebe51debb46227c6cc8b37641910833222772a", 4096, "e4dd2e98d6960fae0b43545456743391"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 1024, "7fec5bfd9f9b89ce6548309092d7e958"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 1520, "40f250b26d1f096a4afd4c340a588815"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 1536, "3e34135c79db010200767651cf263073"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 2032, "f656abccf88dd827027b2ce917d464ec"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 2048, "18b62503bfbc077fbabb98f20d98ab34"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 3056, "8aed95ee5b0dcbfbef4eb21d3a3f52f9"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 3072, "625a1ab00ee39a5327346bddb01a9c18"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 4080, "a13a7c79c7e119b5ab0296ab28c300b9"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 4096, "f3e4c0a2e02d1d01f7f0a74618af2b48"},
    {"1ada31d5cf688221c109163908ebe51debb46227c6cc8b37641910833222772a", 1024, "3477c7f764a41baceff90bf14f92b7cc"},
    {"1ada31d5cf688221c109163908ebe51debb46227c6cc8b37641910833222772a", 1520, "ac4e95368d99b9eb78b8da8f81ffa795"},
    {"1ada31d5cf688221c109163908ebe51debb46227c6cc8b37641910833222772a", 1536, "8c3c13f8c2388bb73f38576e65b7c446"},
    {"1ada31d5cf688221c109163908ebe51debb46227c6cc8b37641910833222772a", 2032, "13c4b9c1dfb66579eddd8a280b9f7316"},
    {"1ada31d5cf688221c109163908ebe51debb46227c6cc8b37641910833222772a", 2048, "ddd27820550126698efaadc64b64f66e"},
    {"1ada31d5cf688221c109163908ebe51debb46227c6cc8b37641910833222772a", 3056, "f08f2e66d28ed143f3a237cf9de73559"},
    {"1ada31d5cf688221c109163908ebe51debb46227c6cc8b37641910833222772a", 3072, "9ea36c525531b880ba124334f57b0b70"},
    {"1ada31d5cf688221c109163908ebe51debb46227c6cc8b37641910833222772a", 4080, "d5a39e3dfcc50280bac4a6b5aa0dca7d"},
    {"1ada31d5cf688221c109163908ebe51debb46227c6cc8b37641910833222772a", 4096, "370b1c1fe655916d97fd0d47ca1d72b8"},
};

// XOR with zero leaves the keystream itself. The call also moves the cipher on by count bytes, so
// a second call on the same object would return the stretch that follows and not the same bytes
// again.
std::vector<uint8_t> Keystream(RC4& rc4, size_t count) {
    std::vector<uint8_t> bytes(count, 0);
    rc4.Encrypt(bytes);
    return bytes;
}

}  // namespace

TEST(RC4, TheConstructorDiscardsTheFirst1024BytesOfEveryRfc6229Key) {
    std::string lastKey;
    std::vector<uint8_t> stream;
    for (const Vector& v : kRfc6229) {
        // The stream is generated once for each key, and the following rows with that key cut
        // their 16 bytes out of it.
        if (v.key != lastKey) {
            // A new cipher's output starts at keystream byte 1024.
            RC4 rc4(Hex(v.key));
            // The furthest rows start at offset 4096 and need 16 bytes, so the stream must reach
            // 4112. The first 1024 bytes are already gone, which leaves 3088 to generate.
            stream = Keystream(rc4, 4096 + 16 - RC4::DiscardLength);
            lastKey = v.key;
        }
        const auto expected = Hex(v.keystream);
        // Table offsets count from the true start, while index 0 of the stream is byte 1024.
        // Offset 1520 is therefore found at index 1520 - 1024 = 496. A constructor that discarded
        // one byte too many or too few would fail every row.
        const std::vector<uint8_t> got(stream.begin() + static_cast<std::ptrdiff_t>(v.offset - RC4::DiscardLength),
                                       stream.begin() + static_cast<std::ptrdiff_t>(v.offset - RC4::DiscardLength + 16));
        EXPECT_EQ(got, expected) << "key " << v.key << " offset " << v.offset;
    }
}

TEST(RC4, EveryFormContinuesOneKeystreamAndDecryptingUndoesEncrypting) {
    const auto key = Hex("c109163908ebe51debb8c1e2");  // any key: both ciphers share it
    // One call over 1000 bytes gives the reference. The second cipher produces the same bytes in
    // four pieces, 100 + 300 + 350 + 250 = 1000, each through a different form of the call.
    RC4 whole(key);
    const auto reference = Keystream(whole, 1000);

    RC4 parts(key);
    IEncryption& cipher = parts;
    std::vector<uint8_t> out(1000, 0);
    cipher.Encrypt(std::span<uint8_t>(out).first(100));                      // in place, whole span
    // Decrypt stands between two Encrypt calls here. XOR is the same in both directions, so the
    // two must share one position; separate counters for each would make this piece repeat the
    // start of the stream.
    cipher.Decrypt(out, 100, 300);                                            // in place, a range
    const std::vector<uint8_t> zeros(600, 0);
    // The copying forms read zeros from a separate array, so out again receives the bare
    // keystream. The next call goes on at source byte 350 and destination 400 + 350 = 750.
    cipher.Encrypt(zeros, 0, out, 400, 350);                                  // copying
    cipher.Decrypt(zeros, 350, out, 750, 250);
    cipher.Encrypt(out, 0, 0);                                                // a count of 0: nothing
    // In this in-place form a negative count does nothing and does not throw. Had it touched a
    // byte of out, the comparison with the reference would fail.
    cipher.Encrypt(out, 5, -3);
    EXPECT_EQ(out, reference);

    // Sender and receiver are two objects because each needs its own position. A single cipher
    // used for both steps would decrypt with the keystream that follows the one used to encrypt.
    RC4 sender(key);
    RC4 receiver(key);
    std::vector<uint8_t> message(5000);
    for (size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<uint8_t>(i * 7);
    }
    auto wire = message;
    sender.Encrypt(wire);
    EXPECT_NE(wire, message);
    // The receiver need not cut the data where the sender did. 1234 is 154 * 8 + 2, so the second
    // call has to pick up the stream in the middle of an eight-byte word.
    receiver.Decrypt(std::span<uint8_t>(wire).first(1234));
    receiver.Decrypt(std::span<uint8_t>(wire).subspan(1234));
    EXPECT_EQ(wire, message);
}

TEST(RC4, BadRangesAndKeysAreRefusedWithoutMovingTheKeystream) {
    // The key schedule repeats the key to fill 256 steps, which is impossible with no key bytes at
    // all.
    EXPECT_THROW(RC4(std::vector<uint8_t>{}), ArgumentException);
    const auto key = Hex("0102030405");
    RC4 refused(key);
    std::vector<uint8_t> buffer(16, 0);
    // 10 + 7 = 17 is one more than the 16 bytes of the buffer.
    EXPECT_THROW(refused.Encrypt(buffer, 10, 7), ArgumentOutOfRangeException);
    EXPECT_THROW(refused.Encrypt(buffer, -1, 4), ArgumentOutOfRangeException);
    // The source range fits, but the destination would end at 1 + 16 = 17. Both ranges have to be
    // checked before the first byte is written.
    EXPECT_THROW(refused.Decrypt(buffer, 0, buffer, 1, 16), ArgumentOutOfRangeException);
    EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0));
    RC4 fresh(key);
    // The refused cipher must still stand at its first byte. If one of the three failed calls had
    // used up keystream, its 32 bytes would be shifted against those of the fresh cipher, and a
    // caller that caught the exception would be out of step with its peer.
    EXPECT_EQ(Keystream(refused, 32), Keystream(fresh, 32));

    // Overlapping ranges of one array read the source as it was.
    RC4 a(key);
    RC4 b(key);
    std::vector<uint8_t> bytes(20);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i);
    }
    // The expected result comes from a separate copy of the source, made before the array is
    // overwritten, so no overlap can affect it.
    std::vector<uint8_t> expected(bytes.begin(), bytes.begin() + 16);
    b.Encrypt(expected);
    // The source is bytes 0 to 15 and the destination bytes 4 to 19. Writing forward byte by byte
    // would overwrite byte 4 before it was read, so from there on the cipher would encrypt its own
    // output.
    a.Encrypt(bytes, 0, bytes, 4, 16);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.end()), expected);
}

namespace {

// The textbook cipher, one byte at a time, past the same discarded bytes.
std::vector<uint8_t> TextbookKeystream(const std::vector<uint8_t>& key, size_t count) {
    // Holds the values 0 to 255, each once. After the first loop the array is changed only by
    // swaps, so it remains a permutation.
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) {
        s[i] = static_cast<uint8_t>(i);
    }
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        // The key is repeated over the 256 steps: with a 20-byte key, step 20 uses key byte 0
        // again. The cast keeps the sum modulo 256, so j is always a valid index.
        j = static_cast<uint8_t>(j + s[i] + key[static_cast<size_t>(i) % key.size()]);
        std::swap(s[i], s[j]);
    }
    std::vector<uint8_t> out;
    uint8_t x = 0;
    uint8_t y = 0;
    // Runs DiscardLength steps more than asked for. Those first steps change the state exactly
    // like the later ones, but their output is not stored.
    for (size_t n = 0; n < RC4::DiscardLength + count; ++n) {
        x = static_cast<uint8_t>(x + 1);
        // Uses s[x] as it is before the swap, whereas the output below is read after it. Changing
        // that order would give a different stream.
        y = static_cast<uint8_t>(y + s[x]);
        std::swap(s[x], s[y]);
        if (n >= static_cast<size_t>(RC4::DiscardLength)) {
            // The index wraps at 256: entries of 200 and 100 give 300, which selects s[44].
            out.push_back(s[static_cast<uint8_t>(s[x] + s[y])]);
        }
    }
    return out;
}

}  // namespace

// Long runs take the word-at-a-time path and short ones the byte path; where one run ends and the
// next begins, and whether the bytes move or stay in place, must not change a single byte.
TEST(RC4, RunsOfAnyLengthAndAlignmentGiveTheTextbookStream) {
    // 20 bytes, the length of the SHA-1 digests that serve as RC4 keys in the handshake.
    const auto key = Hex("1ada31d5cf688221c109163908ebe51debb46227");
    // 3 * 16384 + 77 = 49229 bytes. That is 8 * 6153 + 5, so even the single long run ends inside
    // a word and has to finish byte by byte.
    constexpr size_t kTotal = 3 * 16384 + 77;
    const auto reference = TextbookKeystream(key, kTotal);
    // The three extra bytes leave room for the largest skew used below.
    std::vector<uint8_t> plain(kTotal + 3);
    for (size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    // Each list is repeated until kTotal bytes are done. The lists cover one single run, lengths
    // just around 8 and 16, large blocks with an odd 13 bytes in between, mixed sizes around 64,
    // and empty runs, which must not move the stream.
    const std::vector<std::vector<size_t>> splits{
        {kTotal}, {1, 7, 8, 9, 15, 16, 17}, {16384, 13, 16384}, {3, 5, 1000, 64, 63, 65}, {0, 8, 0, 1}};
    for (const auto& split : splits) {
        for (bool inPlace : {true, false}) {
            // A new cipher for each combination, since the reference starts at the first byte
            // after the discarded ones.
            RC4 cipher(key);
            // Starting one to three bytes into the arrays: words need not be aligned.
            const size_t skew = split.size() % 4;
            std::vector<uint8_t> data(plain.begin(), plain.end());
            std::vector<uint8_t> moved(plain.size(), 0);
            size_t at = 0;
            // The index wraps around the list, and only at ends the loop. A list therefore needs
            // at least one length above zero, or the loop would not finish.
            for (size_t i = 0; at < kTotal; ++i) {
                // The last run is cut to what is left: {16384, 13, 16384} covers 32781 bytes in
                // each round, so its second round ends with 16384, 13 and then 51 bytes.
                const size_t count = std::min(split[i % split.size()], kTotal - at);
                const auto from = std::span<const uint8_t>(data).subspan(skew + at, count);
                // One span changes the data where it is; two spans read from data and write to
                // moved, which leaves data untouched.
                inPlace ? cipher.Apply(std::span<uint8_t>(data).subspan(skew + at, count))
                        : cipher.Apply(from, std::span<uint8_t>(moved).subspan(skew + at, count));
                at += count;
            }
            const std::vector<uint8_t>& out = inPlace ? data : moved;
            size_t wrong = 0;
            for (size_t i = 0; i < kTotal; ++i) {
                // Wrong bytes are counted and checked once after the loop. An expectation for each
                // byte could print thousands of failures for a single slip in the keystream.
                wrong += out[skew + i] != static_cast<uint8_t>(plain[skew + i] ^ reference[i]) ? 1 : 0;
            }
            EXPECT_EQ(wrong, 0u) << "first run " << split[0] << (inPlace ? " in place" : " moved");
            // Bytes around the runs are left alone.
            for (size_t i = 0; i < out.size(); ++i) {
                if (i < skew || i >= skew + kTotal) {
                    // In place, the surrounding bytes still hold the plain pattern; in the moved
                    // array they still hold the zeros it was created with. A word written past the
                    // end of a run would show up here.
                    EXPECT_EQ(out[i], inPlace ? plain[i] : 0) << "byte " << i;
                }
            }
        }
    }
}

TEST(RC4Header, LeavesBytesInPlaceAndCopiesTheCopyingForms) {
    RC4Header header;
    IEncryption& cipher = header;
    std::vector<uint8_t> bytes{1, 2, 3, 4, 5};
    cipher.Encrypt(bytes);
    cipher.Decrypt(bytes, 1, 3);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    std::vector<uint8_t> dest(5, 0);
    // Source bytes 1 to 3 hold 2, 3 and 4 and go to the front of dest; the last two bytes stay 0
    // until the next copy fills them with 1 and 2.
    cipher.Encrypt(bytes, 1, dest, 0, 3);
    EXPECT_EQ(dest, (std::vector<uint8_t>{2, 3, 4, 0, 0}));
    cipher.Decrypt(bytes, 0, dest, 3, 2);
    EXPECT_EQ(dest, (std::vector<uint8_t>{2, 3, 4, 1, 2}));
    // 4 + 2 = 6 runs past the five source bytes. Copying forms check their ranges even though
    // nothing is encrypted.
    EXPECT_THROW(cipher.Decrypt(bytes, 4, dest, 0, 2), ArgumentOutOfRangeException);
}
