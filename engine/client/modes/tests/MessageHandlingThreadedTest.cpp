// What the modes do with each peer message: the dispatch and its gating, the handshake, choking
// and interest, haves and bit fields, serving requests and their checks, cancels and rejects, the
// fast-extension lists, the extension protocol and the opening bundle. The peers are fakes with
// their send queues held, so what a handler queues is read back from the queue.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "engine/client/modes/HashingMode.h"
#include "engine/client/modes/tests/ModeTestSupport.h"
#include "engine/client/peers/AllowedFastAlgorithm.h"
#include "engine/client/peers/tests/PeerTestSupport.h"
#include "engine/metainfo/VersionInfo.h"
#include "engine/peer/PeerExchangeManager.h"
#include "engine/peer/connections/PeerIO.h"
#include "engine/peer/messages/HandshakeMessage.h"

using namespace ModeTest;
using namespace Zelvano::Client::Messages::Standard;
using namespace Zelvano::Client::Messages::FastPeer;
using namespace Zelvano::Client::Messages::Libtorrent;
using Zelvano::Client::DownloadMode;
using Zelvano::Client::Mode;

namespace {

class Messages : public ModeFixture {
protected:
    // Five pieces of 33768 bytes (not a multiple of 16 KiB: each ends in a 1000-byte block), the
    // last 5000 bytes.
    static constexpr int32_t PieceLength = 33768;
    static constexpr int32_t LastPiece = 4;

    void SetUp() override {
        manager = AddTorrent(Layout(1, 5, PieceLength, 5000));
        mode = SetMode<DownloadMode>(*manager);
    }

    // A peer the client does not choke.
    PeerPtr Unchoked(int n, bool fast = true) {
        auto id = Connect(*manager, n, fast);
        OnLoop([&] { id->SetAmChoking(false); });
        return id;
    }

    bool Unharmed() const { return manager->State() == TorrentState::Downloading && !manager->Error(); }

    std::shared_ptr<TorrentManager> manager;
    std::shared_ptr<DownloadMode> mode;
};

}  // namespace

TEST_F(Messages, FastAndExtensionMessagesNeedTheirHandshakeBits) {
    auto plain = Connect(*manager, 1, false, false);
    EXPECT_EQ(Refusal<HaveAllMessage>(*manager, plain), "Peer shouldn't support fast peer messages");
    EXPECT_EQ(Refusal<SuggestPieceMessage>(*manager, plain, 1), "Peer shouldn't support fast peer messages");
    EXPECT_EQ(Refusal<RejectRequestMessage>(*manager, plain, 1, 0, 16384), "Peer shouldn't support fast peer messages");
    EXPECT_EQ(Refusal<LTChat>(*manager, plain), "Peer shouldn't support extension messages");
    EXPECT_EQ(Refusal<PeerExchangeMessage>(*manager, plain), "Peer shouldn't support extension messages");
    // The extended handshake is taken all the same.
    auto handshake = DecodeExtension<ExtendedHandshakeMessage>(0, "d4:reqqi300ee", manager.get());
    ASSERT_NE(handshake, nullptr);
    Send(*manager, plain, handshake);
    EXPECT_EQ(plain->MaxSupportedPendingRequests(), 300);

    auto fast = Connect(*manager, 2, true, true);
    EXPECT_EQ(Refusal<HaveNoneMessage>(*manager, fast), "");
    EXPECT_EQ(Refusal<LTChat>(*manager, fast), "");
    // Nothing decodes into a bundle; a mode refuses one by its class name.
    EXPECT_EQ(Refusal<Zelvano::Client::Messages::MessageBundle>(*manager, fast),
              "Unsupported message found: MessageBundle");
}

