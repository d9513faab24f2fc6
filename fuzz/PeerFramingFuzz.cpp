// The peer wire's length-prefix step and its caller: bytes from a stranger read through PeerIO over
// a connection that hands them out in fuzzer-chosen pieces. The messages PeerIO delivers, and where
// it stops, must be exactly those of cutting the same bytes into frames at once (the length check,
// the bit-field-only path for long frames, then DecodeMessage), however the bytes were split; the
// traffic counters must count every byte read.
//
// Input: byte 0 picks the torrent (none, a magnet link without metadata, 10 pieces, 1313 pieces) and,
// with bit 0x80, a handshake first; byte 1 (low 4 bits) is the count N of split bytes that follow;
// each gives the size of one read (1 to 256, used in turn); the rest is the stream.

#include <algorithm>
#include <any>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/core/ConnectionMonitor.h"
#include "engine/core/EngineSettings.h"
#include "engine/metainfo/Torrent.h"
#include "engine/peer/IPeerTorrent.h"
#include "engine/peer/connections/IConnection.h"
#include "engine/peer/connections/NetworkIO.h"
#include "engine/peer/connections/PeerIO.h"
#include "engine/peer/encryption/PlainTextEncryption.h"
#include "engine/peer/messages/HandshakeMessage.h"
#include "engine/peer/messages/PeerMessage.h"
#include "engine/peer/messages/StandardMessages.h"
#include "platform/core/Clock.h"
#include "platform/core/Task.h"
#include "fuzz/support/PeerTorrents.h"

namespace {

using namespace Zelvano::Client;
using namespace Zelvano::Client::Connections;
using Messages::PeerMessage;

// Names the failed check, since a fuzzer's report shows only its stack.
void Fail(int line) {
    std::fprintf(stderr, "PeerFramingFuzz.cpp:%d: check failed\n", line);
    std::abort();
}
#define Require(condition) ((condition) ? void() : Fail(__LINE__))

// Hands out the stream at once, each read cut to the next split size; 0 once it is used up.
class SplitConnection final : public IConnection {
public:
    SplitConnection(std::span<const uint8_t> stream, std::vector<uint32_t> splits)
        : stream_(stream), splits_(std::move(splits)) {}

    std::vector<uint8_t> AddressBytes() const override { return {127, 0, 0, 1}; }
    void Dispose() override { disposed = true; }
    bool Connected() const override { return !disposed; }
    bool CanReconnect() const override { return false; }
    bool IsIncoming() const override { return true; }
    const Zelvano::Client::EndPoint& EndPoint() const override { return endPoint_; }
    const std::optional<Zelvano::Client::Uri>& Uri() const override { return uri_; }
    Rivulo::Platform::Task<void> ConnectAsync(Rivulo::Platform::CancellationToken) override {
        return Rivulo::Platform::CompletedTask();
    }
    Rivulo::Platform::Task<uint32_t> ReceiveAsync(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
        Require(offset >= 0 && count > 0 && static_cast<size_t>(offset) + static_cast<size_t>(count) <= buffer.size());
        uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(count), static_cast<uint32_t>(stream_.size() - position_));
        if (!splits_.empty()) {
            n = std::min(n, splits_[next_++ % splits_.size()]);
        }
        if (disposed) {
            n = 0;
        }
        std::memcpy(buffer.data() + offset, stream_.data() + position_, n);
        position_ += n;
        return Rivulo::Platform::FromResult(n);
    }
    Rivulo::Platform::Task<uint32_t> SendAsync(std::span<const uint8_t>, int32_t, int32_t) override {
        return Rivulo::Platform::FromResult(uint32_t{0});
    }

    size_t Position() const { return position_; }
    bool disposed = false;

private:
    std::span<const uint8_t> stream_;
    std::vector<uint32_t> splits_;
    size_t next_ = 0;
    size_t position_ = 0;
    Zelvano::Client::EndPoint endPoint_{"127.0.0.1", 6881};
    std::optional<Zelvano::Client::Uri> uri_;
};

