#pragma once

// A torrent's mode: the object whose class is the torrent's state. It decides what the torrent does
// with each message a peer sends, with each new peer and on each logic tick, whether it may
// connect, be hash-checked or take part in the queue. Modes are switched only through
// TorrentManager::SetMode and run on the engine loop. A mode is held by shared pointer: work that
// is still under way keeps the mode it started in.
//
// Peer messages. HandleMessage dispatches each message to its handler; a handler that refuses a
// message throws, and the connection manager ends the peer with the failure's text as the reason.
// Nothing a peer sends can move the torrent into its error state: handlers touch only the peer's
// own record, the pickers and the peer lists.
//
// The base tick (PreLogicTick, DownloadLogic or SeedingLogic, PostLogicTick) is what the
// downloading and seeding modes run.

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "engine/client/modes/IModeTorrent.h"
#include "engine/core/TorrentState.h"

namespace Zelvano::Client {

class Peer;
class PeerId;
class TorrentManager;

namespace Messages {
class MessageBundle;
class PeerMessage;
namespace Standard {
class BitfieldMessage;
class CancelMessage;
class ChokeMessage;
class HandshakeMessage;
class HaveMessage;
class InterestedMessage;
class KeepAliveMessage;
class NotInterestedMessage;
class PieceMessage;
class PortMessage;
class RequestMessage;
class UnchokeMessage;
}  // namespace Standard
namespace FastPeer {
class AllowedFastMessage;
class HaveAllMessage;
class HaveNoneMessage;
class RejectRequestMessage;
class SuggestPieceMessage;
}  // namespace FastPeer
namespace Libtorrent {
class ExtendedHandshakeMessage;
class ExtensionMessage;
class LTChat;
class LTMetadata;
class PeerExchangeMessage;
}  // namespace Libtorrent
}  // namespace Messages

class Mode : public std::enable_shared_from_this<Mode> {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Reads queued for one peer at most: the "reqq" we advertise in our extended handshake.
    static constexpr int32_t MaxQueuedReads = 250;
    // A peer whose requests fail the checks this many times is dropped.
    static constexpr int32_t MaxInvalidRequests = 50;
    // Most pieces kept of a peer's suggestions (the oldest go first) and of its allowed-fast set.
    static constexpr size_t MaxSuggestedPieces = 64;
    static constexpr size_t MaxAllowedFastPieces = 64;
    // Peers taken from one peer-exchange message (IPv4 first); the rest are ignored.
    static constexpr size_t MaxPeerExchangePeers = 50;

    // Tick constants.
    static constexpr std::chrono::seconds KeepAliveInterval{90};
    static constexpr std::chrono::seconds InactivityTimeout{180};
    static constexpr std::chrono::seconds NoPiecesTimeout{50};
    static constexpr std::chrono::minutes WebSeedDelay{1};
    static constexpr int64_t WebSeedSpeedThreshold = 15360;
    static constexpr std::chrono::seconds InactivePeerCheckInterval{5};

    // Gives the torrent a new choke manager.
    explicit Mode(IModeTorrent& manager);
    virtual ~Mode() = default;

    Mode(const Mode&) = delete;
    Mode& operator=(const Mode&) = delete;

    IModeTorrent& Manager() const noexcept { return manager_; }

    bool CanAcceptConnections() const noexcept { return canAcceptConnections_; }
    void SetCanAcceptConnections(bool value) noexcept { canAcceptConnections_ = value; }

    virtual Common::TorrentState State() const = 0;
    virtual bool ShouldConnect(const Peer& peer);
    bool ShouldConnect(const PeerId& id);
    virtual bool CanHashCheck() const { return false; }
    virtual bool Movable() const { return true; }

    // Every decoded message of a peer of this torrent, the handshake included. MessageException
    // "Peer shouldn't support fast peer messages" / "Peer shouldn't support extension messages" for
    // a message the peer's handshake did not offer, "Unsupported message found: {0}" for a kind no
    // handler takes; each handler's own failures pass through.
    void HandleMessage(PeerId& id, Messages::PeerMessage& message);