TEST_F(Messages, TheHandshakeIsCheckedAndSetsUpThePeer) {
    const auto hash = manager->InfoHash();
    const std::string theirs = "-XX0001-aaaaaaaaaaab";  // the id Connect gives peer 1
    const std::vector<uint8_t> id(theirs.begin(), theirs.end());
    const std::vector<uint8_t> other(20, 'z');
    const auto protocol = Zelvano::VersionInfo::ProtocolStringV100;
    const std::vector<uint8_t> otherBytes(20, 0x42);
    const Zelvano::InfoHash otherHash{std::span<const uint8_t>(otherBytes)};

    struct Case {
        const char* what;
        std::shared_ptr<HandshakeMessage> message;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"protocol", std::make_shared<HandshakeMessage>(hash, id, "BitTorrent protocol", true, true),
         "Invalid protocol string"},
        {"info hash", std::make_shared<HandshakeMessage>(otherHash, id, protocol, true, true),
         "Invalid infohash. Not tracking this torrent"},
        {"peer id", std::make_shared<HandshakeMessage>(hash, other, protocol, true, true),
         "Supplied PeerID didn't match the one the tracker gave us"},
    };
    for (const auto& c : cases) {
        auto peer = Connect(*manager, 1);
        EXPECT_EQ(RefusalOf(*manager, peer, c.message), c.failure) << c.what;
    }

    auto peer = Connect(*manager, 1, false, false);
    Send(*manager, peer, std::make_shared<HandshakeMessage>(hash, id, protocol, true, true));
    EXPECT_TRUE(peer->SupportsFastPeer());
    EXPECT_TRUE(peer->SupportsLTMessages());
    EXPECT_EQ(peer->ClientApp().PeerId(), id);
    const std::vector<uint8_t> address{127, 0, 0, 1};
    EXPECT_EQ(peer->AmAllowedFastPieces(), Zelvano::Client::AllowedFastAlgorithm::Calculate(address, hash, 5u));
    EXPECT_FALSE(peer->AmAllowedFastPieces().empty());

    // A record without an id takes the handshake's; without the fast bit no allowed-fast set.
    auto anonymous = Connect(*manager, 3, false, false);
    OnLoop([&] { anonymous->Peer()->SetPeerId(std::vector<uint8_t>{}); });
    Send(*manager, anonymous, std::make_shared<HandshakeMessage>(hash, other, protocol, false, false));
    EXPECT_EQ(anonymous->Peer()->PeerId(), other);
    EXPECT_FALSE(anonymous->SupportsFastPeer());
    EXPECT_TRUE(anonymous->AmAllowedFastPieces().empty());
}

TEST_F(Messages, ChokingKeepsAFastPeersRequestsAndDropsTheOthers) {
    for (const bool fast : {true, false}) {
        auto peer = Connect(*manager, fast ? 1 : 2, fast);
        Send<BitfieldMessage>(*manager, peer, std::make_shared<Zelvano::Common::BitField>(
                                                  Zelvano::Common::BitField(5).SetAll(true)));
        EXPECT_TRUE(peer->AmInterested());
        Send<UnchokeMessage>(*manager, peer);
        EXPECT_FALSE(peer->IsChoking());
        EXPECT_EQ(peer->AmRequestingPiecesCount(), 2) << fast;
        const auto queued = Drain(*peer);
        ASSERT_FALSE(queued.empty());
        EXPECT_EQ(queued[0], "Interested");
        Send<ChokeMessage>(*manager, peer);
        EXPECT_TRUE(peer->IsChoking());
        EXPECT_EQ(peer->AmRequestingPiecesCount(), fast ? 2 : 0) << fast;
    }
}

TEST_F(Messages, ARejectReturnsTheRequestToThePicker) {
    auto peer = Connect(*manager, 1);
    Send<HaveAllMessage>(*manager, peer);
    Send<UnchokeMessage>(*manager, peer);
    auto queued = Drain(*peer);
    ASSERT_EQ(queued.size(), 3u);  // Interested, then the two requests
    int32_t piece = -1, offset = -1, length = -1;
    ASSERT_EQ(std::sscanf(queued[1].c_str(), "Bundle[Request %d/%d/%d]", &piece, &offset, &length), 3) << queued[1];
    EXPECT_EQ(peer->AmRequestingPiecesCount(), 2);
    // A reject of a block never asked for changes nothing.
    Send<RejectRequestMessage>(*manager, peer, piece, offset + 1, length);
    EXPECT_EQ(peer->AmRequestingPiecesCount(), 2);
    Send<RejectRequestMessage>(*manager, peer, piece, offset, length);
    EXPECT_EQ(peer->AmRequestingPiecesCount(), 1);
}

TEST_F(Messages, HavesMakeTheClientInterestedOnce) {
    Have(*manager, 0, 0);
    auto peer = Connect(*manager, 1);
    Send<HaveMessage>(*manager, peer, 0);  // a piece the client has: no interest
    EXPECT_FALSE(peer->AmInterested());
    for (int32_t piece = 1; piece < 5; ++piece) {
        Send<HaveMessage>(*manager, peer, piece);
    }
    EXPECT_EQ(peer->HaveMessagesReceived(), 5);
    EXPECT_TRUE(peer->BitField()->AllTrue());
    EXPECT_TRUE(peer->Peer()->IsSeeder());
    const auto queued = Drain(*peer);
    EXPECT_EQ(std::count(queued.begin(), queued.end(), "Interested"), 1);
    // A have outside the torrent ends the peer (and only the peer).
    EXPECT_NE(Refusal<HaveMessage>(*manager, peer, 5), "");
    EXPECT_NE(Refusal<HaveMessage>(*manager, peer, -1), "");
    EXPECT_TRUE(Unharmed());
}

