#pragma once

// Torrents as the peer wire's decoder sees them, for the framing fuzzers and the peer I/O tests:
// the metainfo of a single file of N pieces of 16 KiB, a torrent that carries only that metainfo
// (or none, as a magnet link without metadata has), and the four a fuzzer's byte picks from. The
// torrent handles its messages by dropping them and runs the work it is given at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/EngineSettings.h"
#include "engine/metainfo/Torrent.h"
#include "engine/peer/IPeerTorrent.h"

namespace Zelvano::Client::WireTesting {

inline std::shared_ptr<Zelvano::Common::Torrent> MakeTorrent(int64_t pieces) {
    std::string hashes(static_cast<size_t>(pieces) * 20, 'h');
    std::string info = "d6:lengthi" + std::to_string(pieces * 16384) + "e4:name1:f12:piece lengthi16384e6:pieces" +
                       std::to_string(hashes.size()) + ":" + hashes + "e";
    std::string text = "d4:info" + info + "e";
    return Zelvano::Common::Torrent::Load(std::vector<uint8_t>(text.begin(), text.end()));
}

class MetainfoTorrent final : public IPeerTorrent {
public:
    explicit MetainfoTorrent(std::shared_ptr<const Zelvano::Common::Torrent> torrent) : torrent_(std::move(torrent)) {}

    std::shared_ptr<const Zelvano::Common::Torrent> Torrent() const override { return torrent_; }
    const Zelvano::Client::EngineSettings& EngineSettings() const override { return settings_; }
    void HandleMessage(PeerId&, Messages::PeerMessage&) override {}
    void ProcessQueue(PeerId&) override {}
    void QueueWait(const std::function<void()>& work) override { work(); }

private:
    std::shared_ptr<const Zelvano::Common::Torrent> torrent_;
    Zelvano::Client::EngineSettings settings_;
};

// choice % 4: none, a magnet link without metadata, 10 pieces, 1313 pieces. Made once, kept for
// the process.
inline std::shared_ptr<IPeerTorrent> PickTorrent(uint8_t choice) {
    static auto magnet = std::make_shared<MetainfoTorrent>(nullptr);
    static auto ten = std::make_shared<MetainfoTorrent>(MakeTorrent(10));
    static auto many = std::make_shared<MetainfoTorrent>(MakeTorrent(1313));
    switch (choice % 4) {
        case 1:
            return magnet;
        case 2:
            return ten;
        case 3:
            return many;
        default:
            return nullptr;
    }
}

}  // namespace Zelvano::Client::WireTesting
