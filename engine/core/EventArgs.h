/*
 * Carries event data to handlers as small value records. Those about a torrent's pieces, state and
 * peers share a base that holds the torrent; completion, engine failures and the two empty notices
 * stand outside it. Constructors take pointers and strings by value and move them into private
 * fields that have no setters. The torrent or peer pointed to is live, though, and may have moved
 * on before a late handler looks at it. Accessors that return references point into the record, so
 * a handler keeping such a value past its call must copy it.
 */
#pragma once

// The event records of the engine core: what the engine, the torrents and their peer lists report.
// Records hold their torrent by shared pointer, so a handler running late on a worker thread still
// finds it alive.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TorrentState.h"
#include "engine/metainfo/InfoHash.h"

namespace Zelvano::Client {

// Declarations are enough to hold shared pointers to these; code that looks inside the objects
// needs their own headers.
class ClientEngine;
class Peer;
class PeerId;
class TorrentManager;

// Carries nothing: a handler of Listener::StatusChanged, for one, asks the sender for its status.
struct EmptyEventArgs {};

class TorrentEventArgs {
public:
    explicit TorrentEventArgs(std::shared_ptr<Client::TorrentManager> manager) : manager_(std::move(manager)) {}
    // Lets a derived record be destroyed, or recognised by dynamic_cast, through this base.
    // Declaring it also leaves the class without an implicit move, so moving a record copies the
    // torrent pointer and adds an owner.
    virtual ~TorrentEventArgs() = default;

    // Inside this class and those derived from it the accessor hides the class of the same name,
    // which is why the type is written Client::TorrentManager there.
    const std::shared_ptr<Client::TorrentManager>& TorrentManager() const noexcept { return manager_; }

private:
    std::shared_ptr<Client::TorrentManager> manager_;
};

// Serves PieceHashed and PieceStored.
class PieceHashedEventArgs : public TorrentEventArgs {
public:
    PieceHashedEventArgs(std::shared_ptr<Client::TorrentManager> manager, int32_t pieceIndex, bool hashPassed)
        : TorrentEventArgs(std::move(manager)), pieceIndex_(pieceIndex), hashPassed_(hashPassed) {}

    int32_t PieceIndex() const noexcept { return pieceIndex_; }
    bool HashPassed() const noexcept { return hashPassed_; }

private:
    int32_t pieceIndex_;
    bool hashPassed_;
};

// Both states are fixed when the record is built, so a late handler still sees this transition
// even if the torrent has changed state again. Nothing here checks that the two differ.
class TorrentStateChangedEventArgs : public TorrentEventArgs {
public:
    TorrentStateChangedEventArgs(std::shared_ptr<Client::TorrentManager> manager, Common::TorrentState oldState,
                                 Common::TorrentState newState)
        : TorrentEventArgs(std::move(manager)), oldState_(oldState), newState_(newState) {}

    Common::TorrentState OldState() const noexcept { return oldState_; }
    Common::TorrentState NewState() const noexcept { return newState_; }

private:
    Common::TorrentState oldState_;
    Common::TorrentState newState_;
};

// As empty as EmptyEventArgs but a type of its own, so the two give different event types.
struct StatsUpdateEventArgs {};

// Not a TorrentEventArgs: a handler written for that base cannot take it, and the torrent is read
// through Manager().
class TorrentCompletedEventArgs {
public:
    explicit TorrentCompletedEventArgs(std::shared_ptr<TorrentManager> manager) : manager_(std::move(manager)) {}
    const std::shared_ptr<TorrentManager>& Manager() const noexcept { return manager_; }

private:
    std::shared_ptr<TorrentManager> manager_;
};

class CriticalExceptionEventArgs {
public:
    // Argument-null errors naming "ex" or "engine".
    CriticalExceptionEventArgs(std::exception_ptr ex, std::shared_ptr<ClientEngine> engine);