TEST_F(Messages, HaveAllHaveNoneAndBitfieldsSetThePeersPiecesAndTheInterest) {
    auto peer = Connect(*manager, 1);
    Send<HaveAllMessage>(*manager, peer);
    EXPECT_TRUE(peer->BitField()->AllTrue());
    EXPECT_TRUE(peer->Peer()->IsSeeder());
    EXPECT_TRUE(peer->AmInterested());
    Send<HaveNoneMessage>(*manager, peer);
    EXPECT_TRUE(peer->BitField()->AllFalse());
    EXPECT_FALSE(peer->Peer()->IsSeeder());
    EXPECT_FALSE(peer->AmInterested());
    EXPECT_EQ(Drain(*peer), (std::vector<std::string>{"Interested", "NotInterested"}));

    // A bit field of pieces the client has already is not interesting.
    Have(*manager, 0, 1);
    auto field = std::make_shared<Zelvano::Common::BitField>(5);
    field->Set(0, true).Set(1, true);
    Send<BitfieldMessage>(*manager, peer, field);
    EXPECT_EQ(peer->BitField(), field);
    EXPECT_FALSE(peer->AmInterested());
    field = std::make_shared<Zelvano::Common::BitField>(5);
    field->Set(3, true);
    Send<BitfieldMessage>(*manager, peer, field);
    EXPECT_TRUE(peer->AmInterested());
    // A field of another length is refused.
    EXPECT_EQ(Refusal<BitfieldMessage>(*manager, peer, std::make_shared<Zelvano::Common::BitField>(7)),
              "Invalid bitfield received");
    EXPECT_TRUE(Unharmed());
}

TEST_F(Messages, RequestLengthsFollowTheBlockRules) {
    Have(*manager, 0, LastPiece);
    struct Case {
        int32_t piece, offset, length;
        bool served;  // else the connection ends
    };
    const std::vector<Case> cases = {
        {0, 0, 16384, true},
        {0, 0, 4096, true},
        {0, 0, 33768, true},       // a whole piece, within 65600
        {1, 32768, 1000, true},    // the short block that ends its piece
        {0, 0, 4095, false},
        {0, 100, 1000, false},     // short, and not at the end of its piece
        {0, 0, 65601, false},
        {0, 0, 0, false},
        {0, 0, -5, false},
        {LastPiece, 0, 100, true},  // any length in the last piece
        {LastPiece, 0, 5000, true},
        {LastPiece, 4900, 100, true},
    };
    for (const auto& c : cases) {
        auto peer = Unchoked(1);
        const auto failure = Refusal<RequestMessage>(*manager, peer, c.piece, c.offset, c.length);
        if (c.served) {
            EXPECT_EQ(failure, "") << c.piece << "/" << c.offset << "/" << c.length;
            EXPECT_EQ(Drain(*peer), (std::vector<std::string>{"Piece " + std::to_string(c.piece) + "/" +
                                                              std::to_string(c.offset) + "/" +
                                                              std::to_string(c.length)}));
            EXPECT_EQ(peer->IsRequestingPiecesCount(), 1);
        } else {
            EXPECT_EQ(failure, "Illegal piece request received. Peer requested " + std::to_string(c.length) + " byte")
                << c.piece << "/" << c.offset << "/" << c.length;
            EXPECT_EQ(peer->QueueLength(), 0);
        }
    }
    EXPECT_TRUE(Unharmed());
}

TEST_F(Messages, RequestsLongerThanOneFrameHoldsAreRefusedNotDropped) {
    // Pieces long enough that only the frame limit stands in the way.
    auto big = AddTorrent(Layout(7, 3, 131072, 131072));
    SetMode<DownloadMode>(*big);
    Have(*big, 0, 2);
    auto unchoked = [&](int n, bool fast) {
        auto id = Connect(*big, n, fast);
        OnLoop([&] { id->SetAmChoking(false); });
        return id;
    };
    constexpr int32_t most = Zelvano::Client::Connections::PeerIO::MaxBlockLength;
    static_assert(most == 65527);
    auto fast = unchoked(1, true);
    auto plain = unchoked(2, false);
    EXPECT_EQ(Refusal<RequestMessage>(*big, fast, 0, 0, most), "");
    EXPECT_EQ(Drain(*fast), (std::vector<std::string>{"Piece 0/0/65527"}));
    for (const int32_t length : {most + 1, 65536, 65537, 65600}) {
        EXPECT_EQ(Refusal<RequestMessage>(*big, fast, 1, 0, length), "") << length;
        EXPECT_EQ(Drain(*fast), (std::vector<std::string>{"Reject 1/0/" + std::to_string(length)})) << length;
        EXPECT_EQ(Refusal<RequestMessage>(*big, plain, 1, 0, length), "") << length;
        EXPECT_EQ(plain->QueueLength(), 0) << length;
    }
    EXPECT_EQ(fast->IsRequestingPiecesCount(), 1);  // only the block it was served
    EXPECT_EQ(plain->IsRequestingPiecesCount(), 0);
    // Past what the protocol allows at all, the connection ends as before.
    EXPECT_EQ(Refusal<RequestMessage>(*big, fast, 1, 0, 65601), "Illegal piece request received. Peer requested 65601 byte");
    EXPECT_EQ(big->State(), TorrentState::Downloading);
}

