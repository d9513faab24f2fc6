/*
 * Pins the byte form of a resume record and the checks made when one is read back. SampleHash and
 * ValidRecord build acceptable input, and the refusal tests spoil such records. Encoding is
 * compared with bytes written by hand, because a round trip alone would miss an error made alike
 * in both directions. Refusals are told apart by exception type as well as by message.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/client/FastResume.h"
#include "engine/metainfo/BEncodedList.h"
#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/TorrentException.h"

namespace Zelvano::Client {
namespace {

using BEncoding::BEncodedDictionary;
using BEncoding::BEncodedList;
using BEncoding::BEncodedNumber;
using BEncoding::BEncodedString;
using BEncoding::BEncodedValue;
using Common::BitField;

InfoHash SampleHash() {
    std::vector<uint8_t> bytes(20);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(0xA0 + i);
    }
    return InfoHash(bytes);
}

// Does not compare the bit count with the bytes, so callers can build records whose two entries
// disagree. Each call returns a new dictionary, so one case's edits do not reach the next.
std::shared_ptr<BEncodedDictionary> ValidRecord(int64_t pieces, std::vector<uint8_t> bits) {
    auto dict = std::make_shared<BEncodedDictionary>();
    dict->Add("version", std::make_shared<BEncodedNumber>(1));
    dict->Add("infohash", std::make_shared<BEncodedString>(SampleHash().ToArray()));
    dict->Add("bitfield", std::make_shared<BEncodedString>(std::move(bits)));
    dict->Add("bitfield_length", std::make_shared<BEncodedNumber>(pieces));
    return dict;
}

TEST(FastResume, EncodesTheRecordByteForByte) {
    BitField bits(10);
    bits.Set(0, true).Set(9, true);
    FastResume record(SampleHash(), bits);
    auto dict = record.Encode();
    // Ten bits take two bytes, high bit first: bit 0 gives 0x80, bit 9 is the second bit of byte 1
    // and gives 0x40. The literal is split there because a hex escape would otherwise swallow the
    // digits of "15".
    std::string expected = "d8:bitfield2:\x80\x40" "15:bitfield_lengthi10e8:infohash20:";
    for (uint8_t b : SampleHash().ToArray()) {
        expected.push_back(static_cast<char>(b));
    }
    expected += "7:versioni1ee";
    auto bytes = dict->Encode();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);

    std::ostringstream out;
    record.Encode(out);
    EXPECT_EQ(out.str(), expected);
    EXPECT_NE(record.Encode(), dict);  // fresh on each call
}

TEST(FastResume, RoundTripsThroughItsBytes) {
    // The counts cover an empty field, partly used bytes, exactly four full bytes (32) and one bit
    // beyond them (33).
    for (int pieces : {0, 1, 10, 32, 33, 1000}) {
        SCOPED_TRACE(pieces);
        BitField bits(pieces);
        for (int i = 0; i < pieces; i += 3) {
            bits.Set(i, true);
        }
        std::ostringstream out;
        FastResume(SampleHash(), bits).Encode(out);
        std::string text = out.str();
        auto decoded = BEncodedValue::Decode<BEncodedDictionary>(std::vector<uint8_t>(text.begin(), text.end()));
        FastResume read(*decoded);
        EXPECT_EQ(read.Infohash(), SampleHash());
        EXPECT_TRUE(read.Bitfield().Equals(bits));
        EXPECT_EQ(read.Bitfield().Length(), pieces);
    }
}

TEST(FastResume, ReadsOnlyWhatTheBitCountNeeds) {
    // Extra trailing bytes are ignored; spare bits a writer left set are cleared.
    FastResume read(*ValidRecord(10, {0x80, 0x7F, 0xFF, 0xFF}));
    // 0x7F leaves bit 8 clear and sets bits 9 to 15, but only bit 9 lies within the ten, so the
    // second byte comes back as 0x40.
    EXPECT_EQ(read.Bitfield().TrueCount(), 2);  // bits 0 and 9
    EXPECT_EQ(read.Bitfield().ToByteArray(), (std::vector<uint8_t>{0x80, 0x40}));
    // Other keys are ignored.
    auto extra = ValidRecord(8, {0xFF});
    extra->Add("zzz", std::make_shared<BEncodedList>());
    EXPECT_TRUE(FastResume(*extra).Bitfield().AllTrue());
}

// Returns the message if f throws E. Another standard exception gets a prefix and no exception
// gives "no failure", so a comparison with the expected message also checks the type.
template <class E>
std::string FailureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other failure: ") + e.what();
    }
    return "no failure";
}

TEST(FastResume, RefusesBadRecords) {
    for (const char* key : {"version", "infohash", "bitfield", "bitfield_length"}) {
        auto dict = ValidRecord(10, {0, 0});
        dict->Remove(key);
        // The braces matter: FastResume(*dict); as a statement would declare a pointer named dict
        // and construct no record.
        EXPECT_EQ(FailureOf<TorrentException>([&] { FastResume{*dict}; }),
                  std::string("Invalid FastResume data. Key '") + key + "' was not present");
    }
    // Presence is checked in order: version, then the rest.
    EXPECT_EQ(FailureOf<TorrentException>([] { FastResume{BEncodedDictionary()}; }),
              "Invalid FastResume data. Key 'version' was not present");

    auto v2 = ValidRecord(10, {0, 0});
    v2->Set("version", std::make_shared<BEncodedNumber>(2));
    EXPECT_EQ(FailureOf<TorrentException>([&] { FastResume{*v2}; }),
              "Invalid FastResume data. The value of 'version' was '2' instead of '1'");
    auto vText = ValidRecord(10, {0, 0});
    // Text "1" is not the number 1, although both print alike in the message.
    vText->Set("version", std::make_shared<BEncodedString>("1"));
    EXPECT_EQ(FailureOf<TorrentException>([&] { FastResume{*vText}; }),
              "Invalid FastResume data. The value of 'version' was '1' instead of '1'");

    auto shortHash = ValidRecord(10, {0, 0});
    shortHash->Set("infohash", std::make_shared<BEncodedString>(std::vector<uint8_t>(19)));
    EXPECT_EQ(FailureOf<ArgumentException>([&] { FastResume{*shortHash}; }),
              "Infohash must be exactly 20 bytes long");

    // A bit field shorter than its bit count needs.
    EXPECT_THROW(FastResume(*ValidRecord(17, {0xFF, 0xFF})), IndexOutOfRangeException);
    // 17 bits need three bytes and get two; one bit needs a byte and gets none.
    EXPECT_THROW(FastResume(*ValidRecord(1, {})), IndexOutOfRangeException);
    // A bit count that no bit field can have fails before anything is reserved for it; so does one
    // that its bytes do not back (2^31 - 1 bits would be 256 MiB).
    for (int64_t bad : {int64_t{-1}, int64_t{1} << 31, INT64_MIN, INT64_MAX}) {
        // Searching backwards from position 0 can only match at the start, so this tests a prefix
        // and leaves the rest of the message open. The value 2^31 is the first one too large for a
        // 32-bit count.
        std::string message = FailureOf<TorrentException>([&] { FastResume{*ValidRecord(bad, {0})}; });
        EXPECT_EQ(message.rfind("Invalid FastResume data. The value of 'bitfield_length' was '" + std::to_string(bad) + "'", 0),
                  0u)
            << message;
    }
    // This count fits 32 bits, so it passes the range check and fails on the missing bytes, with
    // another exception type.
    EXPECT_THROW(FastResume(*ValidRecord(INT32_MAX, {0})), IndexOutOfRangeException);

    // Keys holding another kind.
    auto listHash = ValidRecord(10, {0, 0});
    // A wrong kind under these three keys surfaces as a failed cast, unlike a wrong kind under
    // version.
    listHash->Set("infohash", std::make_shared<BEncodedList>());
    EXPECT_THROW(FastResume{*listHash}, InvalidCastException);
    auto textLength = ValidRecord(10, {0, 0});
    textLength->Set("bitfield_length", std::make_shared<BEncodedString>("10"));
    EXPECT_THROW(FastResume{*textLength}, InvalidCastException);
    auto numberBits = ValidRecord(10, {0, 0});
    numberBits->Set("bitfield", std::make_shared<BEncodedNumber>(0));
    EXPECT_THROW(FastResume{*numberBits}, InvalidCastException);
}

}  // namespace
}  // namespace Zelvano::Client