    const std::shared_ptr<ClientEngine>& Engine() const noexcept { return engine_; }
    // An exception_ptr has no readable text itself; rethrow it to inspect it, or pass it to
    // DescribeException.
    const std::exception_ptr& Exception() const noexcept { return exception_; }

private:
    std::shared_ptr<ClientEngine> engine_;
    std::exception_ptr exception_;
};

// A batch of peers from one source: how many were new to the torrent and how many it knew.
class PeersAddedEventArgs : public TorrentEventArgs {
public:
    // The total includes the new peers, so peersAdded must not exceed it.
    PeersAddedEventArgs(std::shared_ptr<Client::TorrentManager> manager, int32_t peersAdded, int32_t total)
        : TorrentEventArgs(std::move(manager)), count_(peersAdded), total_(total) {}

    int32_t NewPeers() const noexcept { return count_; }
    // Derived, not stored: a batch of 50 with 12 new peers gives 38.
    int32_t ExistingPeers() const noexcept { return total_ - count_; }

private:
    int32_t count_;
    int32_t total_;
};

// Adds no data: the type alone tells this batch from the others, and copying it into a plain
// PeersAddedEventArgs loses that.
class DhtPeersAdded : public PeersAddedEventArgs {
public:
    using PeersAddedEventArgs::PeersAddedEventArgs;
};

class LocalPeersAdded : public PeersAddedEventArgs {
public:
    using PeersAddedEventArgs::PeersAddedEventArgs;
};

class PeerExchangePeersAdded : public PeersAddedEventArgs {
public:
    // Takes count (the new peers) before total, as the base does; both are int32_t, so the
    // compiler will not notice a swap.
    PeerExchangePeersAdded(std::shared_ptr<Client::TorrentManager> manager, int32_t count, int32_t total,
                           std::shared_ptr<PeerId> id)
        : PeersAddedEventArgs(std::move(manager), count, total), id_(std::move(id)) {}

    const std::shared_ptr<PeerId>& Id() const noexcept { return id_; }

private:
    std::shared_ptr<PeerId> id_;
};

// One peer added to a torrent's available peers.
class PeerAddedEventArgs : public TorrentEventArgs {
public:
    PeerAddedEventArgs(std::shared_ptr<Client::TorrentManager> manager, std::shared_ptr<Client::Peer> peer)
        : TorrentEventArgs(std::move(manager)), peer_(std::move(peer)) {}

    const std::shared_ptr<Client::Peer>& Peer() const noexcept { return peer_; }

private:
    std::shared_ptr<Client::Peer> peer_;
};

// A connection to a peer of the torrent was established or ended.
class PeerConnectionEventArgs : public TorrentEventArgs {
public:
    PeerConnectionEventArgs(std::shared_ptr<Client::TorrentManager> manager, std::shared_ptr<PeerId> id,
                            Common::Direction direction, std::string message = {})
        : TorrentEventArgs(std::move(manager)), id_(std::move(id)), direction_(direction),
          message_(std::move(message)) {}

    const std::shared_ptr<PeerId>& PeerID() const noexcept { return id_; }
    Common::Direction ConnectionDirection() const noexcept { return direction_; }
    const std::string& Message() const noexcept { return message_; }

private:
    std::shared_ptr<PeerId> id_;
    Common::Direction direction_;
    std::string message_;
};

// Holds the Peer, where PeerConnectionEventArgs holds a PeerId, and its message has no default, so
// the raiser must pass one.
class PeerConnectionFailedEventArgs : public TorrentEventArgs {
public:
    PeerConnectionFailedEventArgs(std::shared_ptr<Client::TorrentManager> manager, std::shared_ptr<Client::Peer> peer,
                                  Common::Direction direction, std::string message)
        : TorrentEventArgs(std::move(manager)), peer_(std::move(peer)), direction_(direction),
          message_(std::move(message)) {}

    const std::shared_ptr<Client::Peer>& Peer() const noexcept { return peer_; }
    Common::Direction ConnectionDirection() const noexcept { return direction_; }
    const std::string& Message() const noexcept { return message_; }

private:
    std::shared_ptr<Client::Peer> peer_;
    Common::Direction direction_;
    std::string message_;
};

}  // namespace Zelvano::Client