TEST_F(Messages, RequestsOutsideTheTorrentOrForMissingPiecesAreRefused) {
    Have(*manager, 0, 3);  // not the last piece
    struct Case {
        int32_t piece, offset, length;
    };
    const std::vector<Case> cases = {
        {5, 0, 16384},            // past the last piece
        {-1, 0, 16384},
        {0, 30000, 16384},        // runs past the end of the piece
        {0, -16384, 16384},
        {0, 2147483647, 16384},   // the end would overflow 32 bits
        {LastPiece, 0, 0},        // the last piece takes any length but 0
        {LastPiece, 0, 16384},    // a piece the client does not have (and too long for it)
        {LastPiece, 0, 100},      // a piece the client does not have
    };
    auto fast = Unchoked(1, true);
    auto plain = Unchoked(2, false);
    for (const auto& c : cases) {
        EXPECT_EQ(Refusal<RequestMessage>(*manager, fast, c.piece, c.offset, c.length), "");
        EXPECT_EQ(Drain(*fast), (std::vector<std::string>{"Reject " + std::to_string(c.piece) + "/" +
                                                          std::to_string(c.offset) + "/" + std::to_string(c.length)}));
        EXPECT_EQ(Refusal<RequestMessage>(*manager, plain, c.piece, c.offset, c.length), "");
        EXPECT_EQ(plain->QueueLength(), 0);
    }
    EXPECT_EQ(fast->IsRequestingPiecesCount(), 0);
    EXPECT_EQ(fast->InvalidRequests(), static_cast<int32_t>(cases.size()));
    EXPECT_TRUE(Unharmed());
}

TEST_F(Messages, APeerThatKeepsSendingBadRequestsIsDropped) {
    Have(*manager, 0, 0);
    for (const bool fast : {true, false}) {
        auto peer = Unchoked(fast ? 1 : 2, fast);
        for (int32_t i = 1; i < Mode::MaxInvalidRequests; ++i) {
            ASSERT_EQ(Refusal<RequestMessage>(*manager, peer, 3, 0, 16384), "") << i;
        }
        EXPECT_EQ(peer->QueueLength(), fast ? Mode::MaxInvalidRequests - 1 : 0);
        EXPECT_EQ(Refusal<RequestMessage>(*manager, peer, 3, 0, 16384), "Too many invalid piece requests");
    }
    EXPECT_TRUE(Unharmed());
}

TEST_F(Messages, AChokedPeerIsServedOnlyItsAllowedFastPieces) {
    Have(*manager, 0, LastPiece);
    auto plain = Connect(*manager, 1, false);
    Send<RequestMessage>(*manager, plain, 0, 0, 16384);
    EXPECT_EQ(plain->QueueLength(), 0);  // not a word to a choked peer without the fast extension

    auto fast = Connect(*manager, 2, true);
    OnLoop([&] { fast->SetAmAllowedFastPieces({2}); });
    Send<RequestMessage>(*manager, fast, 0, 0, 16384);
    Send<RequestMessage>(*manager, fast, 2, 16384, 16384);
    EXPECT_EQ(Drain(*fast), (std::vector<std::string>{"Reject 0/0/16384", "Piece 2/16384/16384"}));
    EXPECT_EQ(fast->IsRequestingPiecesCount(), 1);
    EXPECT_EQ(fast->InvalidRequests(), 0);
}

TEST_F(Messages, QueuedReadsAreCappedAtTheAdvertisedQueueDepth) {
    Have(*manager, 0, LastPiece);
    auto fast = Unchoked(1, true);
    auto plain = Unchoked(2, false);
    for (int32_t i = 0; i < Mode::MaxQueuedReads; ++i) {
        Send<RequestMessage>(*manager, fast, i % 4, 0, 16384);
        Send<RequestMessage>(*manager, plain, i % 4, 0, 16384);
    }
    EXPECT_EQ(fast->IsRequestingPiecesCount(), Mode::MaxQueuedReads);
    // The cap is what our extended handshake advertises.
    EXPECT_EQ(ExtendedHandshakeMessage(static_cast<const Zelvano::Client::IPeerTorrent&>(*manager)).MaxRequests(),
              Mode::MaxQueuedReads);
    Send<RequestMessage>(*manager, fast, 1, 16384, 16384);
    Send<RequestMessage>(*manager, plain, 1, 16384, 16384);
    EXPECT_EQ(fast->IsRequestingPiecesCount(), Mode::MaxQueuedReads);
    EXPECT_EQ(plain->IsRequestingPiecesCount(), Mode::MaxQueuedReads);
    auto queued = Drain(*fast);
    ASSERT_EQ(queued.size(), static_cast<size_t>(Mode::MaxQueuedReads + 1));
    EXPECT_EQ(queued.back(), "Reject 1/16384/16384");
    EXPECT_EQ(plain->QueueLength(), Mode::MaxQueuedReads);
    // Once the connection manager has handed reads on, the peer may ask again.
    OnLoop([&] { plain->SetIsRequestingPiecesCount(Mode::MaxQueuedReads - 1); });
    Send<RequestMessage>(*manager, plain, 1, 16384, 16384);
    EXPECT_EQ(plain->IsRequestingPiecesCount(), Mode::MaxQueuedReads);
    // The cap counts no invalid requests.
    EXPECT_EQ(fast->InvalidRequests(), 0);
}

