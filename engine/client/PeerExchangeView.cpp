/*
 * Answers the peer exchange manager's questions by locking weak references to the peer or the
 * torrent on each call. When the one it needs is gone, a method gives false or zero or does
 * nothing, so a late call finds a quiet view instead of a dead object. Messages go out through the
 * peer, found-peer events come from the torrent, and timeouts run on the engine's main loop.
 */
#include "engine/client/PeerExchangeView.h"

#include "engine/client/ClientEngine.h"
#include "engine/client/TorrentManager.h"
#include "engine/peer/PeerId.h"
#include "engine/peer/messages/LibtorrentMessages.h"

namespace Zelvano::Client {

PeerExchangeView::PeerExchangeView(const std::shared_ptr<PeerId>& id, const std::shared_ptr<TorrentManager>& manager,
                                   std::chrono::milliseconds interval)
    : id_(id), manager_(manager), interval_(interval) {}

bool PeerExchangeView::PeerAlive() const {
    const auto id = id_.lock();
    return id && id->IsConnected() && !manager_.expired();
}

uint64_t PeerExchangeView::AddPeerFound(PeerFoundHandler handler) {
    const auto manager = manager_.lock();
    if (!manager) {
        // Zero stands for no subscription; RemovePeerFound ignores it, so the caller may hand back
        // whatever it got.
        return 0;
    }
    return manager->PeerFound.Add(
        [handler = std::move(handler)](TorrentManager&, const PeerAddedEventArgs& e) { handler(e.Peer()); });
}

void PeerExchangeView::RemovePeerFound(uint64_t token) {
    if (const auto manager = manager_.lock(); manager && token != 0) {
        manager->PeerFound.Remove(token);
    }
}

bool PeerExchangeView::EnablePeerExchange() const {
    const auto manager = manager_.lock();
    return manager && manager->Settings().EnablePeerExchange();
}

bool PeerExchangeView::IsPrivate() const {
    const auto manager = manager_.lock();
    // Without metadata the answer is false, as there is no torrent yet to ask.
    const auto torrent = manager ? manager->Torrent() : nullptr;
    return torrent && torrent->IsPrivate();
}

uint8_t PeerExchangeView::PeerExchangeId() const {
    const auto id = id_.lock();
    if (!id) {
        return 0;
    }
    const auto name = Messages::Libtorrent::PeerExchangeMessage::Support().Name();
    // Matched by name, because the message id is whatever this peer's list gives; zero means the
    // extension is not in it.
    for (const auto& support : id->ExtensionSupports()) {
        if (support.Name() == name) {
            return support.MessageId();
        }
    }
    return 0;
}

void PeerExchangeView::Enqueue(std::shared_ptr<Messages::PeerMessage> message) {
    if (const auto id = id_.lock(); id && id->IsConnected()) {
        id->Enqueue(std::move(message));
    }
}

void PeerExchangeView::QueueTimeout(std::chrono::milliseconds span, TimeoutTask task) {
    try {
        ClientEngine::MainLoop().QueueTimeout(span, std::move(task));
    } catch (const std::exception&) {
        // The loop is shutting down: there is nothing left to tell the peer.
    }
}

}  // namespace Zelvano::Client