    virtual void HandleGenericExtensionMessage(PeerId& id, Messages::Libtorrent::ExtensionMessage& message);
    virtual void HandleHandshakeMessage(PeerId& id, Messages::Standard::HandshakeMessage& message);
    virtual void HandlePeerExchangeMessage(PeerId& id, Messages::Libtorrent::PeerExchangeMessage& message);
    virtual void HandleLtChat(PeerId& id, Messages::Libtorrent::LTChat& message);
    virtual void HandleLtMetadataMessage(PeerId& id, Messages::Libtorrent::LTMetadata& message);
    virtual void HandleAllowedFastMessage(PeerId& id, Messages::FastPeer::AllowedFastMessage& message);
    virtual void HandleSuggestedPieceMessage(PeerId& id, Messages::FastPeer::SuggestPieceMessage& message);
    virtual void HandleRejectRequestMessage(PeerId& id, Messages::FastPeer::RejectRequestMessage& message);
    virtual void HandleHaveNoneMessage(PeerId& id, Messages::FastPeer::HaveNoneMessage& message);
    virtual void HandleHaveAllMessage(PeerId& id, Messages::FastPeer::HaveAllMessage& message);
    virtual void HandleUnchokeMessage(PeerId& id, Messages::Standard::UnchokeMessage& message);
    virtual void HandleBitfieldMessage(PeerId& id, Messages::Standard::BitfieldMessage& message);
    virtual void HandleCancelMessage(PeerId& id, Messages::Standard::CancelMessage& message);
    virtual void HandleChokeMessage(PeerId& id, Messages::Standard::ChokeMessage& message);
    virtual void HandleInterestedMessage(PeerId& id, Messages::Standard::InterestedMessage& message);
    virtual void HandleExtendedHandshakeMessage(PeerId& id, Messages::Libtorrent::ExtendedHandshakeMessage& message);
    virtual void HandleKeepAliveMessage(PeerId& id, Messages::Standard::KeepAliveMessage& message);
    virtual void HandleNotInterested(PeerId& id, Messages::Standard::NotInterestedMessage& message);
    virtual void HandlePieceMessage(PeerId& id, Messages::Standard::PieceMessage& message);
    virtual void HandlePortMessage(PeerId& id, Messages::Standard::PortMessage& message);
    virtual void HandleRequestMessage(PeerId& id, Messages::Standard::RequestMessage& message);
    virtual void HandleHaveMessage(PeerId& id, Messages::Standard::HaveMessage& message);

    // A connection to a peer of this torrent is established: queues the opening bundle.
    virtual void HandlePeerConnected(const std::shared_ptr<PeerId>& id, Common::Direction direction);
    virtual void HandlePeerDisconnected(const std::shared_ptr<PeerId>& id);

    // The parts of the opening bundle.
    virtual void AppendExtendedHandshake(PeerId& id, Messages::MessageBundle& bundle);
    virtual void AppendFastPieces(PeerId& id, Messages::MessageBundle& bundle);
    virtual void AppendBitfieldMessage(PeerId& id, Messages::MessageBundle& bundle);

    // The engine's logic tick, every 500 ms with the engine's tick count (even once a second).
    virtual void Tick(int32_t counter);

    // Tells the peer when the client becomes interested in it or stops being so.
    virtual void SetAmInterestedStatus(PeerId& id, bool interesting);

    // On even ticks: the torrent's traffic monitor and its limiters.
    void UpdateMonitor(int32_t counter);

    // The steps of the base tick.
    void PreLogicTick(int32_t counter);
    void PostLogicTick(int32_t counter);
    void DownloadLogic(int32_t counter);
    void SeedingLogic(int32_t counter);
    void SendHaveMessagesToAll();

    // Web seeds this mode object has made peers for (and so the number of the next one's id).
    int32_t WebseedCount() const noexcept { return webseedCount_; }

protected:
    // Closes the connection of every connected peer, in list order.
    void CloseConnections();
    // Ends the peer through the connection manager, with the reason.
    virtual void CleanupSocket(PeerId& id, const std::string& reason);
    // The engine's clock, or the system's while the torrent is not registered.
    TimePoint Now() const;

private:
    void AddWebSeeds();
    // The request passed the checks of its content (the connection stays either way).
    bool IsValidRequest(const Messages::Standard::RequestMessage& request) const;
    void RefuseRequest(PeerId& id, const Messages::Standard::RequestMessage& request);

    int32_t webseedCount_ = 0;
    IModeTorrent& manager_;
    bool canAcceptConnections_ = true;
    // Web-seed addresses already made into peers: the metainfo's list itself stays as it is.
    std::set<std::string> webSeedsAdded_;
};

}  // namespace Zelvano::Client
