/*
 * Turns peer messages into byte transfers and back, keeping what the later callbacks need in one
 * record per operation. A receive goes from the length through an optional id check to the body,
 * each step started from the completion of the one before, and ends in FinishReceive. A send is
 * encoded and encrypted during the caller's call and then takes its turn in the connection's
 * queue, where EndSend of one send starts the next. Records come from the connection's IO() and go
 * back to it, and the completion lambdas hold them as raw pointers, so a record is released once
 * and not touched afterwards.
 */
#include "engine/peer/connections/PeerIO.h"

#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/Torrent.h"
#include "engine/peer/IPeerTorrent.h"
#include "engine/peer/connections/ConnectionIO.h"
#include "engine/peer/connections/NetworkIO.h"
#include "engine/peer/encryption/PlainTextEncryption.h"
#include "engine/peer/messages/HandshakeMessage.h"
#include "engine/peer/messages/MessageException.h"
#include "engine/peer/messages/PeerMessage.h"
#include "engine/peer/messages/StandardMessages.h"
#include "platform/core/ExceptionText.h"
#include "platform/core/Log.h"

namespace Zelvano::Client::Connections {

using Messages::PeerMessage;

namespace {

constexpr Rivulo::Platform::Logger log{"PeerIO"};
constexpr uint8_t BitfieldId = Messages::Standard::BitfieldMessage::MessageId;

std::string Describe(const std::exception_ptr& error) {
    return Rivulo::Platform::ExceptionMessage(error, "unknown failure");
}

// Shifts are used instead of a cast, so the result does not depend on the machine's byte order: 00
// 00 40 09 gives 0x4009, which is 16393. Widening each byte first keeps the shift by 24 out of the
// sign bit of an int.
uint32_t ReadLength(const uint8_t* bytes) {
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

}  // namespace

// Clears every field, because not every receive sets them all: a handshake leaves the limiter, the
// monitors and the manager alone. It also drops the references, so an idle record keeps no
// connection or torrent alive. A new field needs its reset here too.
void PeerIO::ReceiveMessageState::Initialise() noexcept {
    Buffer = Client::Buffer();
    Callback = nullptr;
    Connection.reset();
    Decryptor.reset();
    RateLimiter.reset();
    Manager.reset();
    ManagerMonitor.reset();
    PeerMonitor.reset();
    State.reset();
    Header.fill(0);
    Length = 0;
}

void PeerIO::SendMessageState::Initialise() noexcept {
    Buffer = Client::Buffer();
    Callback = nullptr;
    Connection.reset();
    State.reset();
    Length = 0;
    RateLimiter.reset();
    PeerMonitor.reset();
    ManagerMonitor.reset();
    // StartSend picks the gathered write whenever this list is not empty, so spans left over from
    // an earlier send would be sent in place of Buffer.
    Gathered.clear();
}

PeerIO::FrameCheck PeerIO::CheckFrameLength(uint32_t length, const IPeerTorrent* manager) {
    if (length <= static_cast<uint32_t>(MaxMessageLength)) {
        return FrameCheck::Accept;
    }
    std::shared_ptr<const Common::Torrent> torrent = manager != nullptr ? manager->Torrent() : nullptr;
    if (torrent) {
        // One bit per piece, rounded up to whole bytes, plus the id byte: 600,000 pieces need
        // 75,000 + 1 = 75,001 bytes, and 600,001 pieces need 75,002. The size is only compared
        // here for frames above MaxMessageLength; a shorter bitfield has already been accepted
        // above.
        const uint64_t pieces = static_cast<uint64_t>(std::max(0, torrent->Pieces().Count()));
        return length == (pieces + 7) / 8 + 1 ? FrameCheck::BitfieldOnly : FrameCheck::Refuse;
    }
    // Without metadata there is no exact size to compare with, so only the upper bound applies:
    // 1,048,576 bitfield bytes and the id.
    return length <= static_cast<uint32_t>(MaxUnknownBitfieldLength) + 1 ? FrameCheck::BitfieldOnly
                                                                         : FrameCheck::Refuse;
}

void PeerIO::EnqueueSendMessage(std::shared_ptr<IConnection> connection,
                                std::shared_ptr<Encryption::IEncryption> encryptor,
                                const PeerMessage& message, std::shared_ptr<IRateLimiter> rateLimiter,
                                std::shared_ptr<ConnectionMonitor> peerMonitor,
                                std::shared_ptr<ConnectionMonitor> managerMonitor, AsyncIOCallback callback,
                                std::any state) {
    if (!connection) {
        throw ArgumentNullException("connection");
    }
    if (!encryptor) {
        throw ArgumentNullException("encryptor");
    }
    if (!callback) {
        throw ArgumentNullException("callback");
    }
    const int32_t length = message.ByteLength();
    if (length < 0) {
        throw ArgumentOutOfRangeException("message", "A message cannot have a negative length");
    }
    if (length == 0) {
        Detail::InvokeIOCallback(callback, true, 0, state, connection.get());
        return;
    }
    // Encoded and encrypted here, so that a failure reaches the caller with nothing queued.
    SendMessageState* record = connection->IO().AcquireSendMessage();
    try {
        // Only plain text leaves the bytes as they are, so only then can blocks be sent straight
        // from the message. Any other encryptor works in place and needs a copy of its own, as
        // otherwise it would overwrite the message's data.
        const bool plain = dynamic_cast<const Encryption::PlainTextEncryption*>(encryptor.get()) != nullptr;
        // EncodeGathered returns false for a message without blocks, which then takes the copying
        // path even in plain text.
        if (!plain || !EncodeGathered(message, length, *record)) {
            record->Buffer = BufferManager::Shared().GetBuffer(length);
            message.Encode(record->Buffer.Span(), 0);
            encryptor->Encrypt(record->Buffer.Span(), 0, length);
        }
    } catch (...) {
        // The callback has not been moved into the record yet, so the exception is the caller's
        // only report of this failure.
        connection->IO().ReleaseSendMessage(record);
        throw;
    }
    // The record is filled in completely before it is offered to the queue: once it waits there,
    // the completion of another send may start it on a different thread.
    record->Callback = std::move(callback);
    record->Connection = connection;
    record->State = std::move(state);
    record->Length = length;
    record->RateLimiter = std::move(rateLimiter);
    record->PeerMonitor = std::move(peerMonitor);
    record->ManagerMonitor = std::move(managerMonitor);
    // True means nothing else is on the wire and this call has to start the send. Otherwise the
    // record waits until EndSend gets it from NextSend.
    if (connection->IO().BeginOrQueueSend(record)) {
        StartSend(record, true);
    }
}

// Lays a message out as a list of spans: encoded headers and small messages from the record's
// buffer, blocks from the messages themselves. Take a 16,384-byte piece followed by a 9-byte
// message: length is 13 + 16,384 + 9 = 16,406, the buffer takes 22 bytes, and the list becomes 13,
// 16,384 and 9 bytes. Returning false leaves the record untouched, so the caller can still encode
// it the ordinary way.
bool PeerIO::EncodeGathered(const PeerMessage& message, int32_t length, SendMessageState& record) {
    using Messages::Standard::PieceMessage;
    const auto* bundle = dynamic_cast<const Messages::MessageBundle*>(&message);
    std::vector<const PeerMessage*> parts;
    if (bundle != nullptr) {
        for (const auto& inner : bundle->Messages()) {
            parts.push_back(inner.get());
        }
    } else {
        parts.push_back(&message);
    }
    int64_t blocks = 0;
    // The block bytes are added up first, as the buffer has to be taken at its final size: the
    // spans below point into it, so it cannot be replaced while the list is built.
    for (const PeerMessage* part : parts) {
        if (const auto* piece = dynamic_cast<const PieceMessage*>(part)) {
            blocks += piece->RequestLength();
        }
    }
    // With no block there is nothing to gain from gathering. The second test keeps the buffer size
    // below, length - blocks, above zero.
    if (blocks == 0 || blocks >= length) {
        return false;
    }
    record.Buffer = BufferManager::Shared().GetBuffer(static_cast<int32_t>(length - blocks));
    const std::span<uint8_t> headers = record.Buffer.Span();
    size_t at = 0;
    size_t pending = 0;  // where the encoded bytes not yet in the list start
    for (const PeerMessage* part : parts) {
        const auto* piece = dynamic_cast<const PieceMessage*>(part);
        // Other messages are only encoded here. Their bytes stay pending and join the next header
        // in one span, which keeps the list short.
        if (piece == nullptr) {
            at += static_cast<size_t>(part->Encode(headers, at));
            continue;
        }
        const std::span<const uint8_t> block = piece->Block();
        at += static_cast<size_t>(piece->EncodeHeader(headers, at));
        // Closes the run of encoded bytes up to and including this header, so that the block
        // follows its own header in the stream.
        record.Gathered.emplace_back(headers.data() + pending, at - pending);
        if (!block.empty()) {
            record.Gathered.push_back(block);
        }
        pending = at;
    }
    // Messages after the last block have no header to carry them along, so they get a closing span
    // of their own.
    if (at > pending) {
        record.Gathered.emplace_back(headers.data() + pending, at - pending);
    }
    // In the example above at ends at 22, and 22 + 16,384 matches 16,406. A mismatch would shift
    // every later frame boundary for the peer, so it is thrown while nothing is queued.
    if (static_cast<int64_t>(at) + blocks != length) {
        throw MessageException("Message encoded incorrectly. Incorrect number of bytes written");
    }
    return true;
}

void PeerIO::StartSend(SendMessageState* record, bool rethrow) {
    try {
        // The record itself holds the caller's state, so the std::any that NetworkIO passes is
        // ignored.
        auto done = [record](bool succeeded, int32_t count, const std::any&) {
            EndSend(record, succeeded, count);
        };
        if (!record->Gathered.empty()) {
            NetworkIO::EnqueueSendGathered(record->Connection, std::move(record->Gathered),
                                           std::move(record->RateLimiter), std::move(record->PeerMonitor),
                                           std::move(record->ManagerMonitor), std::move(done));
        } else {
            NetworkIO::EnqueueSend(record->Connection, record->Buffer.Span(), 0, record->Length,
                                   std::move(record->RateLimiter), std::move(record->PeerMonitor),
                                   std::move(record->ManagerMonitor), std::move(done));
        }
    } catch (...) {
        // Nothing of it reached the wire: the sends behind it fail with it.
        std::shared_ptr<IConnection> owner = record->Connection;
        // The owner pointer above keeps the connection alive, since the record gives up its own
        // reference in the steps below.
        std::vector<SendMessageState*> failed;
        // Passing false collects the waiting sends instead of starting one. With a stream cipher
        // they were encrypted to follow this one, and the peer could not read them with a gap in
        // front.
        owner->IO().NextSend(false, failed);
        // The caller's first send reports by exception alone, so its record is released without
        // running the callback. A send started from EndSend has no caller to throw to and reports
        // through FailSend.
        if (rethrow) {
            owner->IO().ReleaseSendMessage(record);
        } else {
            log.Write("a send could not start: {}", Describe(std::current_exception()));
            FailSend(record);
        }
        // These come after the record's own failure, so that callbacks keep the order of the
        // sends.
        for (SendMessageState* waiting : failed) {
            FailSend(waiting);
        }
        if (rethrow) {
            throw;
        }
    }
}

void PeerIO::FailSend(SendMessageState* record) noexcept {
    // The three fields are moved out before the release, as the record may not be read after it.
    // The local connection pointer also keeps the connection alive through the callback.
    std::shared_ptr<IConnection> connection = std::move(record->Connection);
    AsyncIOCallback callback = std::move(record->Callback);
    std::any state = std::move(record->State);
    connection->IO().ReleaseSendMessage(record);
    Detail::InvokeIOCallback(callback, false, 0, state, connection.get());
}

void PeerIO::EndSend(SendMessageState* record, bool succeeded, int32_t count) {
    std::shared_ptr<IConnection> connection = std::move(record->Connection);
    AsyncIOCallback callback = std::move(record->Callback);
    std::any state = std::move(record->State);
    connection->IO().ReleaseSendMessage(record);  // gives the buffer back too
    // The callback first, so that callbacks keep the order of the sends; a send it asks for
    // queues behind those already waiting.
    Detail::InvokeIOCallback(callback, succeeded, succeeded ? count : 0, state, connection.get());
    std::vector<SendMessageState*> failed;
    // Asking for the next send ends this one's turn. As the callback has already run, a send it
    // made found this one still in progress and queued up behind the others.
    SendMessageState* next = connection->IO().NextSend(succeeded, failed);
    for (SendMessageState* waiting : failed) {
        FailSend(waiting);
    }
    if (next != nullptr) {
        // No caller is waiting for this send, so a failure to start goes to its callback instead
        // of being thrown out of a completion handler.
        StartSend(next, false);
    }
}

void PeerIO::EnqueueReceiveHandshake(std::shared_ptr<IConnection> connection,
                                     std::shared_ptr<Encryption::IEncryption> decryptor,
                                     AsyncMessageReceivedCallback callback, std::any state) {
    if (!connection) {
        throw ArgumentNullException("connection");
    }
    if (!decryptor) {
        throw ArgumentNullException("decryptor");
    }
    if (!callback) {
        throw ArgumentNullException("callback");
    }
    ReceiveMessageState* record = connection->IO().AcquireReceiveMessage();
    record->Buffer = BufferManager::Shared().GetBuffer(Messages::Standard::HandshakeMessage::HandshakeLength);
    record->Callback = std::move(callback);
    // Copied, not moved: the record needs its own reference, and the parameter is still passed on
    // to NetworkIO below.
    record->Connection = connection;
    record->Decryptor = std::move(decryptor);
    record->State = std::move(state);
    NetworkIO::EnqueueReceive(std::move(connection), record->Buffer.Span(), 0,
                              Messages::Standard::HandshakeMessage::HandshakeLength, nullptr, nullptr,
                              nullptr, [record](bool succeeded, int32_t transferred, const std::any&) {
                                  HandshakeReceived(record, succeeded, transferred);
                              });
}

void PeerIO::HandshakeReceived(ReceiveMessageState* record, bool succeeded, int32_t transferred) {
    if (!succeeded) {
        FinishReceive(record, nullptr);
        return;
    }
    std::shared_ptr<PeerMessage> message;
    try {
        record->Decryptor->Decrypt(record->Buffer.Span(), 0, transferred);
        auto handshake =
            std::make_shared<Messages::Standard::HandshakeMessage>(EngineFeatures::SupportsFastPeer);
        handshake->Decode(record->Buffer.Span(), 0, static_cast<size_t>(transferred));
        message = std::move(handshake);
    } catch (...) {
        // The error stops here and message stays null, which FinishReceive turns into a failed
        // callback.
        log.Write("a handshake could not be read: {}", Describe(std::current_exception()));
    }
    // Reached even when decoding failed, because the peer's bytes did arrive. A failed transfer
    // returns earlier and does not count as an arrival.
    record->Connection->IO().HandshakeArrived();
    FinishReceive(record, std::move(message));
}

void PeerIO::EnqueueReceiveMessage(std::shared_ptr<IConnection> connection,
                                   std::shared_ptr<Encryption::IEncryption> decryptor,
                                   std::shared_ptr<IRateLimiter> rateLimiter,
                                   std::shared_ptr<ConnectionMonitor> monitor,
                                   std::shared_ptr<IPeerTorrent> manager,
                                   std::shared_ptr<ConnectionMonitor> managerMonitor,
                                   AsyncMessageReceivedCallback callback, std::any state) {
    if (!connection) {
        throw ArgumentNullException("connection");
    }
    if (!decryptor) {
        throw ArgumentNullException("decryptor");
    }
    if (!callback) {
        throw ArgumentNullException("callback");
    }
    // Steady reception only starts once both handshakes are through.
    connection->IO().HandshakeArrived();
    ReceiveMessageState* record = connection->IO().AcquireReceiveMessage();
    record->Callback = std::move(callback);
    record->Connection = connection;
    record->Decryptor = std::move(decryptor);
    record->RateLimiter = std::move(rateLimiter);
    record->Manager = std::move(manager);
    record->ManagerMonitor = std::move(managerMonitor);
    record->PeerMonitor = std::move(monitor);
    record->State = std::move(state);
    // Only the 4 length bytes are asked for, into the record's own Header, so no body buffer is
    // held while a peer is silent.
    NetworkIO::EnqueueReceive(
        std::move(connection), record->Header, 0, 4, record->RateLimiter, record->PeerMonitor,
        record->ManagerMonitor,
        [record](bool succeeded, int32_t, const std::any&) { LengthReceived(record, succeeded); });
}

void PeerIO::LengthReceived(ReceiveMessageState* record, bool succeeded) {
    if (!succeeded) {
        FinishReceive(record, nullptr);
        return;
    }
    FrameCheck check = FrameCheck::Refuse;
    try {
        // Decrypted in place, so that ReceiveBody can later copy the clear length from Header into
        // the frame.
        record->Decryptor->Decrypt(record->Header, 0, 4);
        record->Length = ReadLength(record->Header.data());
        check = CheckFrameLength(record->Length, record->Manager.get());
    } catch (...) {
        log.Write("a message length could not be read: {}", Describe(std::current_exception()));
        FinishReceive(record, nullptr);
        return;
    }
    // A length of 0 also passes the check as Accept, so it has to be caught here: there is no body
    // to receive.
    if (record->Length == 0) {
        FinishReceive(record, std::make_shared<Messages::Standard::KeepAliveMessage>());
        return;
    }
    switch (check) {
        case FrameCheck::Accept:
            ReceiveBody(record, 0);
            return;
        case FrameCheck::BitfieldOnly:
            // The id decides, before a buffer of that size is taken.
            NetworkIO::EnqueueReceive(
                record->Connection, record->Header, 4, 1, record->RateLimiter, record->PeerMonitor,
                record->ManagerMonitor,
                [record](bool received, int32_t, const std::any&) { IdReceived(record, received); });
            return;
        case FrameCheck::Refuse:
            log.Write("refusing a frame of {} bytes from {}", record->Length,
                      record->Connection->EndPoint().ToString());
            FinishReceive(record, nullptr);
            return;
    }
}

void PeerIO::IdReceived(ReceiveMessageState* record, bool succeeded) {
    if (!succeeded) {
        FinishReceive(record, nullptr);
        return;
    }
    try {
        // Just the fifth byte: the 4 before it are already in the clear, and decrypting them again
        // would spoil them and put a stream cipher out of step.
        record->Decryptor->Decrypt(record->Header, 4, 1);
    } catch (...) {
        log.Write("a message id could not be read: {}", Describe(std::current_exception()));
        FinishReceive(record, nullptr);
        return;
    }
    if (record->Header[4] != BitfieldId) {
        log.Write("refusing a frame of {} bytes with id {}", record->Length, record->Header[4]);
        FinishReceive(record, nullptr);
        return;
    }
    // The 1 says that the id is already in Header, so that the body receive starts after it.
    ReceiveBody(record, 1);
}

void PeerIO::ReceiveBody(ReceiveMessageState* record, int32_t received) {
    // received: body bytes already in Header (the id of a long frame).
    const int32_t frame = static_cast<int32_t>(record->Length) + 4;
    try {
        record->Buffer = BufferManager::Shared().GetBuffer(frame);
    } catch (...) {
        log.Write("no buffer for a message: {}", Describe(std::current_exception()));
        FinishReceive(record, nullptr);
        return;
    }
    std::memcpy(record->Buffer.Data(), record->Header.data(), static_cast<size_t>(4 + received));
    const int32_t offset = 4 + received;
    NetworkIO::EnqueueReceive(record->Connection, record->Buffer.Span(), offset, frame - offset,
                              record->RateLimiter, record->PeerMonitor, record->ManagerMonitor,
                              [record, offset](bool succeeded, int32_t, const std::any&) {
                                  BodyReceived(record, succeeded, offset);
                              });
}

void PeerIO::BodyReceived(ReceiveMessageState* record, bool succeeded, int32_t offset) {
    if (!succeeded) {
        FinishReceive(record, nullptr);
        return;
    }
    std::shared_ptr<PeerMessage> message;
    const int32_t frame = static_cast<int32_t>(record->Length) + 4;
    try {
        // Starts at the same offset as the receive, since the bytes before it were decrypted in
        // Header. Decoding then covers the whole frame from byte 0, length field included.
        record->Decryptor->Decrypt(record->Buffer.Span(), offset, frame - offset);
        message = PeerMessage::DecodeMessage(record->Buffer.Span(), 0, static_cast<size_t>(frame),
                                             record->Manager.get());
    } catch (...) {
        log.Write("a message from {} could not be decoded: {}", record->Connection->EndPoint().ToString(),
                  Describe(std::current_exception()));
        // Makes sure that a frame which failed to decode is delivered as a failure and not as a
        // message.
        message = nullptr;
    }
    FinishReceive(record, std::move(message));
}

// The common end of a receive: a null message stands for failure, so callers pass no separate
// flag. What the callback needs is moved out first, because the record is given up before it runs.
void PeerIO::FinishReceive(ReceiveMessageState* record, std::shared_ptr<PeerMessage> message) {
    std::shared_ptr<IConnection> connection = std::move(record->Connection);
    AsyncMessageReceivedCallback callback = std::move(record->Callback);
    std::any state = std::move(record->State);
    // The buffer goes back with the record, before the callback: the callback may start the next
    // receive on this connection.
    connection->IO().ReleaseReceiveMessage(record);
    // Worked out before the call, as the message is moved away in the same argument list.
    const bool succeeded = message != nullptr;
    try {
        callback(succeeded, std::move(message), state);
    } catch (...) {
        log.Write("a message callback failed: {}", Describe(std::current_exception()));
        try {
            // A callback that threw may not have asked for the next message, so the connection is
            // closed instead of being left open with nobody reading. A failure to close is
            // swallowed, to keep it out of the completion handler.
            connection->Dispose();
        } catch (...) {
        }
    }
}

}  // namespace Zelvano::Client::Connections