TEST_F(Messages, ACancelRemovesTheBlockWhereverItWaits) {
    Have(*manager, 0, LastPiece);
    auto peer = Unchoked(1);
    OnLoop([&] { peer->Enqueue(std::make_shared<KeepAliveMessage>()); });
    Send<RequestMessage>(*manager, peer, 0, 0, 16384);
    Send<RequestMessage>(*manager, peer, 0, 16384, 16384);
    OnLoop([&] { peer->Enqueue(std::make_shared<HaveMessage>(3)); });
    Send<RequestMessage>(*manager, peer, 0, 0, 16384);
    EXPECT_EQ(peer->IsRequestingPiecesCount(), 3);
    // Every queued copy goes; the rest keep their order.
    Send<CancelMessage>(*manager, peer, 0, 0, 16384);
    EXPECT_EQ(peer->IsRequestingPiecesCount(), 1);
    EXPECT_EQ(Drain(*peer), (std::vector<std::string>{"KeepAlive", "Piece 0/16384/16384", "Have 3"}));

    // A read still waiting to be queued, and one being read from disk: the first of each goes.
    OnLoop([&] {
        peer->SetIsRequestingPiecesCount(4);
        peer->PieceReads.push_back(std::make_shared<PieceMessage>(1, 0, 16384));
        peer->PieceReads.push_back(std::make_shared<PieceMessage>(1, 0, 16384));
        peer->ReadsInFlight.push_back(std::make_shared<PieceMessage>(1, 0, 16384));
        peer->ReadsInFlight.push_back(std::make_shared<PieceMessage>(2, 0, 16384));
    });
    Send<CancelMessage>(*manager, peer, 1, 0, 16384);
    EXPECT_EQ(peer->PieceReads.size(), 1u);
    ASSERT_EQ(peer->ReadsInFlight.size(), 1u);
    EXPECT_EQ(peer->ReadsInFlight.front()->PieceIndex(), 2);
    EXPECT_EQ(peer->IsRequestingPiecesCount(), 2);
    // A cancel of nothing changes nothing, and the count never goes below 0.
    OnLoop([&] { peer->SetIsRequestingPiecesCount(0); });
    Send<CancelMessage>(*manager, peer, 2, 0, 16384);
    EXPECT_EQ(peer->IsRequestingPiecesCount(), 0);
    EXPECT_TRUE(peer->ReadsInFlight.empty());
}

TEST_F(Messages, SuggestionsAndAllowedFastPiecesAreBoundedAndDistinct) {
    Have(*manager, 1, 1);
    auto peer = Connect(*manager, 1);
    for (const int32_t piece : {2, 2, 5, -1, 3, 1000000}) {
        Send<SuggestPieceMessage>(*manager, peer, piece);
    }
    EXPECT_EQ(peer->SuggestedPieces(), (std::vector<int32_t>{2, 3}));
    for (const int32_t piece : {0, 0, 1, 5, -1, 4}) {
        Send<AllowedFastMessage>(*manager, peer, piece);
    }
    EXPECT_EQ(peer->IsAllowedFastPieces(), (std::vector<int32_t>{0, 4}));

    // A bigger torrent, to fill the lists.
    auto big = AddTorrent(Layout(2, 200, 16384));
    SetMode<DownloadMode>(*big);
    auto flooder = Connect(*big, 2);
    for (int32_t round = 0; round < 3; ++round) {
        for (int32_t piece = 0; piece < 200; ++piece) {
            Send<SuggestPieceMessage>(*big, flooder, piece);
            Send<AllowedFastMessage>(*big, flooder, piece);
        }
    }
    ASSERT_EQ(flooder->SuggestedPieces().size(), Mode::MaxSuggestedPieces);
    EXPECT_EQ(flooder->SuggestedPieces().front(), 200 - static_cast<int32_t>(Mode::MaxSuggestedPieces));
    EXPECT_EQ(flooder->SuggestedPieces().back(), 199);
    ASSERT_EQ(flooder->IsAllowedFastPieces().size(), Mode::MaxAllowedFastPieces);
    EXPECT_EQ(flooder->IsAllowedFastPieces().front(), 0);
    EXPECT_EQ(big->State(), TorrentState::Downloading);
}