uint32_t ReadLength(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

struct Expected {
    std::vector<std::vector<uint8_t>> messages;  // each one's encoding
    std::vector<const std::type_info*> kinds;
};

std::vector<uint8_t> EncodingOf(const PeerMessage& message) {
    return message.Encode();
}

// The frames of the stream cut at once, up to the first that PeerIO must refuse (or the end).
Expected Reference(std::span<const uint8_t> stream, IPeerTorrent* manager) {
    Expected out;
    size_t at = 0;
    while (stream.size() - at >= 4) {
        const uint32_t length = ReadLength(stream.data() + at);
        if (length == 0) {
            Messages::Standard::KeepAliveMessage keepAlive;
            out.messages.push_back(EncodingOf(keepAlive));
            out.kinds.push_back(&typeid(keepAlive));
            at += 4;
            continue;
        }
        const auto check = PeerIO::CheckFrameLength(length, manager);
        if (check == PeerIO::FrameCheck::Refuse) {
            break;
        }
        if (check == PeerIO::FrameCheck::BitfieldOnly &&
            (stream.size() - at < 5 || stream[at + 4] != Messages::Standard::BitfieldMessage::MessageId)) {
            break;
        }
        if (stream.size() - at - 4 < length) {
            break;
        }
        std::shared_ptr<PeerMessage> message;
        try {
            const std::vector<uint8_t> frame(stream.begin() + at, stream.begin() + at + 4 + length);
            message = PeerMessage::DecodeMessage(frame, 0, frame.size(), manager);
        } catch (...) {
            break;
        }
        out.messages.push_back(EncodingOf(*message));
        out.kinds.push_back(&typeid(*message));
        at += 4 + length;
    }
    return out;
}

struct Session {
    std::shared_ptr<SplitConnection> connection;
    std::shared_ptr<Encryption::IEncryption> plain = std::make_shared<Encryption::PlainTextEncryption>();
    std::shared_ptr<IPeerTorrent> manager;
    std::shared_ptr<ConnectionMonitor> peerMonitor;
    std::shared_ptr<ConnectionMonitor> managerMonitor;
    Expected received;
    bool ended = false;
    bool handshakeFailed = false;

    void Next() {
        PeerIO::EnqueueReceiveMessage(connection, plain, nullptr, peerMonitor, manager, managerMonitor,
                                      [this](bool succeeded, std::shared_ptr<PeerMessage> message, const std::any&) {
                                          Require(succeeded == (message != nullptr));
                                          if (!succeeded) {
                                              ended = true;
                                              return;
                                          }
                                          received.messages.push_back(EncodingOf(*message));
                                          received.kinds.push_back(&typeid(*message));
                                          Next();
                                      });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rivulo::Platform::ManualClock clock;
    static const bool clockSet = (NetworkIO::SetClock(&clock), true);
    (void)clockSet;
    if (size < 2) {
        return 0;
    }
    const bool handshakeFirst = (data[0] & 0x80) != 0;
    const size_t count = std::min<size_t>(data[1] & 0x0F, size - 2);
    std::vector<uint32_t> splits;
    for (size_t i = 0; i < count; ++i) {
        splits.push_back(uint32_t{data[2 + i]} + 1);
    }
    std::span<const uint8_t> stream(data + 2 + count, size - 2 - count);

    Session session;
    session.manager = WireTesting::PickTorrent(data[0]);
    session.connection = std::make_shared<SplitConnection>(stream, splits);
    session.peerMonitor = std::make_shared<ConnectionMonitor>(clock);
    session.managerMonitor = std::make_shared<ConnectionMonitor>(clock);

    std::span<const uint8_t> frames = stream;
    bool handshakeOk = true;
    if (handshakeFirst) {
        constexpr size_t length = Messages::Standard::HandshakeMessage::HandshakeLength;
        bool expectOk = stream.size() >= length;
        Messages::Standard::HandshakeMessage reference(true);
        if (expectOk) {
            try {
                reference.Decode(stream, 0, length);
            } catch (...) {
                expectOk = false;
            }
        }
        bool done = false;
        PeerIO::EnqueueReceiveHandshake(session.connection, session.plain,
                                        [&](bool succeeded, std::shared_ptr<PeerMessage> message, const std::any&) {
                                            done = true;
                                            handshakeOk = succeeded;
                                            Require(succeeded == (message != nullptr));
                                            if (message) {
                                                Require(message->Equals(reference));
                                            }
                                        });
        Require(done);  // every read completes at once
        Require(handshakeOk == expectOk);
        if (!handshakeOk) {
            return 0;
        }
        frames = stream.subspan(length);
    }

    const Expected expected = Reference(frames, session.manager.get());
    session.Next();
    Require(session.ended);  // every read completes at once, so the stream has ended by now
    Require(session.received.messages == expected.messages);
    Require(session.received.kinds.size() == expected.kinds.size());
    for (size_t i = 0; i < expected.kinds.size(); ++i) {
        Require(*session.received.kinds[i] == *expected.kinds[i]);
    }
    // Every byte taken from the connection was counted, on both monitors (the handshake's on none).
    const size_t counted = stream.size() - frames.size();
    const int64_t read = static_cast<int64_t>(session.connection->Position() - counted);
    Require(session.peerMonitor->DataBytesDownloaded() + session.peerMonitor->ProtocolBytesDownloaded() == read);
    Require(session.managerMonitor->DataBytesDownloaded() + session.managerMonitor->ProtocolBytesDownloaded() == read);
    return 0;
}
