/*
 * Turns a connection's byte stream into batches of decoded peer messages. New bytes are read in
 * behind what the buffer holds, decrypted in place and cut into length-prefixed frames; buffer_
 * from start_ up to end_ is plain data not yet consumed. ReceiveBatch delivers through a callback
 * and keeps reading until it has a batch or a failure, while TryReceive does the same on the
 * calling thread with the connection's non-waiting receive. Both work on the same buffer, so one
 * must not run while the other is in progress.
 */
#include "engine/peer/connections/MessageReceiver.h"

#include <cstring>
#include <iterator>
#include <exception>
#include <utility>

#include "engine/core/BlockSize.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/peer/IPeerTorrent.h"
#include "engine/peer/connections/ConnectionIO.h"
#include "engine/peer/connections/NetworkIO.h"
#include "engine/peer/connections/PeerIO.h"
#include "engine/peer/messages/PeerMessage.h"
#include "engine/peer/messages/StandardMessages.h"
#include "platform/core/ExceptionText.h"
#include "platform/core/Log.h"

namespace Zelvano::Client::Connections {

using Messages::PeerMessage;

namespace {

constexpr Rivulo::Platform::Logger log{"PeerIO"};
constexpr uint8_t BitfieldId = Messages::Standard::BitfieldMessage::MessageId;

// Big-endian whatever the host's byte order: 00 00 40 09 gives 0x4009, which is 16393. The casts
// come before the shifts because a byte would otherwise be shifted as a signed int.
uint32_t ReadLength(const uint8_t* bytes) {
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

// Decided by size alone, so a run of piece data shorter than kBlockSize counts as protocol
// traffic.
TransferType TypeOf(int64_t count) {
    return count < kBlockSize ? TransferType::Protocol : TransferType::Data;
}

}  // namespace

MessageReceiver::MessageReceiver(std::shared_ptr<IConnection> connection,
                                 std::shared_ptr<Encryption::IEncryption> decryptor,
                                 std::shared_ptr<IRateLimiter> rateLimiter,
                                 std::shared_ptr<ConnectionMonitor> peerMonitor, std::shared_ptr<IPeerTorrent> manager,
                                 std::shared_ptr<ConnectionMonitor> managerMonitor)
    : connection_(std::move(connection)),
      decryptor_(std::move(decryptor)),
      rateLimiter_(std::move(rateLimiter)),
      peerMonitor_(std::move(peerMonitor)),
      manager_(std::move(manager)),
      managerMonitor_(std::move(managerMonitor)) {
    // The connection and the decryptor are used unchecked from here on. The rate limiter and both
    // monitors may be null and are tested before each use.
    if (!connection_) {
        throw ArgumentNullException("connection");
    }
    if (!decryptor_) {
        throw ArgumentNullException("decryptor");
    }
}

void MessageReceiver::ReceiveBatch(BatchCallback callback) {
    if (!callback) {
        throw ArgumentNullException("callback");
    }
    // Steady reception only starts once both handshakes are through.
    connection_->IO().HandshakeArrived();
    // There is one callback slot, so a new batch may be asked for only after the previous one has
    // completed.
    callback_ = std::move(callback);
    if (buffer_.empty()) {
        buffer_.resize(BufferSize);
    }
    std::vector<std::shared_ptr<PeerMessage>> messages;
    // The buffer is parsed before anything is read, since an earlier pass may have left a bad
    // frame behind the good ones it delivered.
    switch (TakeFrames(messages)) {
        case Parse::Messages:
            Detail::RunCompletion([self = shared_from_this(), messages = std::move(messages)]() mutable {
                self->Complete(true, std::move(messages));
            });
            return;
        case Parse::Failed:
            Detail::RunCompletion([self = shared_from_this()] { self->Complete(false, {}); });
            return;
        case Parse::NeedMore:
            Read();
            return;
    }
}

void MessageReceiver::MakeRoom() {
    // The frame in progress moves to the front; one that needs more room than the buffer has gets
    // it (its length was checked when it was first seen).
    if (start_ > 0) {
        // Source and destination can overlap, hence memmove.
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    // Five bytes: a long frame's id has passed its check.
    if (end_ >= 5) {
        // Grows in one step to the whole frame: a length of 100000 needs 100004 bytes with its
        // prefix. Resizing can move the storage, so this runs only before a receive starts, never
        // while one is writing into the buffer.
        const size_t frame = size_t{ReadLength(buffer_.data())} + 4;
        if (frame > buffer_.size()) {
            buffer_.resize(frame);
        }
    }
    if (end_ == buffer_.size()) {
        buffer_.resize(buffer_.size() * 2);  // cannot happen with a checked frame; never spin on it
    }
}

void MessageReceiver::Read() {
    MakeRoom();
    try {
        // Asks for whatever fits behind end_, so one read may bring several frames or only part of
        // one. The captured self keeps the receiver, and with it the buffer, alive until the read
        // has completed.
        NetworkIO::EnqueueReceiveSome(connection_, buffer_, static_cast<int32_t>(end_),
                                      static_cast<int32_t>(buffer_.size() - end_), rateLimiter_, nullptr, nullptr,
                                      [self = shared_from_this()](bool succeeded, int32_t received, const std::any&) {
                                          self->ReadCompleted(succeeded, received);
                                      });
    } catch (...) {
        log.Write("a receive could not start: {}", Rivulo::Platform::ExceptionMessage(std::current_exception(), "unknown failure"));
        Detail::RunCompletion([self = shared_from_this()] { self->Complete(false, {}); });
    }
}

void MessageReceiver::ReadCompleted(bool succeeded, int32_t received) {
    // Zero bytes means nothing more can be received, so it ends the batch as a failure does.
    if (!succeeded || received <= 0 || !TakeIn(received)) {
        Complete(false, {});
        return;
    }
    std::vector<std::shared_ptr<PeerMessage>> messages;
    switch (TakeFrames(messages)) {
        case Parse::Messages:
            Complete(true, std::move(messages));
            return;
        case Parse::Failed:
            Complete(false, {});
            return;
        case Parse::NeedMore:
            Read();
            return;
    }
}

// Decrypts just the new bytes: with end_ at 10 and 6 received, offsets 10 to 15, after which end_
// is 16. Bytes before end_ are already plain and must not pass through the decryptor again. On a
// failure end_ stays put, so TakeFrames never sees undecrypted data.
bool MessageReceiver::TakeIn(int32_t received) {
    try {
        // Received bytes are plain from here on.
        decryptor_->Decrypt(buffer_, static_cast<int32_t>(end_), received);
    } catch (...) {
        log.Write("received bytes could not be decrypted: {}",
                  Rivulo::Platform::ExceptionMessage(std::current_exception(), "unknown failure"));
        return false;
    }
    end_ += static_cast<size_t>(received);
    return true;
}

MessageReceiver::Parse MessageReceiver::TryReceive(std::vector<std::shared_ptr<PeerMessage>>& out) {
    // Gathered apart from `out` because TakeFrames reads an empty vector as "no good frame yet".
    // Messages the caller already had in `out` would turn NeedMore or Failed into Messages.
    std::vector<std::shared_ptr<PeerMessage>> messages;
    const Parse parse = TryTake(messages);
    out.insert(out.end(), std::make_move_iterator(messages.begin()), std::make_move_iterator(messages.end()));
    return parse;
}

bool MessageReceiver::WaitReadable(const std::shared_ptr<Rivulo::Platform::ReadinessPoller>& poller,
                                   std::function<void()> ready) {
    // A direct receive would bypass the limiter, so under a limit the caller has to wait through
    // ReceiveBatch, whose reads are handed the limiter.
    if (rateLimiter_ && !rateLimiter_->Unlimited()) {
        return false;
    }
    return connection_->WaitReadable(poller, std::move(ready));
}

MessageReceiver::Parse MessageReceiver::TryTake(std::vector<std::shared_ptr<PeerMessage>>& messages) {
    if (buffer_.empty()) {
        buffer_.resize(BufferSize);
    }
    Parse parse = TakeFrames(messages);
    // Frames already buffered are given out even under a limit; only new reads are held back here.
    if (parse != Parse::NeedMore || (rateLimiter_ && !rateLimiter_->Unlimited())) {
        return parse;
    }
    // Until a frame is complete or nothing more has arrived (a frame split over segments is
    // usually whole by the next try).
    for (;;) {
        MakeRoom();
        uint32_t received = 0;
        IConnection::TryReceiveResult result = IConnection::TryReceiveResult::Unsupported;
        try {
            result = connection_->TryReceive(std::span<uint8_t>(buffer_).subspan(end_), received);
        } catch (...) {
            log.Write("a receive could not start: {}",
                      Rivulo::Platform::ExceptionMessage(std::current_exception(), "unknown failure"));
            return Parse::Failed;
        }
        switch (result) {
            case IConnection::TryReceiveResult::NothingYet:
            case IConnection::TryReceiveResult::Unsupported:
                return Parse::NeedMore;
            // A partial frame still in the buffer can no longer be completed, so it is given up
            // with the connection.
            case IConnection::TryReceiveResult::Ended:
                return Parse::Failed;
            case IConnection::TryReceiveResult::Received:
                break;
        }
        if (!TakeIn(static_cast<int32_t>(received))) {
            return Parse::Failed;
        }
        parse = TakeFrames(messages);
        if (parse != Parse::NeedMore) {
            return parse;
        }
    }
}

// Cuts complete frames off the front until a partial or bad one stops it. With 8 bytes buffered
// and a first length of 1, it takes 5 and leaves 3, too few for the next prefix. start_ moves only
// past decoded frames, so a refused one is met again by the next call.
MessageReceiver::Parse MessageReceiver::TakeFrames(std::vector<std::shared_ptr<PeerMessage>>& out) {
    while (end_ - start_ >= 4) {
        const uint8_t* at = buffer_.data() + start_;
        const uint32_t length = ReadLength(at);
        const PeerIO::FrameCheck check = PeerIO::CheckFrameLength(length, manager_.get());
        // A bad frame ends reception after the good ones before it are delivered: the next
        // batch finds it first.
        const Parse failed = out.empty() ? Parse::Failed : Parse::Messages;
        // Checked as soon as the prefix is in, before MakeRoom could enlarge the buffer for such a
        // length.
        if (check == PeerIO::FrameCheck::Refuse) {
            log.Write("refusing a frame of {} bytes from {}", length, connection_->EndPoint().ToString());
            return failed;
        }
        if (check == PeerIO::FrameCheck::BitfieldOnly) {
            // The id is the fifth byte, so the verdict waits until it has arrived.
            if (end_ - start_ < 5) {
                break;
            }
            if (at[4] != BitfieldId) {
                log.Write("refusing a frame of {} bytes with id {}", length, at[4]);
                return failed;
            }
        }
        const size_t frame = size_t{length} + 4;
        if (end_ - start_ < frame) {
            break;
        }
        std::shared_ptr<PeerMessage> message;
        try {
            // A zero length has no id byte to decode, so it becomes a keep-alive directly.
            message = length == 0 ? std::make_shared<Messages::Standard::KeepAliveMessage>()
                                  : PeerMessage::DecodeMessage(buffer_, start_, frame, manager_.get());
        } catch (...) {
            log.Write("a message from {} could not be decoded: {}", connection_->EndPoint().ToString(),
                      Rivulo::Platform::ExceptionMessage(std::current_exception(), "unknown failure"));
        }
        // A decoder that threw leaves the message null too, so both cases end here.
        if (!message) {
            return failed;
        }
        Count(length, check == PeerIO::FrameCheck::BitfieldOnly);
        start_ += frame;
        out.push_back(std::move(message));
    }
    // With everything consumed, the whole buffer is free again without moving a byte.
    if (start_ == end_) {
        start_ = end_ = 0;
    }
    return out.empty() ? Parse::NeedMore : Parse::Messages;
}

// Each part is classed by its own size, which is why the split matters: a long frame of length
// 5001 is added as 4, 1 and 5000. The parts sum to length + 4 either way, and a keep-alive adds
// just its 4.
void MessageReceiver::Count(uint32_t length, bool longFrame) {
    // As the exact-count path moved them: the length, then (for a long frame) its id, then the rest.
    auto add = [this](int64_t count) {
        if (count <= 0) {
            return;
        }
        const TransferType type = TypeOf(count);
        if (peerMonitor_) {
            peerMonitor_->BytesReceived(count, type);
        }
        if (managerMonitor_) {
            managerMonitor_->BytesReceived(count, type);
        }
    };
    add(4);
    if (longFrame) {
        add(1);
        add(int64_t{length} - 1);
    } else {
        add(length);
    }
}

void MessageReceiver::Complete(bool succeeded, std::vector<std::shared_ptr<PeerMessage>> messages) {
    // The slot is emptied before the call because the callback may ask for the next batch at once;
    // clearing it afterwards would wipe the new callback.
    BatchCallback callback = std::move(callback_);
    callback_ = nullptr;
    try {
        callback(succeeded, std::move(messages));
    } catch (...) {
        log.Write("a message callback failed: {}",
                  Rivulo::Platform::ExceptionMessage(std::current_exception(), "unknown failure"));
        // After a throwing callback the connection is closed, and an exception from Dispose is
        // swallowed so that nothing escapes into the code running the completion.
        try {
            connection_->Dispose();
        } catch (...) {
        }
    }
}

}  // namespace Zelvano::Client::Connections
