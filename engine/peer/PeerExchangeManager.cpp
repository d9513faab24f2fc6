/*
 * Gathers newly found peers for one connection and reports them in periodic peer exchange
 * messages. Create subscribes to the view and starts a repeating timeout; each tick takes a batch
 * from the front of the waiting list, converts it to compact bytes and enqueues one message
 * through the view. Both callbacks given to the view hold the manager weakly, so neither keeps it
 * alive. The disposed_ flag is the shared stop signal that adding, ticking and the timeout check.
 */
#include "engine/peer/PeerExchangeManager.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "engine/core/peers/Peer.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/peer/messages/LibtorrentMessages.h"

namespace Zelvano::Client {

namespace {

using PeerList = std::deque<std::shared_ptr<Peer>>;

// Each flag list runs parallel to its address list, one byte per peer in the same order; for
// dropped peers both flag lists stay empty.
struct Compact {
    std::vector<uint8_t> v4;
    std::vector<uint8_t> v4Flags;
    std::vector<uint8_t> v6;
    std::vector<uint8_t> v6Flags;
};

// Moves the first `count` peers of the list into their compact forms, split by address family.
void TakeCompact(PeerList& list, size_t count, Compact& out, bool withFlags) {
    // The count must not exceed the list's size, as neither the indexing nor the erase below
    // checks it; OnTick clamps both counts.
    for (size_t i = 0; i < count; ++i) {
        const auto& peer = list[i];
        std::vector<uint8_t> bytes;
        try {
            bytes = peer->CompactPeer();
        } catch (const std::exception&) {
            continue;  // a host name has no compact form; it still counts against the message
        }
        const bool v6 = peer->IsIPv6();
        auto& into = v6 ? out.v6 : out.v4;
        into.insert(into.end(), bytes.begin(), bytes.end());
        if (withFlags) {
            (v6 ? out.v6Flags : out.v4Flags).push_back(PeerExchangeManager::Flags(*peer));
        }
    }
    // Skipped peers are erased too, so one without a compact form cannot stay at the head and be
    // retried every tick.
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace

std::shared_ptr<PeerExchangeManager> PeerExchangeManager::Create(std::unique_ptr<IPeerExchangeView> view) {
    if (!view) {
        throw ArgumentNullException("view");
    }
    auto manager = std::make_shared<PeerExchangeManager>(Key{}, std::move(view));
    std::weak_ptr<PeerExchangeManager> weak = manager;
    manager->peerFoundToken_ = manager->view_->AddPeerFound([weak](const std::shared_ptr<Peer>& peer) {
        if (auto self = weak.lock()) {
            self->OnAdd(peer);
        }
    });
    // Starting has to wait until make_shared has returned, because weak_from_this yields nothing
    // inside the constructor.
    manager->Start();
    return manager;
}

PeerExchangeManager::PeerExchangeManager(Key, std::unique_ptr<IPeerExchangeView> view) : view_(std::move(view)) {}

PeerExchangeManager::~PeerExchangeManager() {
    // Dispose has already removed the subscription when the flag is set.
    if (!disposed_) {
        view_->RemovePeerFound(peerFoundToken_);
    }
}

void PeerExchangeManager::Start() {
    std::weak_ptr<PeerExchangeManager> weak = weak_from_this();
    view_->QueueTimeout(view_->Interval(), [weak] {
        const auto self = weak.lock();
        if (!self || self->disposed_) {
            return false;
        }
        if (!self->view_->PeerAlive()) {
            self->Dispose();
            return false;
        }
        self->OnTick();
        // Read again after the tick, in case enqueuing the message led to Dispose.
        return !self->disposed_;
    });
}

void PeerExchangeManager::OnAdd(const std::shared_ptr<Peer>& peer) {
    if (disposed_ || !peer || addedPeers_.size() >= MaxWaitingPeers) {
        return;
    }
    addedPeers_.push_back(peer);
}

void PeerExchangeManager::OnTick() {
    if (disposed_ || !view_->EnablePeerExchange() || view_->IsPrivate()) {
        return;
    }
    const uint8_t id = view_->PeerExchangeId();
    if (id == 0) {
        return;
    }
    const size_t added = std::min(addedPeers_.size(), MAX_PEERS);
    Compact add;
    TakeCompact(addedPeers_, added, add, true);
    // Added peers take the room first: 30 added leave room for 20 dropped, while 70 waiting fill
    // the message with 50, leave no room for dropped ones and keep 20 for the next tick.
    const size_t dropped = std::min(MAX_PEERS - added, droppedPeers_.size());
    Compact drop;
    TakeCompact(droppedPeers_, dropped, drop, false);
    view_->Enqueue(std::make_shared<Messages::Libtorrent::PeerExchangeMessage>(id, add.v4, add.v4Flags, drop.v4,
                                                                               add.v6, add.v6Flags, drop.v6));
}

void PeerExchangeManager::Dispose() {
    if (disposed_) {
        return;
    }
    disposed_ = true;
    view_->RemovePeerFound(peerFoundToken_);
    addedPeers_.clear();
    droppedPeers_.clear();
}

uint8_t PeerExchangeManager::Flags(const Peer& peer) noexcept {
    uint8_t flags = 0;
    // Either RC4 bit is enough to set the flag.
    if ((peer.Encryption() & (EncryptionTypes::RC4Header | EncryptionTypes::RC4Full)) != EncryptionTypes::None) {
        flags |= 0x01;
    }
    if (peer.IsSeeder()) {
        flags |= 0x02;
    }
    return flags;
}

}  // namespace Zelvano::Client