TEST_F(Messages, AnAllowedFastPieceIsAskedForAtOnceWhileThePeerChokes) {
    // Big enough to stay out of the end game, which asks nothing of a peer that chokes.
    auto big = AddTorrent(Layout(3, 100));
    SetMode<DownloadMode>(*big);
    Have(*big, 1, 1);
    // Interested in a peer that chokes us: nothing to ask for until it allows a piece.
    auto peer = Connect(*big, 1);
    Send<HaveAllMessage>(*big, peer);
    EXPECT_EQ(Drain(*peer), (std::vector<std::string>{"Interested"}));
    Send<AllowedFastMessage>(*big, peer, 1);  // one the client has: ignored
    EXPECT_EQ(peer->AmRequestingPiecesCount(), 0);
    Send<AllowedFastMessage>(*big, peer, 3);
    EXPECT_EQ(peer->AmRequestingPiecesCount(), 2);
    EXPECT_EQ(Drain(*peer),
              (std::vector<std::string>{"Bundle[Request 3/0/16384]", "Bundle[Request 3/16384/16384]"}));

    // Not interested, or already unchoked: an allowed piece asks for nothing more.
    auto uninterested = Connect(*big, 2);
    Send<AllowedFastMessage>(*big, uninterested, 4);
    EXPECT_EQ(uninterested->QueueLength(), 0);
    auto unchoked = Connect(*big, 3);
    Send<HaveAllMessage>(*big, unchoked);
    Send<UnchokeMessage>(*big, unchoked);
    const int32_t asked = unchoked->AmRequestingPiecesCount();
    const int32_t queued = unchoked->QueueLength();
    Send<AllowedFastMessage>(*big, unchoked, 5);
    EXPECT_EQ(unchoked->AmRequestingPiecesCount(), asked);
    EXPECT_EQ(unchoked->QueueLength(), queued);
}

TEST_F(Messages, PortKeepAliveAndInterest) {
    auto peer = Connect(*manager, 1);
    Send<PortMessage>(*manager, peer, static_cast<uint16_t>(51413));
    EXPECT_EQ(peer->Port(), 51413);
    clock.Advance(30s);
    Send<KeepAliveMessage>(*manager, peer);
    EXPECT_EQ(peer->LastMessageReceived(), clock.Now());
    Send<InterestedMessage>(*manager, peer);
    EXPECT_TRUE(peer->IsInterested());
    Send<NotInterestedMessage>(*manager, peer);
    EXPECT_FALSE(peer->IsInterested());
    EXPECT_EQ(peer->QueueLength(), 0);
}

TEST_F(Messages, TheExtendedHandshakeTakesThePeersLimitsAndExtensions) {
    auto peer = Connect(*manager, 1);
    auto handshake =
        DecodeExtension<ExtendedHandshakeMessage>(0, "d1:md11:ut_metadatai3e6:ut_pexi1ee1:pi7000e4:reqqi500ee",
                                                  manager.get());
    ASSERT_NE(handshake, nullptr);
    Send(*manager, peer, handshake);
    EXPECT_EQ(peer->Peer()->LocalPort(), 7000);
    EXPECT_EQ(peer->MaxSupportedPendingRequests(), 500);
    EXPECT_TRUE(peer->ExtensionSupports().Supports("ut_metadata"));
    ASSERT_NE(peer->PeerExchangeManager(), nullptr);
    // It tells this peer, under the id the peer gave "ut_pex".
    OnLoop([&] { peer->PeerExchangeManager()->OnTick(); });
    EXPECT_EQ(Drain(*peer), (std::vector<std::string>{"PeerExchangeMessage: 0 peers"}));
    const auto first = peer->PeerExchangeManager();
    Send(*manager, peer, handshake);
    EXPECT_TRUE(first->Disposed());
    EXPECT_NE(peer->PeerExchangeManager(), first);

    // No "reqq" and no port: at least one request, the port kept; no peer exchange without "ut_pex".
    auto other = Connect(*manager, 2);
    Send(*manager, other, DecodeExtension<ExtendedHandshakeMessage>(0, "d1:md11:ut_metadatai3eee", manager.get()));
    EXPECT_EQ(other->MaxSupportedPendingRequests(), 1);
    EXPECT_EQ(other->Peer()->LocalPort(), 0);
    EXPECT_EQ(other->PeerExchangeManager(), nullptr);

    // A private torrent exchanges no peers.
    auto layout = Layout(3, 2);
    layout.isPrivate = true;
    auto secret = AddTorrent(layout);
    SetMode<DownloadMode>(*secret);
    auto third = Connect(*secret, 3);
    Send(*secret, third, DecodeExtension<ExtendedHandshakeMessage>(0, "d1:md6:ut_pexi1eee", secret.get()));
    EXPECT_TRUE(third->ExtensionSupports().Supports("ut_pex"));
    EXPECT_EQ(third->PeerExchangeManager(), nullptr);
}

