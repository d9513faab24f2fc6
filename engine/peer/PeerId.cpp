/*
 * Keeps one peer connection's outgoing messages and the byte totals that bound them. Messages
 * enter sendQueue_ directly or in portions from backlog_, and processingQueue_ keeps a second
 * ProcessQueue pass from starting while one is under way; it is set here and cleared through
 * SetProcessingQueue. Dequeue and SetPipelineBytes recheck the totals, which is how a full spell
 * ends. SendMessage and CloseConnection reach this state through the manager's QueueWait.
 */
#include "engine/peer/PeerId.h"

#include <algorithm>

#include <span>

#include "engine/core/peers/IPeerConnection.h"
#include "engine/peer/IPeerTorrent.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/metainfo/Torrent.h"
#include "engine/peer/messages/StandardMessages.h"

namespace Zelvano::Client {

namespace {

// Lets the null check run inside the constructor's initializer list, before peer_ is stored.
std::shared_ptr<Client::Peer> Required(std::shared_ptr<Client::Peer> peer, const char* name) {
    if (!peer) {
        throw ArgumentNullException(name);
    }
    return peer;
}

}  // namespace

// Members initialize in declaration order, so lastBlockReceived_ is set before the two stamps
// copied from it, and all three share one clock reading.
PeerId::PeerId(std::shared_ptr<Client::Peer> peer, IPeerTorrent* manager, const Clock& clock)
    : lastBlockReceived_(clock.Now()),
      clientApp_(std::span<const uint8_t>()),
      lastMessageReceived_(lastBlockReceived_),
      lastMessageSent_(lastBlockReceived_),
      // The monitor only reads the clock.
      monitor_(12, const_cast<Clock&>(clock)),
      peer_(Required(std::move(peer), "peer")),
      clock_(&clock) {
    SetTorrentManager(manager);
}

const std::shared_ptr<Common::BitField>& PeerId::BitField() {
    // Covers metainfo that became known after SetTorrentManager ran.
    if (!bitField_ && torrentManager_ != nullptr) {
        if (auto torrent = torrentManager_->Torrent()) {
            bitField_ = std::make_shared<Common::BitField>(torrent->Pieces().Count());
        }
    }
    return bitField_;
}

void PeerId::SetPeer(std::shared_ptr<Client::Peer> value) { peer_ = Required(std::move(value), "value"); }

void PeerId::SetTorrentManager(IPeerTorrent* manager) {
    // A null manager, or one without metainfo, leaves the earlier bit field in place.
    torrentManager_ = manager;
    if (manager != nullptr) {
        if (auto torrent = manager->Torrent()) {
            bitField_ = std::make_shared<Common::BitField>(torrent->Pieces().Count());
        }
    }
}

std::vector<uint8_t> PeerId::AddressBytes() const {
    return connection_ ? connection_->AddressBytes() : std::vector<uint8_t>();
}

bool PeerId::IsSeeder() const noexcept {
    // A field of length zero proves nothing, so it falls through to the peer record.
    if (bitField_ && bitField_->Length() > 0 && bitField_->AllTrue()) {
        return true;
    }
    return peer_->IsSeeder();
}

void PeerId::Enqueue(MessagePtr message) {
    if (!message) {
        throw ArgumentNullException("message");
    }
    // The length must be read before the message is moved into the queue.
    queueBytes_ += message->ByteLength();
    sendQueue_.Add(std::move(message));
    if (!processingQueue_ && torrentManager_ != nullptr) {
        // Set before the call, so that an Enqueue made from within ProcessQueue only appends.
        processingQueue_ = true;
        torrentManager_->ProcessQueue(*this);
    }
}

void PeerId::EnqueueAt(MessagePtr message, int32_t index) {
    if (!message) {
        throw ArgumentNullException("message");
    }
    if (index < 0) {
        throw ArgumentOutOfRangeException("index");
    }
    // With three messages queued, index 2 inserts before the last one, while index 3 appends
    // through Enqueue and may start the queue.
    if (sendQueue_.empty() || index >= sendQueue_.Count()) {
        Enqueue(std::move(message));
        return;
    }
    queueBytes_ += message->ByteLength();
    sendQueue_.Insert(static_cast<size_t>(index), std::move(message));
}

PeerId::MessagePtr PeerId::Dequeue() {
    if (sendQueue_.empty()) {
        throw InvalidOperationException("Queue empty.");
    }
    auto message = sendQueue_.Dequeue();
    // The length is asked for again here, so clamping at zero and resetting on empty keep any
    // difference from the length counted on entry from building up.
    queueBytes_ = sendQueue_.empty() ? 0 : std::max<int64_t>(0, queueBytes_ - message->ByteLength());
    QueueBytesChanged();
    return message;
}

void PeerId::SetPipelineBytes(int64_t value) noexcept {
    pipelineBytes_ = value;
    QueueBytesChanged();
}

void PeerId::QueueBytesChanged() noexcept {
    // Half the bound is 4194304 bytes: a spell continues at exactly that total and ends at
    // 4194303.
    if (queueFullSince_ && QueuedBytes() < MaxQueuedBytes / 2) {
        queueFullSince_.reset();
    }
}

bool PeerId::TryEnqueueAnswer(MessagePtr message) {
    if (!message) {
        throw ArgumentNullException("message");
    }
    if (!HasRoomFor(message->ByteLength())) {
        return false;
    }
    Enqueue(std::move(message));
    return true;
}

bool PeerId::HasRoomFor(int64_t bytes) {
    if (QueuedBytes() + bytes <= MaxQueuedBytes) {
        return true;
    }
    // Only the first refusal sets the time; later ones keep it, so the spell is measured from its
    // beginning.
    if (!queueFullSince_) {
        queueFullSince_ = clock_->Now();
    }
    return false;
}

void PeerId::EnqueueBacklog(std::vector<MessagePtr> messages) {
    for (auto& message : messages) {
        if (!message) {
            throw ArgumentNullException("message");
        }
        backlog_.push_back(std::move(message));
    }
    FeedBacklog();
    // FeedBacklog adds to the queue without starting it, and may add nothing while pipeline bytes
    // take up the room.
    if (!sendQueue_.empty() && !processingQueue_ && torrentManager_ != nullptr) {
        processingQueue_ = true;
        torrentManager_->ProcessQueue(*this);
    }
}

void PeerId::FeedBacklog() {
    // A front message that does not fit stops the loop, so smaller ones behind it cannot overtake.
    // With 3 MiB held, a 1 MiB message just fits; one byte more waits.
    while (!backlog_.empty()) {
        const int64_t bytes = backlog_.front()->ByteLength();
        // An empty queue always takes one, however large it is.
        if (QueuedBytes() != 0 && QueuedBytes() + bytes > MaxQueuedBytes / 2) {
            return;
        }
        queueBytes_ += bytes;
        sendQueue_.Add(std::move(backlog_.front()));
        backlog_.pop_front();
    }
}

void PeerId::TryProcessAsyncReads() {
    // Enqueue can run ProcessQueue at once, so the loop walks a local list that changes to
    // PieceReads cannot disturb.
    std::vector<PieceMessagePtr> reads = std::move(PieceReads);
    PieceReads.clear();
    for (auto& read : reads) {
        Enqueue(std::move(read));
    }
}

void PeerId::SendMessage(MessagePtr message) {
    if (!message) {
        throw ArgumentNullException("message");
    }
    IPeerTorrent* manager = torrentManager_;
    if (manager == nullptr) {
        throw InvalidOperationException("The peer has no torrent");
    }
    auto self = weak_from_this().lock();
    // Capturing the message by reference works because QueueWait returns only after the work has
    // run. The connection is checked inside the work, since it may go before the loop gets there.
    manager->QueueWait([this, self, &message] {
        if (connection_) {
            Enqueue(message);
        }
    });
}

void PeerId::CloseConnection() {
    IPeerTorrent* manager = torrentManager_;
    if (manager == nullptr) {
        if (auto connection = connection_) {
            connection->Dispose();
        }
        return;
    }
    auto self = weak_from_this().lock();
    manager->QueueWait([this, self] {
        // The local copy keeps the connection alive through Dispose even if connection_ is reset
        // meanwhile.
        if (auto connection = connection_) {
            connection->Dispose();
        }
    });
}

}  // namespace Zelvano::Client
