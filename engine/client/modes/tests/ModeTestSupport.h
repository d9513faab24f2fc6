#pragma once

// Shared pieces of the mode tests: a torrent manager in a given mode, on an engine that is
// registered but never started (so nothing ticks unless the test says so) and measures time on a
// manual clock; fake peers whose send queue is held, as it is during a handshake, so that what a
// mode queues stays there to be read back; and a short text for each queued message.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/ClientEngine.h"
#include "engine/client/TorrentManager.h"
#include "engine/client/modes/DownloadMode.h"
#include "engine/client/modes/IdleModes.h"
#include "engine/client/modes/Mode.h"
#include "engine/core/peers/IPeerConnection.h"
#include "engine/peer/PeerId.h"
#include "engine/client/tests/EngineTestSupport.h"
#include "engine/peer/messages/FastPeerMessages.h"
#include "engine/peer/messages/LibtorrentMessages.h"
#include "engine/peer/messages/StandardMessages.h"
#include "platform/core/Clock.h"
#include "tests/support/FakePeerConnection.h"
#include "tests/support/TempDir.h"

namespace ModeTest {

using namespace std::chrono_literals;
using EngineTest::OnLoop;
using Zelvano::Client::ClientEngine;
using Zelvano::Client::PeerId;
using Zelvano::Client::TorrentManager;
using Zelvano::Common::TorrentState;
using PeerPtr = std::shared_ptr<PeerId>;

using FakeConnection = Rivulo::Testing::FakePeerConnection;

// A short name for a queued message ("Piece 1/0/16384", "Have 3", "Bundle[HaveNone,AllowedFast 2]").
inline std::string Describe(const Zelvano::Client::Messages::PeerMessage& message) {
    using namespace Zelvano::Client::Messages;
    auto block = [](const char* name, int32_t piece, int32_t offset, int32_t length) {
        return std::string(name) + " " + std::to_string(piece) + "/" + std::to_string(offset) + "/" +
               std::to_string(length);
    };
    if (auto* bundle = dynamic_cast<const MessageBundle*>(&message)) {
        std::string text = "Bundle[";
        for (size_t i = 0; i < bundle->Messages().size(); ++i) {
            text += (i ? "," : "") + Describe(*bundle->Messages()[i]);
        }
        return text + "]";
    }
    if (dynamic_cast<const Standard::ChokeMessage*>(&message)) {
        return "Choke";
    }
    if (dynamic_cast<const Standard::UnchokeMessage*>(&message)) {
        return "Unchoke";
    }
    if (dynamic_cast<const Standard::InterestedMessage*>(&message)) {
        return "Interested";
    }
    if (dynamic_cast<const Standard::NotInterestedMessage*>(&message)) {
        return "NotInterested";
    }
    if (dynamic_cast<const Standard::KeepAliveMessage*>(&message)) {
        return "KeepAlive";
    }
    if (dynamic_cast<const Standard::BitfieldMessage*>(&message)) {
        return "Bitfield";
    }
    if (dynamic_cast<const FastPeer::HaveAllMessage*>(&message)) {
        return "HaveAll";
    }
    if (dynamic_cast<const FastPeer::HaveNoneMessage*>(&message)) {
        return "HaveNone";
    }
    if (dynamic_cast<const Libtorrent::ExtendedHandshakeMessage*>(&message)) {
        return "ExtendedHandshake";
    }
    if (auto* fast = dynamic_cast<const FastPeer::AllowedFastMessage*>(&message)) {
        return "AllowedFast " + std::to_string(fast->PieceIndex());
    }
    if (auto* have = dynamic_cast<const Standard::HaveMessage*>(&message)) {
        return "Have " + std::to_string(have->PieceIndex());
    }
    if (auto* piece = dynamic_cast<const Standard::PieceMessage*>(&message)) {
        return block("Piece", piece->PieceIndex(), piece->StartOffset(), piece->RequestLength());
    }
    if (auto* request = dynamic_cast<const Standard::RequestMessage*>(&message)) {
        return block("Request", request->PieceIndex(), request->StartOffset(), request->RequestLength());
    }
    if (auto* reject = dynamic_cast<const FastPeer::RejectRequestMessage*>(&message)) {
        return block("Reject", reject->PieceIndex(), reject->StartOffset(), reject->RequestLength());
    }
    if (auto* metadata = dynamic_cast<const Libtorrent::LTMetadata*>(&message)) {
        const char* type = metadata->MetadataMessageType() == Libtorrent::LTMetadata::eMessageType::Data ? "Data"
                                                                                                          : "Reject";
        return std::string("Metadata ") + type + " " + std::to_string(metadata->Piece());
    }
    return message.ToString();
}

// Empties the send queue, head first (on the loop).
inline std::vector<std::string> Drain(PeerId& id) {
    return OnLoop([&] {
        std::vector<std::string> out;
        while (id.QueueLength() > 0) {
            out.push_back(Describe(*id.Dequeue()));
        }
        return out;
    });
}

// Decodes a frame of an extension message (id 20) for the torrent.
template <typename T>
std::shared_ptr<T> DecodeExtension(uint8_t extensionId, const std::string& payload,
                                   Zelvano::Client::IPeerTorrent* manager) {
    const auto length = static_cast<uint32_t>(payload.size() + 2);
    std::vector<uint8_t> frame{static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                               static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 20, extensionId};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return std::dynamic_pointer_cast<T>(
        Zelvano::Client::Messages::PeerMessage::DecodeMessage(frame, 0, frame.size(), manager));
}

// The single-file layout of the tests: `pieces` pieces of `pieceLength` bytes, the last one
// `lastPiece` bytes (a whole piece when 0).
inline EngineTest::TorrentLayout Layout(uint32_t seed, int pieces, int32_t pieceLength = 32768, int64_t lastPiece = 0,
                                        std::vector<std::vector<std::string>> tiers = {}) {
    EngineTest::TorrentLayout layout;
    layout.seed = seed;
    layout.pieceLength = pieceLength;
    const int64_t size = static_cast<int64_t>(pieceLength) * (pieces - (lastPiece ? 1 : 0)) + lastPiece;
    layout.files = {{"mode" + std::to_string(seed) + ".bin", size}};
    layout.tiers = std::move(tiers);
    return layout;
}

// A torrent of the layout whose metainfo also lists web seeds ("url-list").
inline std::shared_ptr<Zelvano::Common::Torrent> WithWebSeeds(const EngineTest::TorrentLayout& layout,
                                                              const std::vector<std::string>& seeds) {
    using EngineTest::BStr;
    const auto made = EngineTest::MakeTorrent(layout);
    const auto bytes = made.torrent->ToBytes();
    std::string text(bytes.begin(), bytes.end());
    // The root dictionary's last byte closes it: put the list in front of it.
    std::string list = BStr("url-list") + "l";
    for (const auto& seed : seeds) {
        list += BStr(seed);
    }
    list += "e";
    text.insert(text.size() - 1, list);
    // Keys must stay sorted: "url-list" sorts after "info", the last key MakeTorrent writes.
    return Zelvano::Common::Torrent::Load(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

class ModeFixture : public ::testing::Test {
protected:
    void TearDown() override {
        for (const auto& manager : managers_) {
            OnLoop([&] {
                manager->Peers().ConnectedPeers.clear();
                manager->SetMode(std::make_shared<Zelvano::Client::StoppedMode>(*manager));
            });
            try {
                engine->Unregister(manager);
            } catch (...) {
            }
        }
        engine->Dispose();
    }

    // A registered torrent; its data is not on disk (nothing here reads it).
    std::shared_ptr<TorrentManager> AddTorrent(std::shared_ptr<Zelvano::Common::Torrent> torrent) {
        auto manager = TorrentManager::Create(std::move(torrent), dir.Path(),
                                              std::make_shared<Zelvano::Client::TorrentSettings>());
        engine->Register(manager);
        managers_.push_back(manager);
        return manager;
    }
    std::shared_ptr<TorrentManager> AddTorrent(const EngineTest::TorrentLayout& layout) {
        return AddTorrent(EngineTest::MakeTorrent(layout).torrent);
    }

    template <typename M, typename... Args>
    std::shared_ptr<M> SetMode(TorrentManager& manager, Args&&... args) {
        return OnLoop([&] {
            auto mode = std::make_shared<M>(manager, std::forward<Args>(args)...);
            manager.SetMode(mode);
            return mode;
        });
    }

    // The client has pieces [first, last], verified and stored.
    static void Have(TorrentManager& manager, int32_t first, int32_t last) {
        OnLoop([&] {
            manager.SetVerifiedRange(first, last, true);
            manager.SetStoredRange(first, last, true);
        });
    }

    // A connected peer at 127.0.0.<n> with its send queue held, appended to ConnectedPeers.
    PeerPtr Connect(TorrentManager& manager, int n, bool fast = true, bool extended = true) {
        return OnLoop([&] {
            std::string peerId = "-XX0001-" + std::string(11, 'a') + static_cast<char>('a' + n % 26);
            auto record = std::make_shared<Zelvano::Client::Peer>(
                std::vector<uint8_t>(peerId.begin(), peerId.end()),
                Zelvano::Client::Uri("tcp://127.0.0." + std::to_string(n) + ":6881"));
            auto id = std::make_shared<PeerId>(record, &manager, clock);
            auto connection = std::make_shared<FakeConnection>(std::vector<uint8_t>{127, 0, 0, static_cast<uint8_t>(n)});
            connections[id.get()] = connection;
            id->SetConnection(connection);
            id->SetProcessingQueue(true);
            id->SetSupportsFastPeer(fast);
            id->SetSupportsLTMessages(extended);
            manager.Peers().ConnectedPeers.Add(id);
            return id;
        });
    }

    // The connection of a peer made by Connect.
    FakeConnection& ConnectionOf(const PeerPtr& id) { return *connections.at(id.get()); }

    // Hands one message to the torrent's current mode, on the loop.
    template <typename M>
    void Send(TorrentManager& manager, const PeerPtr& id, std::shared_ptr<M> message) {
        OnLoop([&] { manager.HandleMessage(*id, *message); });
    }
    template <typename M, typename... Args>
    void Send(TorrentManager& manager, const PeerPtr& id, Args&&... args) {
        Send(manager, id, std::make_shared<M>(std::forward<Args>(args)...));
    }
    // The failure text of handing the message over, or "" when it was taken.
    template <typename M, typename... Args>
    std::string Refusal(TorrentManager& manager, const PeerPtr& id, Args&&... args) {
        return RefusalOf(manager, id, std::make_shared<M>(std::forward<Args>(args)...));
    }
    template <typename M>
    std::string RefusalOf(TorrentManager& manager, const PeerPtr& id, std::shared_ptr<M> message) {
        return OnLoop([&]() -> std::string {
            try {
                manager.HandleMessage(*id, *message);
                return "";
            } catch (const std::exception& e) {
                return e.what();
            }
        });
    }

    Rivulo::Testing::TempDir dir;
    Rivulo::Platform::ManualClock clock;
    std::shared_ptr<ClientEngine> engine = EngineTest::MakeEngine([this] {
        ClientEngine::Options options;
        options.Clock = &clock;
        return options;
    }());
    std::map<PeerId*, std::shared_ptr<FakeConnection>> connections;

private:
    std::vector<std::shared_ptr<TorrentManager>> managers_;
};

}  // namespace ModeTest