TEST_F(Messages, PeerExchangeAddsPeersWithinTheConnectionLimit) {
    auto peer = Connect(*manager, 1);
    const std::vector<uint8_t> two{127, 0, 0, 10, 0x1a, 0xe1, 127, 0, 0, 11, 0x1a, 0xe1};
    auto message = [&](const std::vector<uint8_t>& added) {
        auto m = std::make_shared<PeerExchangeMessage>();
        m->SetAdded(added);
        m->SetAdded6(std::span<const uint8_t>());
        return m;
    };
    Send(*manager, peer, message(two));
    EXPECT_EQ(OnLoop([&] { return manager->Peers().Available(); }), 2);
    // Again: nothing new.
    Send(*manager, peer, message(two));
    EXPECT_EQ(OnLoop([&] { return manager->Peers().Available(); }), 2);

    // At the connection limit (one connected plus two available) nothing is taken.
    manager->SettingsPtr()->SetMaxConnections(3);
    Send(*manager, peer, message({127, 0, 0, 12, 0x1a, 0xe1}));
    EXPECT_EQ(OnLoop([&] { return manager->Peers().Available(); }), 2);
    // Nor with peer exchange off.
    manager->SettingsPtr()->SetMaxConnections(0);
    manager->SettingsPtr()->SetEnablePeerExchange(false);
    Send(*manager, peer, message({127, 0, 0, 12, 0x1a, 0xe1}));
    EXPECT_EQ(OnLoop([&] { return manager->Peers().Available(); }), 2);
    // A torn compact string gives what whole entries it has.
    manager->SettingsPtr()->SetEnablePeerExchange(true);
    Send(*manager, peer, message({127, 0, 0, 12, 0x1a, 0xe1, 127, 0}));
    EXPECT_EQ(OnLoop([&] { return manager->Peers().Available(); }), 3);
    EXPECT_TRUE(Unharmed());
}

TEST_F(Messages, MetadataIsServedInPiecesOf16KiB) {
    // An info dictionary of exactly 32768 bytes: pieces 0 and 1 exist, 2 does not.
    auto torrent = PeerTest::MakeTorrent(4, 32768);
    ASSERT_EQ(torrent->Metadata().size(), 32768u);
    auto served = AddTorrent(torrent);
    SetMode<DownloadMode>(*served);
    auto peer = Connect(*served, 1);
    OnLoop([&] { peer->SetExtensionSupports(Zelvano::Client::Messages::Libtorrent::ExtensionMessage::SupportedMessages()); });
    for (const int32_t piece : {0, 1, 2}) {
        Send(*served, peer, DecodeExtension<LTMetadata>(2, "d8:msg_typei0e5:piecei" + std::to_string(piece) + "ee",
                                                        served.get()));
    }
    // Data and rejects from the peer are not requests: nothing answers them.
    Send(*served, peer, DecodeExtension<LTMetadata>(2, "d8:msg_typei2e5:piecei0ee", served.get()));
    EXPECT_EQ(Drain(*peer), (std::vector<std::string>{"Metadata Data 0", "Metadata Data 1", "Metadata Reject 2"}));
}

TEST_F(Messages, TheOpeningBundleFitsThePeer) {
    struct Case {
        const char* what;
        bool fast, extended;
        int32_t have;  // pieces the client has, from 0
        std::string bundle;
    };
    const std::vector<Case> cases = {
        {"fast, nothing", true, true, 0, "Bundle[HaveNone,ExtendedHandshake,AllowedFast"},
        {"fast, some", true, false, 2, "Bundle[Bitfield,AllowedFast"},
        {"fast, all", true, false, 5, "Bundle[HaveAll,AllowedFast"},
        {"plain, nothing", false, true, 0, "Bundle[Bitfield,ExtendedHandshake]"},
        {"plain, all", false, false, 5, "Bundle[Bitfield]"},
    };
    int n = 1;
    for (const auto& c : cases) {
        auto torrent = AddTorrent(Layout(10 + n, 5));
        SetMode<DownloadMode>(*torrent);
        if (c.have > 0) {
            Have(*torrent, 0, c.have - 1);
        }
        auto peer = Connect(*torrent, n++, c.fast, c.extended);
        OnLoop([&] {
            if (c.fast) {
                peer->SetAmAllowedFastPieces({3, 1});
            }
            torrent->HandlePeerConnected(peer, Zelvano::Common::Direction::Incoming);
        });
        const auto queued = Drain(*peer);
        ASSERT_EQ(queued.size(), 1u) << c.what;
        if (c.fast) {
            EXPECT_EQ(queued[0], c.bundle + " 3,AllowedFast 1]") << c.what;
        } else {
            EXPECT_EQ(queued[0], c.bundle) << c.what;
        }
    }
    // The bit field sent is the torrent's own object, so it says what the client has when it goes.
    auto peer = Connect(*manager, 9, false, false);
    auto bundle = OnLoop([&] {
        auto b = std::make_shared<Zelvano::Client::Messages::MessageBundle>();
        mode->AppendBitfieldMessage(*peer, *b);
        return b;
    });
    auto bitfield = std::dynamic_pointer_cast<BitfieldMessage>(bundle->Messages().at(0));
    ASSERT_NE(bitfield, nullptr);
    EXPECT_EQ(bitfield->BitField(), manager->BitfieldPtr());
}

