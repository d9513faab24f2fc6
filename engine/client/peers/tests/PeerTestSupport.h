#pragma once

// Fakes for the peer and message tests: a torrent (metainfo of a chosen shape, engine settings,
// the messages its mode was handed, the send-queue starts), a connection, and helpers for bytes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/EngineSettings.h"
#include "engine/core/peers/IPeerConnection.h"
#include "engine/peer/IPeerTorrent.h"
#include "engine/peer/PeerId.h"
#include "engine/metainfo/Torrent.h"
#include "engine/peer/messages/PeerMessage.h"
#include "tests/support/FakePeerConnection.h"

namespace PeerTest {

inline std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

inline std::vector<uint8_t> Hex(const std::string& hex) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : hex) {
        if (c != ' ') {
            digits.push_back(c);
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string S(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

// A single-file torrent of `pieces` pieces of 16 KiB whose info dictionary is padded (through its
// name) to at least `metadataSize` bytes; exactly that size when it is reachable.
inline std::shared_ptr<Zelvano::Common::Torrent> MakeTorrent(int pieces, size_t metadataSize = 0) {
    std::string hashes(static_cast<size_t>(pieces) * 20, '\0');
    for (size_t i = 0; i < hashes.size(); ++i) {
        hashes[i] = static_cast<char>(i * 7 + 1);
    }
    auto info = [&](size_t nameLength) {
        return "d6:lengthi" + std::to_string(static_cast<int64_t>(pieces) * 16384) + "e4:name" +
               S(std::string(nameLength, 'n')) + "12:piece lengthi16384e6:pieces" + S(hashes) + "e";
    };
    size_t nameLength = 1;
    while (info(nameLength).size() < metadataSize) {
        ++nameLength;
    }
    std::string text = "d4:info" + info(nameLength) + "e";
    return Zelvano::Common::Torrent::Load(Bytes(text));
}

class FakeTorrent : public Zelvano::Client::IPeerTorrent {
public:
    explicit FakeTorrent(std::shared_ptr<const Zelvano::Common::Torrent> torrent = nullptr)
        : torrent_(std::move(torrent)) {}

    std::shared_ptr<const Zelvano::Common::Torrent> Torrent() const override { return torrent_; }
    const Zelvano::Client::EngineSettings& EngineSettings() const override { return settings; }
    void HandleMessage(Zelvano::Client::PeerId& id, Zelvano::Client::Messages::PeerMessage& message) override {
        handled.push_back({&id, &message});
    }
    void ProcessQueue(Zelvano::Client::PeerId& id) override {
        ++processQueueCalls;
        if (onProcessQueue) {
            onProcessQueue(id);
        }
    }
    void QueueWait(const std::function<void()>& work) override {
        ++queueWaits;
        if (loop) {
            loop(work);
        } else {
            work();
        }
    }

    void SetTorrent(std::shared_ptr<const Zelvano::Common::Torrent> torrent) { torrent_ = std::move(torrent); }

    Zelvano::Client::EngineSettings settings;
    std::vector<std::pair<Zelvano::Client::PeerId*, Zelvano::Client::Messages::PeerMessage*>> handled;
    int processQueueCalls = 0;
    std::atomic<int> queueWaits{0};  // counted on the calling thread, which may be any
    std::function<void(Zelvano::Client::PeerId&)> onProcessQueue;
    // When set, QueueWait hands the work to it (a real loop) instead of running it.
    std::function<void(const std::function<void()>&)> loop;

private:
    std::shared_ptr<const Zelvano::Common::Torrent> torrent_;
};

using FakeConnection = Rivulo::Testing::FakePeerConnection;

inline std::shared_ptr<Zelvano::Client::Peer> MakePeer(const std::string& uri, const std::string& peerId = {}) {
    return std::make_shared<Zelvano::Client::Peer>(Bytes(peerId), Zelvano::Client::Uri(uri));
}

}  // namespace PeerTest
