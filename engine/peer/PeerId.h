#pragma once

// The state of one live connection to one peer of one torrent: its peer record, the transport and
// its encryption, the choke and interest flags, the peer's bit field, request counters, the
// fast-extension piece sets, the extensions the peer announced, traffic counters, time stamps and
// the queue of messages waiting to be sent.
//
// Everything here is touched on the engine loop, except the traffic counters of Monitor (which
// lock themselves) and SendMessage and CloseConnection, which hand their work to the loop and wait.
// Held by shared_ptr: pending completions keep the record alive.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/ConnectionMonitor.h"
#include "engine/core/peers/Peer.h"
#include "engine/metainfo/BitField.h"
#include "engine/metainfo/Software.h"
#include "engine/metainfo/ZelvanoCollection.h"
#include "engine/peer/messages/ExtensionMessage.h"
#include "platform/core/Clock.h"

namespace Zelvano::Client::Encryption {
class IEncryption;
}

namespace Zelvano::Client::Messages {
class PeerMessage;
namespace Standard {
class PieceMessage;
}
}  // namespace Zelvano::Client::Messages

namespace Zelvano::Client {

class IPeerConnection;
class IPeerTorrent;
class PeerExchangeManager;

class PeerId : public std::enable_shared_from_this<PeerId> {
public:
    using Clock = Rivulo::Platform::IClock;
    using TimePoint = Clock::TimePoint;
    using MessagePtr = std::shared_ptr<Messages::PeerMessage>;
    using PieceMessagePtr = std::shared_ptr<Messages::Standard::PieceMessage>;
    // What to call when the current send completes.
    using MessagingCallback = std::function<void(PeerId&)>;

    // ArgumentNullException ("peer") when the record is absent. The manager may be absent: an
    // incoming connection names its torrent only with its handshake. The clock gives the time
    // stamps' "now" and measures the monitor's periods.
    PeerId(std::shared_ptr<Client::Peer> peer, IPeerTorrent* manager,
           const Clock& clock = Rivulo::Platform::SystemClock::Instance());

    PeerId(const PeerId&) = delete;
    PeerId& operator=(const PeerId&) = delete;

    // Choke review state.
    const std::optional<TimePoint>& LastUnchoked() const noexcept { return lastUnchoked_; }
    void SetLastUnchoked(std::optional<TimePoint> value) noexcept { lastUnchoked_ = value; }
    int64_t BytesDownloadedAtLastReview() const noexcept { return bytesDownloadedAtLastReview_; }
    void SetBytesDownloadedAtLastReview(int64_t value) noexcept { bytesDownloadedAtLastReview_ = value; }
    int64_t BytesUploadedAtLastReview() const noexcept { return bytesUploadedAtLastReview_; }
    void SetBytesUploadedAtLastReview(int64_t value) noexcept { bytesUploadedAtLastReview_ = value; }
    double LastReviewDownloadRate() const noexcept { return lastReviewDownloadRate_; }
    void SetLastReviewDownloadRate(double value) noexcept { lastReviewDownloadRate_ = value; }
    double LastReviewUploadRate() const noexcept { return lastReviewUploadRate_; }
    void SetLastReviewUploadRate(double value) noexcept { lastReviewUploadRate_ = value; }
    bool FirstReviewPeriod() const noexcept { return firstReviewPeriod_; }
    void SetFirstReviewPeriod(bool value) noexcept { firstReviewPeriod_ = value; }
    TimePoint LastBlockReceived() const noexcept { return lastBlockReceived_; }
    void SetLastBlockReceived(TimePoint value) noexcept { lastBlockReceived_ = value; }

    // Piece messages answering the peer's requests, waiting to move into the send queue.
    std::vector<PieceMessagePtr> PieceReads;
    // Piece messages taken from the send queue whose blocks are being read from disk, in the
    // peer's request order. The connection manager sends each one once its read is done, and
    // only while it is still here: a cancel takes it out.
    std::deque<PieceMessagePtr> ReadsInFlight;

    // Pieces the client lets the peer request while choked.
    std::vector<int32_t>& AmAllowedFastPieces() noexcept { return amAllowedFastPieces_; }
    const std::vector<int32_t>& AmAllowedFastPieces() const noexcept { return amAllowedFastPieces_; }
    void SetAmAllowedFastPieces(std::vector<int32_t> value) { amAllowedFastPieces_ = std::move(value); }
    bool AmChoking() const noexcept { return amChoking_; }
    void SetAmChoking(bool value) noexcept { amChoking_ = value; }
    bool AmInterested() const noexcept { return amInterested_; }
    void SetAmInterested(bool value) noexcept { amInterested_ = value; }
    int32_t AmRequestingPiecesCount() const noexcept { return amRequestingPiecesCount_; }
    void SetAmRequestingPiecesCount(int32_t value) noexcept { amRequestingPiecesCount_ = value; }

