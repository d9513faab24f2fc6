/*
 * Lets the choking and inactivity logic run against one in-memory object, which is both the
 * torrent that logic asks and the torrent its peers belong to. A test connects peers, sets speeds
 * and flags, runs the code under test, then reads the recorded calls, uploadingTo and the drained
 * send queues. By default a clean-up request feeds back into the same peer list, so later calls
 * see fewer connections. Peer times come from a clock the test controls, and queued work runs
 * inline.
 */
#pragma once

// A fake torrent for the choke and inactive-peer tests: real peer lists, settings and monitors, a
// manual clock, the piece requests and clean-ups it was asked for, and peers whose send queues can
// be read back.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ConnectionMonitor.h"
#include "engine/core/EngineSettings.h"
#include "engine/client/TorrentSettings.h"
#include "engine/client/choking/IChokingTorrent.h"
#include "engine/core/peers/IPeerConnection.h"
#include "engine/peer/IPeerTorrent.h"
#include "engine/peer/PeerId.h"
#include "engine/client/peers/PeerManager.h"
#include "engine/peer/messages/FastPeerMessages.h"
#include "engine/peer/messages/StandardMessages.h"
#include "platform/core/Clock.h"
#include "tests/support/FakePeerConnection.h"

namespace ChokingTest {

using namespace std::chrono_literals;
using Zelvano::Client::PeerId;
using PeerPtr = std::shared_ptr<PeerId>;

using FakeConnection = Rivulo::Testing::FakePeerConnection;

class FakeTorrent : public Zelvano::Client::IChokingTorrent, public Zelvano::Client::IPeerTorrent {
public:
    // Creates the monitor through SetSpeeds, since Monitor() dereferences monitor_ and would
    // otherwise meet a null pointer.
    FakeTorrent() { SetSpeeds(0, 0); }

    // IChokingTorrent
    Zelvano::Client::PeerManager& Peers() override { return peers; }
    const Zelvano::Client::TorrentSettings& Settings() const override { return settings; }
    const Zelvano::Client::ConnectionMonitor& Monitor() const override { return *monitor_; }
    bool Complete() const override { return complete; }
    bool IsSeeding() const override { return seeding; }
    int32_t UploadingTo() const override { return uploadingTo; }
    void SetUploadingTo(int32_t value) override { uploadingTo = value; }
    void AddPieceRequests(PeerId& id) override {
        pieceRequests.push_back(&id);
        if (onAddPieceRequests) {
            onAddPieceRequests(id);
        }
    }
    // The call is recorded before the disconnect, which can release the last shared reference to
    // the peer. Pointers in cleanups therefore serve for identity checks; follow one only while a
    // PeerPtr to it is held.
    void CleanupSocket(PeerId& id, const std::string& reason) override {
        cleanups.push_back({&id, reason});
        if (cleanUpAtOnce) {
            Disconnect(id);
        }
    }

    // IPeerTorrent
    std::shared_ptr<const Zelvano::Common::Torrent> Torrent() const override { return nullptr; }
    const Zelvano::Client::EngineSettings& EngineSettings() const override { return engineSettings_; }
    void HandleMessage(PeerId&, Zelvano::Client::Messages::PeerMessage&) override {}
    // Takes nothing off the queue itself, so messages stay there for DrainQueue unless the hook
    // removes them.
    void ProcessQueue(PeerId& id) override {
        ++processQueueCalls;
        if (onProcessQueue) {
            onProcessQueue(id);
        }
    }
    void QueueWait(const std::function<void()>& work) override { work(); }

    // The torrent's current rates, in bytes per second.
    void SetSpeeds(int64_t download, int64_t upload) {
        // A fresh monitor forgets earlier rates. The bytes go in first, then exactly one second
        // passes before Tick, so the byte count is also the rate: SetSpeeds(2048, 0) means 2048
        // bytes per second down. References taken from Monitor() earlier must not be used after
        // this.
        monitor_ = std::make_unique<Zelvano::Client::ConnectionMonitor>(1, speedClock_);
        monitor_->BytesReceived(download, Zelvano::Client::TransferType::Data);
        monitor_->BytesSent(upload, Zelvano::Client::TransferType::Data);
        speedClock_.Advance(1s);
        monitor_->Tick();
    }

