// A torrent's peer lists: the index by host answers what a scan of every list answers, whatever
// changed the lists, and the available peers stay within their bound.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/client/peers/PeerManager.h"
#include "engine/client/peers/tests/PeerTestSupport.h"
#include "engine/core/EngineSettings.h"

using PeerTest::MakePeer;
using Zelvano::Client::EngineSettings;
using Zelvano::Client::Peer;
using Zelvano::Client::PeerManager;

namespace {

// What Contains answered before it had an index: a scan of every record.
bool Scan(const PeerManager& peers, const Peer& peer) {
    for (const auto& record : peers.AllPeers()) {
        if (peer.Equals(*record)) {
            return true;
        }
    }
    return false;
}

const std::string IdA = "-RV0001-aaaaaaaaaaaa";
const std::string IdB = "-RV0001-bbbbbbbbbbbb";

// Queries of every kind against records of every kind: same or other host, port and id.
std::vector<std::shared_ptr<Peer>> Probes() {
    std::vector<std::shared_ptr<Peer>> probes;
    for (const char* host : {"10.0.0.1", "10.0.0.2", "[::1]"}) {
        for (const char* port : {"1", "2", "3"}) {
            for (const std::string& id : {std::string(), IdA, IdB}) {
                probes.push_back(MakePeer(std::string("tcp://") + host + ":" + port, id));
            }
        }
    }
    return probes;
}

void ExpectAgreesWithAScan(const PeerManager& peers, const char* step) {
    for (const auto& probe : Probes()) {
        EXPECT_EQ(peers.Contains(*probe), Scan(peers, *probe)) << step << ": " << probe->ToString() << " id "
                                                               << probe->PeerId().size();
    }
}

}  // namespace

TEST(PeerManagerIndex, ContainsAnswersWhatAScanAnswersThroughEveryChange) {
    PeerManager peers;
    ExpectAgreesWithAScan(peers, "empty");
    peers.AvailablePeers.Add(MakePeer("tcp://10.0.0.1:1"));
    peers.AvailablePeers.Add(MakePeer("tcp://10.0.0.1:2", IdA));
    peers.ActivePeers.Add(MakePeer("tcp://10.0.0.2:3", IdB));
    peers.BannedPeers.Insert(0, MakePeer("tcp://[::1]:2"));
    peers.BusyPeers.Add(MakePeer("tcp://10.0.0.2:1"));
    peers.ConnectingToPeers.Add(MakePeer("tcp://10.0.0.1:3", IdB));  // not a record of the lists
    ExpectAgreesWithAScan(peers, "added");
    EXPECT_TRUE(peers.Contains(*MakePeer("tcp://10.0.0.1:9", IdA))) << "one id, another port";
    EXPECT_FALSE(peers.Contains(*MakePeer("tcp://10.0.0.1:3", IdB))) << "connects in progress are not records";

    // Busy peers go back to the front of the available ones, as a new tracker reply does it.
    peers.AvailablePeers.insert(peers.AvailablePeers.begin(), peers.BusyPeers.begin(), peers.BusyPeers.end());
    peers.BusyPeers.clear();
    ExpectAgreesWithAScan(peers, "moved");
    EXPECT_EQ(peers.AvailablePeers.front()->ToString(), "tcp://10.0.0.2:1");

    // A record learns its id once connected.
    peers.AvailablePeers.RemoveAt(1);
    const std::vector<uint8_t> id(IdB.begin(), IdB.end());
    peers.AvailablePeers[0]->SetPeerId(id);
    ExpectAgreesWithAScan(peers, "removed and identified");

    peers.ClearAll();
    ExpectAgreesWithAScan(peers, "cleared");
    EXPECT_FALSE(peers.Contains(*MakePeer("tcp://10.0.0.2:3", IdB)));
}

TEST(PeerManagerIndex, AvailablePeersKeepTheNewestUpToTheirBound) {
    PeerManager peers;
    EXPECT_EQ(peers.MaxAvailablePeers(), static_cast<size_t>(EngineSettings::DefaultMaxAvailablePeers));
    const int total = EngineSettings::DefaultMaxAvailablePeers + 500;
    for (int i = 0; i < total; ++i) {
        peers.AvailablePeers.Add(MakePeer("tcp://10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":6881"));
    }
    EXPECT_EQ(peers.Available(), EngineSettings::DefaultMaxAvailablePeers);
    EXPECT_EQ(peers.AvailablePeers.front()->ToString(), "tcp://10.1.2.0:6881") << "the first 500 made room";
    EXPECT_FALSE(peers.Contains(*MakePeer("tcp://10.1.0.0:6881")));
    EXPECT_TRUE(peers.Contains(*MakePeer("tcp://10.1.2.0:6881")));

    peers.SetMaxAvailablePeers(10);
    EXPECT_EQ(peers.Available(), 10);
    EXPECT_EQ(peers.AllPeers().size(), 10u);
    ExpectAgreesWithAScan(peers, "trimmed");
}