    // The pieces the peer has: created all false, of the torrent's piece count, on first use once
    // the metadata is known; absent while it is not.
    const std::shared_ptr<Common::BitField>& BitField();
    void SetBitField(std::shared_ptr<Common::BitField> value) noexcept { bitField_ = std::move(value); }

    const Common::Software& ClientApp() const noexcept { return clientApp_; }
    void SetClientApp(Common::Software value) { clientApp_ = std::move(value); }
    // Absent once the connection is cleaned up.
    const std::shared_ptr<IPeerConnection>& Connection() const noexcept { return connection_; }
    void SetConnection(std::shared_ptr<IPeerConnection> value) noexcept { connection_ = std::move(value); }
    const MessagePtr& CurrentlySendingMessage() const noexcept { return currentlySendingMessage_; }
    void SetCurrentlySendingMessage(MessagePtr value) noexcept { currentlySendingMessage_ = std::move(value); }
    const std::shared_ptr<Encryption::IEncryption>& Decryptor() const noexcept { return decryptor_; }
    void SetDecryptor(std::shared_ptr<Encryption::IEncryption> value) noexcept { decryptor_ = std::move(value); }
    const std::shared_ptr<Encryption::IEncryption>& Encryptor() const noexcept { return encryptor_; }
    void SetEncryptor(std::shared_ptr<Encryption::IEncryption> value) noexcept { encryptor_ = std::move(value); }

    // Pieces the peer lets the client request while choked.
    std::vector<int32_t>& IsAllowedFastPieces() noexcept { return isAllowedFastPieces_; }
    const std::vector<int32_t>& IsAllowedFastPieces() const noexcept { return isAllowedFastPieces_; }
    void SetIsAllowedFastPieces(std::vector<int32_t> value) { isAllowedFastPieces_ = std::move(value); }
    bool IsChoking() const noexcept { return isChoking_; }
    void SetIsChoking(bool value) noexcept { isChoking_ = value; }
    bool IsInterested() const noexcept { return isInterested_; }
    void SetIsInterested(bool value) noexcept { isInterested_ = value; }
    int32_t IsRequestingPiecesCount() const noexcept { return isRequestingPiecesCount_; }
    void SetIsRequestingPiecesCount(int32_t value) noexcept { isRequestingPiecesCount_ = value; }

    TimePoint LastMessageReceived() const noexcept { return lastMessageReceived_; }
    void SetLastMessageReceived(TimePoint value) noexcept { lastMessageReceived_ = value; }
    TimePoint LastMessageSent() const noexcept { return lastMessageSent_; }
    void SetLastMessageSent(TimePoint value) noexcept { lastMessageSent_ = value; }
    TimePoint WhenConnected() const noexcept { return whenConnected_; }
    void SetWhenConnected(TimePoint value) noexcept { whenConnected_ = value; }

    // What the peer announced in its extended handshake.
    const Messages::Libtorrent::ExtensionSupports& ExtensionSupports() const noexcept { return extensionSupports_; }
    void SetExtensionSupports(Messages::Libtorrent::ExtensionSupports value) {
        extensionSupports_ = std::move(value);
    }
    int32_t MaxPendingRequests() const noexcept { return maxPendingRequests_; }
    void SetMaxPendingRequests(int32_t value) noexcept { maxPendingRequests_ = value; }
    int32_t MaxSupportedPendingRequests() const noexcept { return maxSupportedPendingRequests_; }
    void SetMaxSupportedPendingRequests(int32_t value) noexcept { maxSupportedPendingRequests_ = value; }
    const MessagingCallback& MessageSentCallback() const noexcept { return messageSentCallback_; }
    void SetMessageSentCallback(MessagingCallback value) { messageSentCallback_ = std::move(value); }
    Client::ConnectionMonitor& Monitor() noexcept { return monitor_; }
    const Client::ConnectionMonitor& Monitor() const noexcept { return monitor_; }
    // Never absent.
    const std::shared_ptr<Client::Peer>& Peer() const noexcept { return peer_; }
    // ArgumentNullException ("value") when absent.
    void SetPeer(std::shared_ptr<Client::Peer> value);
    const std::shared_ptr<Client::PeerExchangeManager>& PeerExchangeManager() const noexcept { return pexManager_; }
    void SetPeerExchangeManager(std::shared_ptr<Client::PeerExchangeManager> value) noexcept {
        pexManager_ = std::move(value);
    }
    int32_t PiecesSent() const noexcept { return piecesSent_; }
    void SetPiecesSent(int32_t value) noexcept { piecesSent_ = value; }
    int32_t PiecesReceived() const noexcept { return piecesReceived_; }
    void SetPiecesReceived(int32_t value) noexcept { piecesReceived_ = value; }
    uint16_t Port() const noexcept { return port_; }
    void SetPort(uint16_t value) noexcept { port_ = value; }
    // True while the send queue is being worked on or held.
    bool ProcessingQueue() const noexcept { return processingQueue_; }
    void SetProcessingQueue(bool value) noexcept { processingQueue_ = value; }
    int32_t QueueLength() const noexcept { return sendQueue_.Count(); }