    // A connected peer at 10.0.0.<n>, appended to ConnectedPeers; choked and uninterested as new.
    PeerPtr Connect(int n) {
        auto record = std::make_shared<Zelvano::Client::Peer>(std::vector<uint8_t>{},
                                                              Zelvano::Client::Uri("tcp://10.0.0." + std::to_string(n) + ":6881"));
        auto id = std::make_shared<PeerId>(record, this, clock);
        id->SetConnection(std::make_shared<FakeConnection>());
        id->SetWhenConnected(clock.Now());
        peers.ConnectedPeers.Add(id);
        return id;
    }

    // What the connection manager's clean-up does to the choke state: the unchoked count falls,
    // the connection goes, the peer leaves ConnectedPeers.
    void Disconnect(PeerId& id) {
        // A repeated clean-up of the same peer stops here, so uploadingTo falls only once per
        // connection.
        if (!id.IsConnected()) {
            return;
        }
        if (!id.AmChoking()) {
            --uploadingTo;
        }
        // Has to come before the removal, because the list may hold the last reference and id
        // would then be gone.
        id.SetConnection(nullptr);
        for (size_t i = 0; i < peers.ConnectedPeers.size(); ++i) {
            if (peers.ConnectedPeers[i].get() == &id) {
                peers.ConnectedPeers.RemoveAt(i);
                break;
            }
        }
    }

    // Connected peers the client does not choke.
    int32_t CountUnchoked() const {
        // Counted from the peers themselves and not from uploadingTo, so a test can compare the
        // two and catch a tally that has drifted.
        int32_t count = 0;
        for (const auto& peer : peers.ConnectedPeers) {
            if (peer->IsConnected() && !peer->AmChoking()) {
                ++count;
            }
        }
        return count;
    }

    Rivulo::Platform::ManualClock clock;
    Zelvano::Client::PeerManager peers;
    Zelvano::Client::TorrentSettings settings;
    bool complete = false;
    bool seeding = false;
    int32_t uploadingTo = 0;
    // When false, CleanupSocket only records the request; the peer stays connected and listed, as
    // while a clean-up is pending.
    bool cleanUpAtOnce = true;
    std::vector<PeerId*> pieceRequests;
    std::vector<std::pair<PeerId*, std::string>> cleanups;
    std::function<void(PeerId&)> onAddPieceRequests;
    std::function<void(PeerId&)> onProcessQueue;
    int processQueueCalls = 0;

private:
    // Separate from clock so that SetSpeeds does not age the peers. Declared before monitor_ so
    // that it outlives the monitor built on it.
    Rivulo::Platform::ManualClock speedClock_;
    std::unique_ptr<Zelvano::Client::ConnectionMonitor> monitor_;
    Zelvano::Client::EngineSettings engineSettings_;
};

// A short name for a queued message.
inline std::string Describe(const Zelvano::Client::Messages::PeerMessage& message) {
    using namespace Zelvano::Client::Messages;
    // Joins piece, offset and length with slashes, for example "Piece 2/16384/16384".
    auto block = [](const char* name, int32_t piece, int32_t offset, int32_t length) {
        return std::string(name) + " " + std::to_string(piece) + "/" + std::to_string(offset) + "/" +
               std::to_string(length);
    };
    if (dynamic_cast<const Standard::ChokeMessage*>(&message)) {
        return "Choke";
    }
    if (dynamic_cast<const Standard::UnchokeMessage*>(&message)) {
        return "Unchoke";
    }
    if (dynamic_cast<const Standard::InterestedMessage*>(&message)) {
        return "Interested";
    }
    if (auto* have = dynamic_cast<const Standard::HaveMessage*>(&message)) {
        return "Have " + std::to_string(have->PieceIndex());
    }
    if (auto* piece = dynamic_cast<const Standard::PieceMessage*>(&message)) {
        return block("Piece", piece->PieceIndex(), piece->StartOffset(), piece->RequestLength());
    }
    if (auto* reject = dynamic_cast<const FastPeer::RejectRequestMessage*>(&message)) {
        return block("Reject", reject->PieceIndex(), reject->StartOffset(), reject->RequestLength());
    }
    return message.ToString();
}

// Empties the send queue, head first.
inline std::vector<std::string> DrainQueue(PeerId& id) {
    // Dequeue takes the messages out, so a second call returns only what was queued in between.
    std::vector<std::string> out;
    while (id.QueueLength() > 0) {
        out.push_back(Describe(*id.Dequeue()));
    }
    return out;
}

}  // namespace ChokingTest
