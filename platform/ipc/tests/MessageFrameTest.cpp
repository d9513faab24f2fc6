/*
 * Checks the wire format of link messages from both directions: frames built by EncodeFrame are
 * decoded again, and payloads assembled byte by byte are fed to the decoder to see them refused. A
 * frame is a four-byte length followed by the payload, and the two are decoded separately:
 * DecodeFrameLength judges the header and DecodeFramePayload the rest. The small helpers in the
 * anonymous namespace cut the header off or write lengths and text as the format lays them out.
 * Refusals show up as FrameError, and UTF-8 validation is also tested on its own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ipc/MessageFrame.h"

using namespace Rivulo::Platform::Ipc;

namespace {

// Drops the length header, because DecodeFramePayload expects only the bytes after it. The frame
// must hold at least kFrameHeaderSize bytes, or the iterator range is invalid.
std::vector<uint8_t> Payload(const std::vector<uint8_t>& frame) {
    return std::vector<uint8_t>(frame.begin() + kFrameHeaderSize, frame.end());
}

// Writes the high byte first, as the format wants: 5 becomes 0, 0, 0, 5.
void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void AppendText(std::vector<uint8_t>& out, const std::string& text) {
    AppendU32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

TEST(MessageFrame, RequestAndResponseRoundTrip) {
    // The id has four different bytes, so a swapped byte order would show. The pairs cover an
    // empty key with an empty value, and text with two-byte and four-byte characters.
    Frame request{FrameKind::Request,
                  0xA1B2C3D4,
                  TendrelResponseStatus::Success,
                  {{"commandline", "--service"}, {"", ""}, {"name", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xB5"}}};
    auto bytes = EncodeFrame(request);
    ASSERT_GE(bytes.size(), kFrameHeaderSize);
    // A span of fixed extent needs exactly that many bytes behind it, which is why the size is
    // asserted first.
    std::span<const uint8_t, kFrameHeaderSize> header(bytes.data(), kFrameHeaderSize);
    EXPECT_EQ(DecodeFrameLength(header), bytes.size() - kFrameHeaderSize);
    // Length and id are big-endian.
    EXPECT_EQ(bytes[4], 1);
    // Bytes 0 to 3 hold the length and byte 4 the kind, so the id fills bytes 5 to 8, from 0xA1
    // down to 0xD4.
    EXPECT_EQ(bytes[5], 0xA1);
    EXPECT_EQ(bytes[8], 0xD4);

    Frame decoded = DecodeFramePayload(Payload(bytes));
    EXPECT_EQ(decoded.Kind, FrameKind::Request);
    EXPECT_EQ(decoded.RequestId, 0xA1B2C3D4u);
    EXPECT_EQ(decoded.Message, request.Message);

    Frame response{
        FrameKind::Response, 7, TendrelResponseStatus::ResourceLimitsExceeded, {{"response", "fail"}}};
    Frame back = DecodeFramePayload(Payload(EncodeFrame(response)));
    EXPECT_EQ(back.Kind, FrameKind::Response);
    EXPECT_EQ(back.RequestId, 7u);
    EXPECT_EQ(back.Status, TendrelResponseStatus::ResourceLimitsExceeded);
    EXPECT_EQ(back.Message, response.Message);
}

TEST(MessageFrame, LengthIsCheckedAgainstTheCap) {
    struct Case {
        uint32_t length;
        bool ok;
    } cases[] = {
        {1, true}, {kMaxFramePayload, true}, {kMaxFramePayload + 1, false}, {0, false}, {0xFFFFFFFF, false}};
    for (const auto& c : cases) {
        std::vector<uint8_t> header;
        AppendU32(header, c.length);
        std::span<const uint8_t, kFrameHeaderSize> view(header.data(), kFrameHeaderSize);
        if (c.ok) {
            EXPECT_EQ(DecodeFrameLength(view), c.length);
        } else {
            EXPECT_THROW(DecodeFrameLength(view), FrameError) << c.length;
        }
    }
}

TEST(MessageFrame, EncodingRefusesWhatCannotBeSent) {
    Frame big{
        FrameKind::Request, 1, TendrelResponseStatus::Success, {{"k", std::string(kMaxFramePayload, 'x')}}};
    EXPECT_THROW(EncodeFrame(big), FrameError);

    // The largest message that fits: kind, id and one pair's two lengths and key.
    size_t room = kMaxFramePayload - 1 - 4 - 4 - 1 - 4;
    Frame fits{FrameKind::Request, 1, TendrelResponseStatus::Success, {{"k", std::string(room, 'x')}}};
    auto bytes = EncodeFrame(fits);
    // The overhead of one pair with a one-byte key is 14 bytes (1 + 4 + 4 + 1 + 4), so this
    // message lands exactly on the cap.
    EXPECT_EQ(bytes.size() - kFrameHeaderSize, kMaxFramePayload);
    EXPECT_EQ(DecodeFramePayload(Payload(bytes)).Message, fits.Message);

    Frame badText{FrameKind::Request, 1, TendrelResponseStatus::Success, {{"k", "\xFF"}}};
    EXPECT_THROW(EncodeFrame(badText), FrameError);
}

TEST(MessageFrame, MalformedPayloadsAreRejected) {
    // Builds a valid request without pairs: the kind byte 1 and the id. The blocks below append
    // one defect each to it.
    auto request = [](uint32_t id) {
        std::vector<uint8_t> p{1};
        AppendU32(p, id);
        return p;
    };
    std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"unknown kind", {9, 0, 0, 0, 1}});
    cases.push_back({"id cut short", {1, 0, 0}});
    cases.push_back({"response without status", {2, 0, 0, 0, 1}});
    // In a response the status byte follows the id; here it is 4, which the decoder must not
    // accept.
    cases.push_back({"unknown status", {2, 0, 0, 0, 1, 4}});
    {
        auto p = request(1);
        // The length promises five bytes of key, but only one follows.
        AppendU32(p, 5);
        p.push_back('a');
        cases.push_back({"key longer than the frame", p});
    }
    {
        auto p = request(1);
        AppendText(p, "key");
        cases.push_back({"key without value", p});
    }
    {
        auto p = request(1);
        AppendText(p, "key");
        AppendU32(p, 0x7FFFFFFF);
        cases.push_back({"value length far past the end", p});
    }
    {
        auto p = request(1);
        AppendText(p, "k");
        AppendText(p, "\xC0\xAF");  // overlong '/'
        cases.push_back({"invalid UTF-8", p});
    }
    {
        auto p = request(1);
        AppendText(p, "k");
        AppendText(p, "1");
        AppendText(p, "k");
        AppendText(p, "2");
        cases.push_back({"repeated key", p});
    }
    {
        auto p = request(1);
        AppendText(p, "k");
        AppendText(p, "v");
        // A lone byte after the last pair cannot hold the four-byte length of another key, so it
        // must not be ignored.
        p.push_back(0);
        cases.push_back({"trailing byte", p});
    }
    for (const auto& [name, payload] : cases) {
        EXPECT_THROW(DecodeFramePayload(payload), FrameError) << name;
    }
    // The bare request decodes to an empty message, which shows that the refusals above come from
    // what was appended to it.
    EXPECT_EQ(DecodeFramePayload(request(5)).Message.size(), 0u);
}

TEST(MessageFrame, Utf8Validation) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xC3\xA9", true},               // é
        {"\xE2\x82\xAC", true},           // €
        {"\xF0\x9F\x8E\xB5", true},       // U+1F3B5
        {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
        {"\x80", false},                  // lone continuation
        {"\xC3", false},                  // cut short
        {"\xE2\x82", false},              // cut short
        {"\xC1\xBF", false},              // overlong
        {"\xE0\x80\xAF", false},          // overlong
        {"\xED\xA0\x80", false},          // surrogate
        {"\xF4\x90\x80\x80", false},      // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", false},  // five bytes
        {"\xC3\x28", false},              // bad continuation
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
    }
}