    // The bytes of outgoing messages one peer's requests may make us hold: what waits in the send
    // queue plus what the connection manager has taken from it and not yet written out. Answers
    // that would pass it are refused (TryEnqueueAnswer); a peer whose queue has been full for
    // QueueFullTimeout is closed. Only a drain below half the bound ends a full spell, so a peer
    // that reads a trickle stays full.
    static constexpr int64_t MaxQueuedBytes = int64_t{8} << 20;
    static constexpr std::chrono::seconds QueueFullTimeout{30};
    int64_t QueuedBytes() const noexcept { return queueBytes_ + pipelineBytes_; }
    // Set by the connection manager: bytes taken from the queue and not yet on the wire.
    void SetPipelineBytes(int64_t value) noexcept;
    // When the current full spell began (none when the queue is not full).
    std::optional<TimePoint> QueueFullSince() const noexcept { return queueFullSince_; }
    // Enqueues an answer to the peer when it fits within MaxQueuedBytes; else the queue is marked
    // full (from now, unless it already is) and false is returned.
    bool TryEnqueueAnswer(MessagePtr message);
    // Whether `bytes` more fit within MaxQueuedBytes; when not, the queue is marked full as above.
    bool HasRoomFor(int64_t bytes);
    // Our own messages that may wait (a hand-over's Haves): they enter the send queue, in order,
    // while it holds less than half of MaxQueuedBytes (so they never mark it full), and the rest
    // waits here until FeedBacklog finds room. Starts the queue like Enqueue.
    void EnqueueBacklog(std::vector<MessagePtr> messages);
    // Moves what fits of the backlog into the send queue without starting it; the connection
    // manager calls it as a send completes, before it takes from the queue again.
    void FeedBacklog();
    size_t BacklogLength() const noexcept { return backlog_.size(); }
    // Pieces the peer suggested.
    std::vector<int32_t>& SuggestedPieces() noexcept { return suggestedPieces_; }
    const std::vector<int32_t>& SuggestedPieces() const noexcept { return suggestedPieces_; }
    bool SupportsFastPeer() const noexcept { return supportsFastPeer_; }
    void SetSupportsFastPeer(bool value) noexcept { supportsFastPeer_ = value; }
    bool SupportsLTMessages() const noexcept { return supportsLTMessages_; }
    void SetSupportsLTMessages(bool value) noexcept { supportsLTMessages_ = value; }
    IPeerTorrent* TorrentManager() const noexcept { return torrentManager_; }
    // Stores the manager; once it knows the metadata, the bit field becomes a new all-false field
    // of its piece count (replacing any earlier one).
    void SetTorrentManager(IPeerTorrent* manager);
    int32_t HaveMessagesReceived() const noexcept { return haveMessagesReceived_; }
    void SetHaveMessagesReceived(int32_t value) noexcept { haveMessagesReceived_ = value; }
    // Requests of the peer that failed the modes' checks (a peer that keeps sending them is dropped).
    int32_t InvalidRequests() const noexcept { return invalidRequests_; }
    void SetInvalidRequests(int32_t value) noexcept { invalidRequests_ = value; }

