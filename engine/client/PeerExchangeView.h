#pragma once

// The peer exchange manager's view of one connected peer and its torrent, over the PeerId and the
// TorrentManager (both held weakly: the peer owns its manager, which owns this view). The engine
// makes the managers (IModeEngine::MakePeerExchangeManager).

#include <chrono>
#include <memory>

#include "engine/peer/IPeerExchangeView.h"

namespace Zelvano::Client {

class PeerId;
class TorrentManager;

class PeerExchangeView final : public IPeerExchangeView {
public:
    PeerExchangeView(const std::shared_ptr<PeerId>& id, const std::shared_ptr<TorrentManager>& manager,
                     std::chrono::milliseconds interval);

    bool PeerAlive() const override;
    uint64_t AddPeerFound(PeerFoundHandler handler) override;
    void RemovePeerFound(uint64_t token) override;
    bool EnablePeerExchange() const override;
    bool IsPrivate() const override;
    uint8_t PeerExchangeId() const override;
    void Enqueue(std::shared_ptr<Messages::PeerMessage> message) override;
    std::chrono::milliseconds Interval() const override { return interval_; }
    void QueueTimeout(std::chrono::milliseconds span, TimeoutTask task) override;

private:
    std::weak_ptr<PeerId> id_;
    std::weak_ptr<TorrentManager> manager_;
    std::chrono::milliseconds interval_;
};


}  // namespace Zelvano::Client
