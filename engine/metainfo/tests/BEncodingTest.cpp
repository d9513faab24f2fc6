// The codec: byte-exact encoding, decoding and its rejections, nesting and length limits, raw spans.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/metainfo/BEncoding.h"

namespace Zelvano::BEncoding {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string AsText(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::shared_ptr<BEncodedString> Str(std::string_view text) { return std::make_shared<BEncodedString>(text); }
std::shared_ptr<BEncodedNumber> Num(int64_t value) { return std::make_shared<BEncodedNumber>(value); }

// Decodes through every entry point and checks they agree on the value and on how much was read.
std::shared_ptr<BEncodedValue> DecodeAllWays(const std::string& input, size_t* bytesRead = nullptr) {
    // Every value built here is read from "data" or from "stream", and both are gone once the
    // function returns. Callers encode the result afterwards, so the value handed back must not
    // lean on the input buffer.
    auto data = Bytes(input);
    auto fromArray = BEncodedValue::Decode(data);
    // The false form is held to the same value as the one-argument form. The rejection table below
    // likewise expects the same failure from both, so inputs put in either table must not depend
    // on that flag.
    auto lenient = BEncodedValue::Decode(data, false);
    auto document = BEncodedValue::DecodeDocument(data);
    std::istringstream stream(input);
    auto fromStream = BEncodedValue::Decode(stream);
    EXPECT_TRUE(fromArray->Equals(*lenient));
    EXPECT_TRUE(fromArray->Equals(*document.Value));
    EXPECT_TRUE(fromArray->Equals(*fromStream));
    // Three-way agreement on the value would not notice a stream left in the wrong place. tellg()
    // gives -1 on a failed stream, so a stream decoder that fails the stream while reading the
    // last value is caught here too.
    EXPECT_EQ(static_cast<std::streamoff>(document.BytesRead), static_cast<std::streamoff>(stream.tellg()));
    if (bytesRead != nullptr) {
        *bytesRead = document.BytesRead;
    }
    return fromArray;
}

// Expected text is written out by hand, not produced by the decoder, so an encoder and decoder
// that are wrong in the same way still fail here.
TEST(BEncodingEncode, WritesEachKindByteForByte) {
    // Keys go in as b, a, B and must come out as B, a, b: the order is by byte value, where 'B' is
    // 0x42, 'a' is 0x61 and 'b' is 0x62. Neither insertion order nor a case-blind sort gives that.
    auto dict = std::make_shared<BEncodedDictionary>();
    dict->Add("b", Num(1));
    dict->Add("a", Str("x"));
    dict->Add("B", std::make_shared<BEncodedList>());
    auto list = std::make_shared<BEncodedList>();
    list->Add(Str("spam"));
    list->Add(Num(-42));
    list->Add(dict);

    struct Case {
        std::shared_ptr<BEncodedValue> value;
        // The binary case gives its length, 5, explicitly, because the literal holds a zero byte
        // and would otherwise end after "3:".
        std::string encoded;
    } cases[] = {
        {Str(""), "0:"},
        {Str("hello"), "5:hello"},
        {std::make_shared<BEncodedString>(std::vector<uint8_t>{0, 0xFF, ':'}), std::string("3:\0\xFF:", 5)},
        {Str(std::string(10, 'z')), "10:" + std::string(10, 'z')},
        {Num(0), "i0e"},
        {Num(-1), "i-1e"},
        {Num(10), "i10e"},
        {Num(std::numeric_limits<int64_t>::max()), "i9223372036854775807e"},
        {Num(std::numeric_limits<int64_t>::min()), "i-9223372036854775808e"},
        {std::make_shared<BEncodedList>(), "le"},
        {std::make_shared<BEncodedDictionary>(), "de"},
        {dict, "d1:Ble1:a1:x1:bi1ee"},
        {list, "l4:spami-42ed1:Ble1:a1:x1:bi1eee"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(AsText(c.value->Encode()), c.encoded);
        // LengthInBytes must equal what Encode writes, since callers size their buffers from it,
        // as the next test does.
        EXPECT_EQ(c.value->LengthInBytes(), c.encoded.size());

        // Into a caller's buffer at an offset, leaving the bytes around it alone.
        std::vector<uint8_t> buffer(c.encoded.size() + 4, '#');
        // The return value counts the bytes written and leaves the offset out: "i0e" written at
        // offset 2 returns 3, not 5. The buffer has two spare bytes on either side, so a write
        // that starts early or runs long changes a '#'.
        EXPECT_EQ(c.value->Encode(buffer, 2), c.encoded.size());
        EXPECT_EQ(AsText(buffer), "##" + c.encoded + "##");
    }
}

TEST(BEncodingEncode, ABufferTooSmallIsAnIndexError) {
    auto list = std::make_shared<BEncodedList>();
    // This list encodes as "l6:abcdefe", ten bytes, so the first buffer below holds nine.
    list->Add(Str("abcdef"));
    std::vector<uint8_t> buffer(list->LengthInBytes() - 1);
    EXPECT_THROW(list->Encode(buffer, 0), IndexOutOfRangeException);
    std::vector<uint8_t> exact(list->LengthInBytes());
    // The size is right but the offset leaves nine bytes for ten.
    EXPECT_THROW(list->Encode(exact, 1), IndexOutOfRangeException);
    // Here the offset itself, 11, lies past the ten-byte buffer. Working out the room as size
    // minus offset would wrap round to a huge unsigned number, so this case needs a check that
    // comes before the subtraction or avoids it.
    EXPECT_THROW(list->Encode(exact, exact.size() + 1), IndexOutOfRangeException);
}

TEST(BEncodingRoundTrip, NumbersComeBackUnchanged) {
    // The zeros inside and at the end of 100 and 1010 catch dropped digits. The smallest int64_t
    // has no positive counterpart, so code that negates first and prints the digits afterwards
    // overflows on it. The braces give the list one element type.
    for (int64_t n : {int64_t{0}, int64_t{-1}, int64_t{10}, int64_t{100}, int64_t{1010}, int64_t{-1010},
                      std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
        SCOPED_TRACE(n);
        BEncodedNumber number(n);
        auto bytes = number.Encode();
        EXPECT_EQ(number.LengthInBytes(), bytes.size());
        EXPECT_EQ(BEncodedValue::Decode<BEncodedNumber>(bytes)->Number(), n);
    }
}

TEST(BEncodingDecode, AcceptsWhatTheDecoderAllows) {
    struct Case {
        std::string input;
        std::string reencoded;  // the canonical encoding of what was decoded
        // Counts raw input bytes, not the size of the canonical form: "i007e" reads 5 bytes but
        // re-encodes to 3, and "i1ei2e" stops after 3 of its 6.
        size_t read;
    } cases[] = {
        {"0:", "0:", 2},
        {"5:hello", "5:hello", 7},
        {"05:hello", "5:hello", 8},     // leading zeros in a length
        {"3 :abc", "3:abc", 6},         // white space after the length's digits
        {"3\t\r\n :abc", "3:abc", 9},
        {"i007e", "i7e", 5},            // leading zeros
        {"i-0e", "i0e", 4},             // negative zero
        {"ie", "i0e", 2},               // no digits
        {"i-e", "i0e", 3},
        {"i-9223372036854775808e", "i-9223372036854775808e", 22},
        {"i9223372036854775807e", "i9223372036854775807e", 21},
        {"i00000000000000000000000001e", "i1e", 28},
        {"d1:bi1e1:ai2ee", "d1:ai2e1:bi1ee", 14},  // keys out of order re-encode sorted
        {"d1:ai1e1:bi2ee", "d1:ai1e1:bi2ee", 14},
        {"i1ei2e", "i1e", 3},            // what follows the value is left alone
        {"4:spamtrailing", "4:spam", 6},
        {"lli1eeli2eee", "lli1eeli2eee", 12},
        {"d0:0:e", "d0:0:e", 6},         // the empty key
        {"d1:ad1:bl1:ceee", "d1:ad1:bl1:ceee", 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        size_t read = 0;
        auto value = DecodeAllWays(c.input, &read);
        // Decoding is more forgiving than encoding, so the comparison is with the canonical text
        // and not with the input. Re-encoding cannot stand in for the original bytes, which is why
        // raw spans are tested further down.
        EXPECT_EQ(AsText(value->Encode()), c.reencoded);
        EXPECT_EQ(read, c.read);
    }
}

// The exception family a rejection must raise: broken syntax, a repeated dictionary key, or a key
// that is not a string.
enum class Kind { BEncoding, Argument, Cast };

struct Rejection {
    std::string input;
    Kind kind;
    std::string message;  // checked for BEncodingException
};

// Runs one decode and matches the exception against the case. An exception of some other type is
// not caught here; it leaves the test body and gtest reports it as a failure. The checks are
// non-fatal, so the remaining cases still run.
void ExpectRejected(const Rejection& c, const std::function<void()>& decode) {
    try {
        decode();
        ADD_FAILURE() << "decoded";
    } catch (const BEncodingException& e) {
        // The kind is compared first and the message only when it matches, so a case that expects
        // another kind, and has an empty message, gives one clear failure instead of two.
        EXPECT_EQ(c.kind, Kind::BEncoding) << e.what();
        if (c.kind == Kind::BEncoding) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    } catch (const ArgumentException& e) {
        EXPECT_EQ(c.kind, Kind::Argument) << e.what();
        // The repeated key is reported through the parameter name, so these cases check that
        // instead of a message.
        EXPECT_EQ(e.ParamName(), "key");
    } catch (const InvalidCastException& e) {
        EXPECT_EQ(c.kind, Kind::Cast) << e.what();
    }
}

TEST(BEncodingDecode, RejectsMalformedInputWithTheDecodersMessages) {
    const std::string kFind = "Could not find what value to decode";
    const std::string kData = "Invalid data found. Aborting";
    const std::string kNumber = "Invalid number found.";
    const std::string kString = "Couldn't decode string";
    // Two near-identical groups show the order of the checks. "3xabc" has no colon and fails as
    // plain bad data, while "3x:abc" has one, so the text before it is quoted. 2147483647 still
    // passes as a length and then fails for lack of bytes; 2147483648 is already refused as a
    // length.
    Rejection cases[] = {
        {"", Kind::BEncoding, kFind},
        {"x", Kind::BEncoding, kFind},
        {"e", Kind::BEncoding, kFind},
        {" 3:abc", Kind::BEncoding, kFind},  // white space before the digits
        {"a:xyz", Kind::BEncoding, kFind},
        {"-1:a", Kind::BEncoding, kFind},
        {"i12", Kind::BEncoding, kData + "."},  // the number decoder's message ends with a full stop
        {"i", Kind::BEncoding, kData + "."},
        {"i-", Kind::BEncoding, kData + "."},
        {"i1x2e", Kind::BEncoding, kNumber},
        {"i--1e", Kind::BEncoding, kNumber},
        {"i+1e", Kind::BEncoding, kNumber},
        {"i 1e", Kind::BEncoding, kNumber},
        {"i9223372036854775808e", Kind::BEncoding, kNumber},  // one past the largest
        {"i-9223372036854775809e", Kind::BEncoding, kNumber},
        {"i99999999999999999999999e", Kind::BEncoding, kNumber},
        {"5:abc", Kind::BEncoding, kString},
        {"2147483647:abc", Kind::BEncoding, kString},  // fails before reserving 2 GiB
        {"1:", Kind::BEncoding, kString},
        {"3xabc", Kind::BEncoding, kData},  // no colon
        {"3", Kind::BEncoding, kData},
        {"3x:abc", Kind::BEncoding, "Invalid BEncodedString. Length was '3x' instead of a number"},
        {"3 3:abc", Kind::BEncoding, "Invalid BEncodedString. Length was '3 3' instead of a number"},
        {"0-1:", Kind::BEncoding, "Invalid BEncodedString. Length was '0-1' instead of a number"},
        {"2147483648:a", Kind::BEncoding, "Invalid BEncodedString. Length was '2147483648' instead of a number"},
        {"99999999999999999999:a", Kind::BEncoding,
         "Invalid BEncodedString. Length was '99999999999999999999' instead of a number"},
        // Each byte of the length text stands as one character.
        {"3\xFF:abc", Kind::BEncoding, "Invalid BEncodedString. Length was '3\xC3\xBF' instead of a number"},
        {"l", Kind::BEncoding, kData},
        {"li1e", Kind::BEncoding, kData},
        {"lx", Kind::BEncoding, kFind},
        {"d", Kind::BEncoding, kData},
        {"d1:ai1e", Kind::BEncoding, kData},
        {"d1:a", Kind::BEncoding, kFind},   // a key whose value never comes
        {"d1:ae", Kind::BEncoding, kFind},
        {"dl", Kind::BEncoding, kData},     // a key that is not a string fails first where it is malformed
        {"d1:ai1e1:ali1e", Kind::BEncoding, kData},  // the repeated key's value fails before the repeat
        {"d1:ai1e1:ai2ee", Kind::Argument, ""},
        {"d1:ad1:bi1e1:bi2eee", Kind::Argument, ""},
        {"di1ei2ee", Kind::Cast, ""},
        {"dli1eei2ee", Kind::Cast, ""},
        {"dde1:ae", Kind::Cast, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto data = Bytes(c.input);
        ExpectRejected(c, [&] { BEncodedValue::Decode(data); });
        ExpectRejected(c, [&] { BEncodedValue::Decode(data, false); });
        // The stream is made inside the lambda so that it starts unread at the case's first byte.
        ExpectRejected(c, [&] {
            std::istringstream stream(c.input);
            BEncodedValue::Decode(stream);
        });
    }
}

// A depth of 3 gives "llleee"; the innermost list is empty.
std::string NestedLists(int depth) { return std::string(depth, 'l') + std::string(depth, 'e'); }

// A depth of 2 gives "d1:ad1:ai0eee". The number at the bottom must not count as a level, or the
// deepest allowed input would be refused.
std::string NestedDictionaries(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) {
        s += "d1:a";
    }
    return s + "i0e" + std::string(depth, 'e');
}

TEST(BEncodingDecode, NestingIsBoundedWithoutRecursion) {
    const int max = BEncodedValue::MaxDepth;
    for (auto make : {NestedLists, NestedDictionaries}) {
        std::string deepest = make(max);
        // The limit is inclusive: exactly MaxDepth levels decode through each entry point, and
        // encoding such a value has to cope with the same depth.
        EXPECT_EQ(AsText(DecodeAllWays(deepest)->Encode()), deepest);

        std::string tooDeep = make(max + 1);
        try {
            BEncodedValue::Decode(Bytes(tooDeep));
            ADD_FAILURE();
        } catch (const BEncodingException& e) {
            EXPECT_STREQ(e.what(), "Invalid data found. Lists and dictionaries are nested too deeply");
        }
        std::istringstream stream(tooDeep);
        EXPECT_THROW(BEncodedValue::Decode(stream), BEncodingException);
    }
    // A key that is itself a container counts as a level too.
    auto messageFor = [](const std::string& input) {
        // Success is returned as the text "decoded", so an input that wrongly passes shows up as a
        // readable mismatch.
        try {
            BEncodedValue::Decode(Bytes(input));
        } catch (const BEncodingException& e) {
            return std::string(e.what());
        }
        return std::string("decoded");
    };
    // Each 'd' after the first stands where the previous dictionary's key is due. With max of them
    // the input simply runs out, which is the ordinary failure; one more trips the depth bound
    // before the end is reached.
    EXPECT_EQ(messageFor(std::string(max, 'd')), "Invalid data found. Aborting");
    EXPECT_EQ(messageFor(std::string(max + 1, 'd')),
              "Invalid data found. Lists and dictionaries are nested too deeply");
    // Megabytes of openings fail at the bound, not in the stack.
    std::string hostile(4 << 20, 'l');
    EXPECT_THROW(BEncodedValue::Decode(Bytes(hostile)), BEncodingException);
}

TEST(BEncodingDecode, AStreamIsLeftRightAfterTheValue) {
    // Five values sit back to back with nothing between them. A decoder that buffered ahead would
    // swallow the start of the next one, so each call may take just the bytes of its own value.
    std::istringstream stream("i1ei2eli3eed1:ai4ee5:hello");
    EXPECT_EQ(BEncodedValue::Decode<BEncodedNumber>(stream)->Number(), 1);
    EXPECT_EQ(stream.tellg(), 3);
    EXPECT_EQ(BEncodedValue::Decode<BEncodedNumber>(stream)->Number(), 2);
    EXPECT_EQ(AsText(BEncodedValue::Decode(stream)->Encode()), "li3ee");
    EXPECT_EQ(AsText(BEncodedValue::Decode(stream)->Encode()), "d1:ai4ee");
    EXPECT_EQ(BEncodedValue::Decode<BEncodedString>(stream)->Text(), "hello");
    EXPECT_THROW(BEncodedValue::Decode(stream), BEncodingException);  // the end of input
}

TEST(BEncodingDecode, ARangeIsDecodedOnItsOwn) {
    auto data = Bytes("xxi12eyy");
    // Offset 2 and length 4 select exactly "i12e".
    EXPECT_EQ(BEncodedValue::Decode<BEncodedNumber>(data, 2, 4)->Number(), 12);
    // The range ends inside the number: the bytes after it are invisible.
    EXPECT_THROW(BEncodedValue::Decode(data, 2, 3), BEncodingException);
    // Length 6 also takes in "yy"; bytes after the value are allowed inside a range just as in a
    // whole array.
    EXPECT_EQ(BEncodedValue::Decode<BEncodedNumber>(data, 2, 6, false)->Number(), 12);
    // The array has 8 bytes. The pairs are a length too long, an offset past the end with nothing
    // to read, a sum of 9, and 1 + SIZE_MAX, which wraps to 0 and would pass a check that adds
    // offset and length.
    for (auto [offset, length] : {std::pair<size_t, size_t>{0, 9}, {9, 0}, {5, 4}, {1, SIZE_MAX}}) {
        try {
            BEncodedValue::Decode(data, offset, length);
            ADD_FAILURE() << offset << "," << length;
        } catch (const ArgumentOutOfRangeException& e) {
            // The name is "length" even for {9, 0}, where the offset is what lies outside.
            EXPECT_EQ(e.ParamName(), "length");
        }
    }
}

TEST(BEncodingDecode, TypedFormsRefuseAnotherKind) {
    auto data = Bytes("li1ee");
    EXPECT_EQ(BEncodedValue::Decode<BEncodedList>(data)->Count(), 1u);
    // The bytes are well formed, so this is a cast failure and not a BEncodingException. Callers
    // that want to handle both must catch both.
    EXPECT_THROW(BEncodedValue::Decode<BEncodedDictionary>(data), InvalidCastException);
    EXPECT_THROW(BEncodedValue::Decode<BEncodedString>(data, 0, data.size()), InvalidCastException);
    std::istringstream stream("i1e");
    EXPECT_THROW(BEncodedValue::Decode<BEncodedString>(stream), InvalidCastException);
}

// Unlike the typed Decode forms, DecodeTorrent reports another kind of value as a
// BEncodingException, so a caller has one type to catch for these inputs.
TEST(BEncodingDecode, DecodeTorrentWantsADictionary) {
    auto dict = Bytes("d1:bi1e1:ai2ee");
    auto torrent = BEncodedDictionary::DecodeTorrent(dict);
    EXPECT_TRUE(torrent->Equals(*BEncodedValue::Decode(dict)));
    std::istringstream stream("d1:ai2eeXYZ");
    EXPECT_EQ(BEncodedDictionary::DecodeTorrent(stream)->Count(), 1u);
    // The dictionary takes 8 bytes and "XYZ" stays unread.
    EXPECT_EQ(stream.tellg(), 8);
    for (std::string bad : {"", "li1ee", "i1e", "4:dddd"}) {
        SCOPED_TRACE(bad);
        try {
            BEncodedDictionary::DecodeTorrent(Bytes(bad));
            ADD_FAILURE();
        } catch (const BEncodingException& e) {
            EXPECT_STREQ(e.what(), "Invalid data found. Aborting");
        }
    }
    // This begins as a dictionary and is then cut short, so it gets past the first byte. Just the
    // exception type is checked; through Decode the same bytes give the "Could not find" message
    // in the table above.
    EXPECT_THROW(BEncodedDictionary::DecodeTorrent(Bytes("d1:a")), BEncodingException);
}

TEST(BEncodingDecode, ReportsTheRawBytesOfEachValue) {
    // The info dictionary's keys are out of order: its raw bytes differ from its re-encoding, and
    // the raw bytes are what identifies a torrent.
    std::string info = "d4:name1:x6:lengthi5ee";
    // The info value starts after "d", "8:announce", "3:url" and "4:info", which is 1 + 10 + 5 + 6
    // = 22, and is 22 bytes long.
    std::string input = "d8:announce3:url4:info" + info + "5:nodesli1eee" + "trailing";
    auto data = Bytes(input);
    auto result = BEncodedValue::DecodeDocument(data, {.Strict = true, .SpanDepth = 1});
    // The 8 bytes of "trailing" lie outside the root value.
    EXPECT_EQ(result.BytesRead, input.size() - 8);
    auto root = Cast<BEncodedDictionary>(result.Value);
    auto infoValue = root->TryGetValue("info");
    ASSERT_TRUE(infoValue);
    auto span = result.SpanOf(*infoValue);
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(input.substr(span->Offset, span->Length), info);
    EXPECT_EQ(span->Depth, 1);
    // Re-encoding sorts the keys into "d6:lengthi5e4:name1:xe": as long as the original, but with
    // different bytes, so a hash of it would differ too.
    EXPECT_NE(AsText(infoValue->Encode()), info);

    auto rootSpan = result.SpanOf(*root);
    ASSERT_TRUE(rootSpan.has_value());
    EXPECT_EQ(rootSpan->Offset, 0u);
    EXPECT_EQ(rootSpan->Length, result.BytesRead);

    // Values deeper than asked for are not recorded.
    auto nodes = Cast<BEncodedList>(root->TryGetValue("nodes"));
    EXPECT_TRUE(result.SpanOf(*nodes).has_value());
    // The list sits at depth 1 and is recorded; the number inside it is at depth 2, past the
    // SpanDepth asked for.
    EXPECT_FALSE(result.SpanOf(*(*nodes)[0]).has_value());
    EXPECT_EQ(result.Spans.size(), 4u);  // the root and its three values

    // Without a depth nothing is recorded.
    EXPECT_TRUE(BEncodedValue::DecodeDocument(data).Spans.empty());
}

TEST(BEncodingClone, MakesADeepCopy) {
    auto original = BEncodedValue::Decode<BEncodedDictionary>(Bytes("d1:ali1e1:xee"));
    auto copy = BEncodedValue::Clone(*original);
    EXPECT_TRUE(copy->Equals(*original));
    // The change is made in a nested list because a copy of the outer dictionary alone would still
    // share that list, and the original would show the added 2.
    Cast<BEncodedList>((*copy)["a"])->Add(Num(2));
    EXPECT_EQ(AsText(original->Encode()), "d1:ali1e1:xee");
    EXPECT_EQ(AsText(copy->Encode()), "d1:ali1e1:xi2eee");
    // Cloning through the base type must find the real kind by itself. The call above keeps the
    // static type, which is what lets it index the copy.
    const BEncodedValue& asValue = *original;
    EXPECT_TRUE(BEncodedValue::Clone(asValue)->Equals(*original));
}

}  // namespace
}  // namespace Zelvano::BEncoding