    // The connection's remote address bytes (empty without a connection).
    std::vector<uint8_t> AddressBytes() const;
    int32_t HashFails() const noexcept { return peer_->TotalHashFails(); }
    bool IsConnected() const noexcept { return connection_ != nullptr; }
    // The bit field is full, or the peer record says so.
    bool IsSeeder() const noexcept;
    const std::vector<uint8_t>& PeerID() const noexcept { return peer_->PeerId(); }
    const Client::Uri& Uri() const noexcept { return peer_->ConnectionUri(); }

    // Appends to the send queue and, unless the queue is already being worked on, starts sending
    // it (the torrent's ProcessQueue). Without a torrent the message waits. ArgumentNullException
    // ("message") when absent.
    void Enqueue(MessagePtr message);
    // Inserts at index (0 = the head) without starting the queue; as Enqueue when the queue is
    // empty or index is at or past its end. ArgumentOutOfRangeException ("index") below 0.
    void EnqueueAt(MessagePtr message, int32_t index);
    // The head of the send queue; InvalidOperationException when the queue is empty.
    MessagePtr Dequeue();
    // Moves every waiting piece message, in order, into the send queue.
    void TryProcessAsyncReads();

    // From any thread: runs Enqueue on the engine loop and waits for it; nothing happens once the
    // connection is gone. ArgumentNullException ("message") when absent; InvalidOperationException
    // when the peer has no torrent (so no loop) yet. The queued work holds the record (when it is
    // owned by a shared pointer), so it cannot go while the loop still has to run it.
    void SendMessage(MessagePtr message);
    // From any thread: disposes the connection on the engine loop and waits (without a torrent, at
    // once). The connection manager then cleans the peer up.
    void CloseConnection();

    // Their peer records are the same peer.
    bool Equals(const PeerId& other) const noexcept { return peer_->Equals(*other.peer_); }
    // The peer record's hash, so that it agrees with Equals.
    size_t GetHashCode() const noexcept { return peer_->GetHashCode(); }
    const std::string& ToString() const noexcept { return peer_->ToString(); }
    friend bool operator==(const PeerId& a, const PeerId& b) noexcept { return a.Equals(b); }

private:
    std::optional<TimePoint> lastUnchoked_;
    int64_t bytesDownloadedAtLastReview_ = 0;
    int64_t bytesUploadedAtLastReview_ = 0;
    double lastReviewDownloadRate_ = 0;
    double lastReviewUploadRate_ = 0;
    bool firstReviewPeriod_ = false;
    TimePoint lastBlockReceived_;
    std::vector<int32_t> amAllowedFastPieces_;
    bool amChoking_ = true;
    bool amInterested_ = false;
    int32_t amRequestingPiecesCount_ = 0;
    std::shared_ptr<Common::BitField> bitField_;
    Common::Software clientApp_;
    std::shared_ptr<IPeerConnection> connection_;
    MessagePtr currentlySendingMessage_;
    std::shared_ptr<Encryption::IEncryption> decryptor_;
    std::shared_ptr<Encryption::IEncryption> encryptor_;
    std::vector<int32_t> isAllowedFastPieces_;
    bool isChoking_ = true;
    bool isInterested_ = false;
    int32_t isRequestingPiecesCount_ = 0;
    TimePoint lastMessageReceived_;
    TimePoint lastMessageSent_;
    TimePoint whenConnected_{};
    Messages::Libtorrent::ExtensionSupports extensionSupports_;
    int32_t maxPendingRequests_ = 2;
    int32_t maxSupportedPendingRequests_ = 50;
    MessagingCallback messageSentCallback_;
    Client::ConnectionMonitor monitor_{12};
    std::shared_ptr<Client::Peer> peer_;
    std::shared_ptr<Client::PeerExchangeManager> pexManager_;
    int32_t piecesSent_ = 0;
    int32_t piecesReceived_ = 0;
    uint16_t port_ = 0;
    bool processingQueue_ = false;
    Common::ZelvanoCollection<MessagePtr> sendQueue_;
    std::deque<MessagePtr> backlog_;
    void QueueBytesChanged() noexcept;
    const Clock* clock_;
    int64_t queueBytes_ = 0;     // of the messages in sendQueue_
    int64_t pipelineBytes_ = 0;  // taken out by the connection manager, not yet written
    std::optional<TimePoint> queueFullSince_;
    std::vector<int32_t> suggestedPieces_;
    bool supportsFastPeer_ = false;
    bool supportsLTMessages_ = false;
    IPeerTorrent* torrentManager_ = nullptr;
    int32_t haveMessagesReceived_ = 0;
    int32_t invalidRequests_ = 0;
};

}  // namespace Zelvano::Client