TEST_F(Messages, HostileSequencesLeaveTheTorrentAlone) {
    Have(*manager, 0, 2);
    auto peer = Unchoked(1);
    // A storm of nonsense from one peer: each kind refused or ignored.
    for (int i = 0; i < 10000; ++i) {
        Send<SuggestPieceMessage>(*manager, peer, i * 7919 - 5000);
    }
    EXPECT_LE(peer->SuggestedPieces().size(), Mode::MaxSuggestedPieces);
    EXPECT_NE(Refusal<RequestMessage>(*manager, peer, 0, 0, 1 << 30), "");
    EXPECT_EQ(Refusal<RequestMessage>(*manager, peer, 1 << 30, 0, 16384), "");   // refused, not an error
    EXPECT_EQ(Refusal<RequestMessage>(*manager, peer, 4, 0, 100), "");            // a piece we lack
    EXPECT_EQ(Refusal<CancelMessage>(*manager, peer, -7, -7, -7), "");
    EXPECT_EQ(Refusal<RejectRequestMessage>(*manager, peer, 1 << 30, -1, 0), "");
    EXPECT_EQ(Refusal<AllowedFastMessage>(*manager, peer, -100), "");
    // Blocks nobody asked for are dropped.
    EXPECT_EQ(Refusal<PieceMessage>(*manager, peer, 3, 0, 16384), "");
    EXPECT_EQ(Refusal<PieceMessage>(*manager, peer, 99, -1, 16384), "");
    // Peer exchange with keys missing and a torn address.
    EXPECT_EQ(RefusalOf(*manager, peer, DecodeExtension<PeerExchangeMessage>(3, "d5:added3:abce", manager.get())), "");
    EXPECT_TRUE(Unharmed());
    EXPECT_EQ(OnLoop([&] { return manager->Peers().ConnectedPeers.Count(); }), 1);
    // What the peer got back: rejects only, never a piece.
    for (const auto& queued : Drain(*peer)) {
        EXPECT_EQ(queued.rfind("Reject", 0), 0u) << queued;
    }
}

TEST_F(Messages, EachModeTakesBlocksItsOwnWay) {
    using namespace Zelvano::Client;
    struct Case {
        const char* what;
        std::function<std::shared_ptr<Mode>(TorrentManager&)> make;
        bool counted;  // the base handler ran
        bool closed;
    };
    const std::vector<Case> cases = {
        {"downloading", [](TorrentManager& m) { return std::make_shared<DownloadMode>(m); }, true, false},
        {"paused", [](TorrentManager& m) { return std::make_shared<PausedMode>(m); }, true, false},
        {"hashing", [](TorrentManager& m) { return std::make_shared<HashingMode>(m, false, false); }, false, true},
        {"stopping", [](TorrentManager& m) { return std::make_shared<StoppingMode>(m); }, false, false},
        {"stopped", [](TorrentManager& m) { return std::make_shared<StoppedMode>(m); }, true, false},
        {"error", [](TorrentManager& m) { return std::make_shared<ErrorMode>(m); }, true, false},
    };
    uint32_t seed = 100;
    for (const auto& c : cases) {
        auto torrent = AddTorrent(Layout(seed++, 2));
        auto peer = Connect(*torrent, 1);
        OnLoop([&] { torrent->Peers().ConnectedPeers.clear(); });
        // To the mode object itself: a stopping torrent may be stopped by the end of its first tick.
        OnLoop([&] {
            auto mode = c.make(*torrent);
            torrent->SetMode(mode);
            torrent->Peers().ConnectedPeers.Add(peer);
            auto block = std::make_shared<PieceMessage>(0, 0, 16384);
            mode->HandleMessage(*peer, *block);
        });
        EXPECT_EQ(peer->PiecesReceived(), c.counted ? 1 : 0) << c.what;
        EXPECT_EQ(ConnectionOf(peer).disposals > 0, c.closed) << c.what;
        OnLoop([&] { torrent->Peers().ConnectedPeers.clear(); });
    }
}
