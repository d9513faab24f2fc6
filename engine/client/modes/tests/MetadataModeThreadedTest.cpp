// The metadata mode against fake peers whose send queues are held: the requests it queues are read
// back, and the peers' answers are handed to the mode on the loop. Time is a manual clock.

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "engine/client/disk/FileLayer.h"
#include "engine/client/modes/MetadataMode.h"
#include "engine/client/modes/tests/ModeTestSupport.h"
#include "platform/crypto/Hash.h"

using namespace ModeTest;
using namespace Zelvano::Client::Messages::Libtorrent;
using Zelvano::Client::MetadataMode;
using EngineTest::BStr;
using Bytes = std::vector<uint8_t>;
using Type = LTMetadata::eMessageType;

namespace {

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An info dictionary of exactly `size` bytes (one file of two pieces), padded by a key of its own.
std::string MakeInfo(size_t size, const std::string& name = "meta.bin") {
    // The content of 32768 bytes in pieces of 16384 needs two hashes, hence the 40 bytes of
    // "pieces". The padding key "zzz" sorts after "pieces", so the keys stay in order.
    const std::string head = "d6:lengthi32768e4:name" + BStr(name) + "12:piece lengthi16384e6:pieces" +
                             BStr(std::string(40, 'h')) + "3:zzz";
    // The padding's own length prefix takes room too, so the size is found by trying downwards.
    // For 40000 bytes the head is 110, the search starts at 39887 and ends at 39883, where
    // "39883:" and the closing "e" take the other 7. The wanted size must exceed the head by more
    // than 3 bytes, as the subtraction is unsigned.
    for (size_t pad = size - head.size() - 3; pad > 0; --pad) {
        std::string info = head + BStr(std::string(pad, 'p')) + "e";
        if (info.size() == size) {
            return info;
        }
    }
    // Some sizes cannot be reached, because the prefix grows by a digit: with the default name, 9
    // bytes of padding give 122 in all and 10 give 124, never 123.
    ADD_FAILURE() << "no padding gives " << size << " bytes";
    return {};
}

// The info hash is the SHA-1 of the info bytes as they stand. It can be made for bytes that are no
// valid dictionary, which the Unloadable tests rely on.
Zelvano::InfoHash HashOf(const Bytes& bytes) {
    const auto digest = Rivulo::Platform::Sha1::Compute(std::span<const uint8_t>(bytes));
    return Zelvano::InfoHash(std::span<const uint8_t>(digest.data(), digest.size()));
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file layer whose creations fail.
class FullDisk : public Zelvano::Client::Storage::ForwardingFileLayer {
public:
    // Fails before any file exists, unlike a failing write.
    int Open(const char*, int, mode_t) override { return -ENOSPC; }
};

// A test calls Start first, which creates the manager and the mode, then adds peers with Peer and
// answers requests with Data. The mode's effects are read back through Drain, Buffer and the
// manager's state.
class Metadata : public ModeFixture {
protected:
    // A torrent of a magnet link whose info dictionary is `info`, in the metadata mode.
    void Start(const Bytes& info, std::vector<Zelvano::RawTrackerTier> tiers = {},
               Zelvano::Client::Storage::IFileLayer* files = nullptr) {
        // Kept as the reference: Data cuts its pieces from it by default, and tests compare the
        // buffer and the saved copy with it.
        metadata = info;
        std::filesystem::create_directories(torrents());
        // The manager is given the hash alone, never the info bytes, so the mode can learn those
        // only from peers.
        manager = AddManager(TorrentManager::Create(HashOf(info), dir.Path() / "data",
                                                    std::make_shared<Zelvano::Client::TorrentSettings>(), torrents(),
                                                    std::move(tiers)));
        // Without a file layer the argument is left out altogether, so the mode uses its own
        // default.
        mode = files ? SetMode<MetadataMode>(*manager, torrents(), *files) : SetMode<MetadataMode>(*manager, torrents());
    }

    std::filesystem::path torrents() const { return dir.Path() / "torrents"; }

    // A peer that offers ut_metadata (as its id 3) and announces `size`.
    PeerPtr Peer(int n, int64_t size) {
        auto id = Connect(*manager, n);
        Announce(id, size);
        return id;
    }
    void Announce(const PeerPtr& id, int64_t size) {
        // Goes through the real decoder as extension message 0, the extended handshake. Handling
        // it is enough to make the mode set up its buffer and send a request; no tick is needed.
        Send(*manager, id,
             DecodeExtension<ExtendedHandshakeMessage>(
                 0, "d1:md11:ut_metadatai3ee13:metadata_sizei" + std::to_string(size) + "ee", manager.get()));
    }

    // Piece `piece` of `bytes` as a peer sends it (our ut_metadata id is 2).
    std::string Data(const PeerPtr& id, int32_t piece, const Bytes& bytes) {
        // The message is given the whole buffer and picks the piece out itself, so the size of
        // `bytes` also sets the total size it claims. An empty result means only that nothing was
        // thrown: data that the mode ignores gives "" as well.
        return RefusalOf(*manager, id, std::make_shared<LTMetadata>(uint8_t{2}, Type::Data, piece, bytes));
    }
    std::string Data(const PeerPtr& id, int32_t piece) { return Data(id, piece, metadata); }

    static std::string Request(int piece) { return "Metadata Request " + std::to_string(piece); }

    // Advances the clock and runs one tick of the mode.
    void Tick(std::chrono::seconds elapsed, int32_t counter = 2) {
        // The clock moves before the tick, so the tick already sees the time as passed. One large
        // step is a single tick, not one for each second.
        clock.Advance(elapsed);
        OnLoop([&] { mode->Tick(counter); });
    }

    // Copies the buffer on the loop, where the mode works on it. No buffer at all reads as an
    // empty one.
    Bytes Buffer() {
        return OnLoop([&] { return mode->Stream() ? *mode->Stream() : Bytes{}; });
    }

    bool Ready() { return manager->State() == TorrentState::MetadataReady && manager->HasMetadata(); }

    Bytes metadata;
    std::shared_ptr<TorrentManager> manager;
    std::shared_ptr<MetadataMode> mode;
};

}  // namespace

TEST_F(Metadata, FortyThousandBytesComeInThreePiecesAndInstallTheTorrent) {
    Start(ToBytes(MakeInfo(40000)));
    auto peer = Peer(1, 40000);
    EXPECT_EQ(Buffer().size(), 40000u);
    // One request is out at a time, and each accepted piece brings the next request at once,
    // without a tick.
    EXPECT_EQ(Drain(*peer), std::vector<std::string>{Request(0)});
    EXPECT_EQ(Data(peer, 0), "");
    EXPECT_EQ(Drain(*peer), std::vector<std::string>{Request(1)});
    EXPECT_EQ(Data(peer, 1), "");
    EXPECT_EQ(Drain(*peer), std::vector<std::string>{Request(2)});
    // The last piece is what remains: 40000 - 2 * 16384 = 7232 bytes.
    const LTMetadata last(uint8_t{2}, Type::Data, 2, metadata);
    EXPECT_EQ(last.MetadataPiece().size(), 7232u);
    EXPECT_EQ(Data(peer, 2), "");

    EXPECT_TRUE(Ready());
    EXPECT_TRUE(Drain(*peer).empty());
    const auto torrent = manager->Torrent();
    ASSERT_TRUE(torrent);
    EXPECT_EQ(torrent->InfoHash(), manager->InfoHash());
    // These two pieces are those of the torrent's content, 32768 / 16384, and have nothing to do
    // with the three pieces of metadata fetched above.
    EXPECT_EQ(torrent->Pieces().Count(), 2);
    EXPECT_EQ(OnLoop([&] { return manager->Bitfield().Length(); }), 2);
    // No trackers: the copy holds "info" alone, its bytes as they came.
    const auto copy = torrents() / "meta.bin.torrent";
    EXPECT_EQ(torrent->TorrentPath(), copy.string());
    EXPECT_TRUE(ReadFile(copy) == "d4:info" + std::string(metadata.begin(), metadata.end()) + "e");
    // Still served to others while the owner has not started the torrent again.
    auto other = Peer(2, 0);
    // Clears whatever the new connection queued, so that the answer to the request stands alone.
    Drain(*other);
    Send(*manager, other, std::make_shared<LTMetadata>(uint8_t{2}, Type::Request, 2, Bytes{}));
    EXPECT_EQ(Drain(*other), std::vector<std::string>{"Metadata Data 2"});
}

TEST_F(Metadata, TrackersOfTheMagnetLinkGoIntoTheCopyAheadOfInfo) {
    EngineTest::FakeTrackers::Instance();
    const std::string url = "fake://127.0.0.1:1/announce";
    Start(ToBytes(MakeInfo(20000)), {Zelvano::RawTrackerTier(std::vector<std::string>{url})});
    auto peer = Peer(1, 20000);
    EXPECT_EQ(Data(peer, 0), "");
    // 20000 bytes make two pieces, 16384 and 3616, so this one completes the set.
    EXPECT_EQ(Data(peer, 1), "");
    ASSERT_TRUE(Ready());
    const auto copy = ReadFile(torrents() / "meta.bin.torrent");
    // The link's single tracker appears twice: as "announce", and as the only entry of the only
    // tier, which gives the "ll" and the "ee" around it.
    const std::string head = "d8:announce" + BStr(url) + "13:announce-listll" + BStr(url) + "ee4:info";
    EXPECT_EQ(copy.substr(0, head.size()), head);
    EXPECT_TRUE(copy == head + std::string(metadata.begin(), metadata.end()) + "e");
}

TEST_F(Metadata, ACorruptedPieceClearsTheBufferAndTheNextFetchComesFromOnePeer) {
    Start(ToBytes(MakeInfo(40000)));
    auto a = Peer(1, 40000);
    auto b = Peer(2, 40000);
    EXPECT_EQ(Drain(*a), std::vector<std::string>{Request(0)});
    EXPECT_TRUE(Drain(*b).empty());  // one request at a time
    EXPECT_EQ(Data(a, 0), "");
    EXPECT_EQ(Drain(*a), std::vector<std::string>{Request(1)});
    // a refuses piece 1: b is asked on the next tick, and sends it corrupted.
    Send(*manager, a, std::make_shared<LTMetadata>(uint8_t{2}, Type::Reject, 1, Bytes{}));
    Tick(std::chrono::seconds(1));
    EXPECT_EQ(Drain(*b), std::vector<std::string>{Request(1)});
    auto corrupted = metadata;
    // Byte 10 of piece 1. The length and index stay right, so the piece is accepted, and the
    // damage shows only when the hash of the complete buffer is checked.
    corrupted[16384 + 10] ^= 0xff;
    EXPECT_EQ(Data(b, 1, corrupted), "");
    EXPECT_EQ(Drain(*b), std::vector<std::string>{Request(2)});
    EXPECT_EQ(Data(b, 2), "");

    // The mismatch: the buffer starts over, and every piece now comes from one peer.
    EXPECT_FALSE(manager->HasMetadata());
    EXPECT_EQ(Buffer(), Bytes(40000, 0));
    const auto first = Drain(*a);
    const auto second = Drain(*b);
    // Either peer may be chosen for the new fetch, so the test only requires that exactly one
    // request went out and then follows whoever got it.
    ASSERT_EQ(first.size() + second.size(), 1u);
    const auto& one = first.empty() ? b : a;
    const auto& other = first.empty() ? a : b;
    for (int piece = 0; piece < 3; ++piece) {
        EXPECT_EQ(Data(one, piece), "");
        // Since all three pieces come from one peer, another mismatch could be blamed on that
        // peer; with pieces from two, as before, it could not.
        EXPECT_TRUE(Drain(*other).empty());
        if (piece < 2) {
            EXPECT_EQ(Drain(*one), std::vector<std::string>{Request(piece + 1)});
        }
    }
    EXPECT_TRUE(Ready());
}

class LyingSize : public Metadata, public ::testing::WithParamInterface<bool> {};

TEST_P(LyingSize, AFirstPeerLyingAboutTheSizeIsOverruledByTheNextPeersSize) {
    const bool sendsData = GetParam();
    Start(ToBytes(MakeInfo(40000)));
    auto liar = Peer(1, 50000);
    auto good = Peer(2, 40000);
    EXPECT_EQ(Buffer().size(), 50000u);
    EXPECT_EQ(Drain(*liar), std::vector<std::string>{Request(0)});
    EXPECT_TRUE(Drain(*good).empty());  // it did not announce the buffer's size
    if (sendsData) {
        // 50000 bytes are four pieces, the last of 50000 - 3 * 16384 = 848 bytes. The liar serves
        // a complete set of the size it announced, and that set fails the hash.
        const Bytes lie(50000, 'x');
        for (int piece = 0; piece < 4; ++piece) {
            EXPECT_EQ(Data(liar, piece, lie), "");
            Drain(*liar);
        }
    } else {
        // Five seconds are within the 10 a request may take, so nothing changes yet. The next step
        // brings the wait to 11.
        Tick(std::chrono::seconds(5));
        EXPECT_TRUE(Drain(*good).empty());
        Tick(std::chrono::seconds(6));  // the request ran out
    }
    // The buffer is made anew at the other peer's size, and the fetch starts again from piece 0.
    EXPECT_EQ(Buffer().size(), 40000u);
    EXPECT_EQ(Drain(*good), std::vector<std::string>{Request(0)});
    for (int piece = 0; piece < 3; ++piece) {
        EXPECT_EQ(Data(good, piece), "");
        Drain(*good);
    }
    EXPECT_TRUE(Ready());
    EXPECT_TRUE(Drain(*liar).empty());
}

INSTANTIATE_TEST_SUITE_P(Metadata, LyingSize, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "SendingDataOfThatSize" : "SendingNothing"; });

TEST_F(Metadata, APeerWhoseOwnSetFailedIsNotAskedAgain) {
    Start(ToBytes(MakeInfo(40000)));
    auto liar = Peer(1, 40000);
    // Wrong bytes of the right size pass the checks on each piece, so only the final hash fails.
    // As the whole set came from this peer, it alone is to blame.
    const Bytes wrong(40000, 'w');
    for (int piece = 0; piece < 3; ++piece) {
        EXPECT_EQ(Drain(*liar), std::vector<std::string>{Request(piece)});
        EXPECT_EQ(Data(liar, piece, wrong), "");
    }
    EXPECT_TRUE(Drain(*liar).empty());
    // Announcing again, and the timeouts, do not bring it back.
    Announce(liar, 40000);
    // Each step is longer than the 10 seconds of a request, so a peer that was merely slow would
    // have been asked again.
    Tick(std::chrono::seconds(11));
    Tick(std::chrono::seconds(11));
    EXPECT_TRUE(Drain(*liar).empty());
    auto good = Peer(2, 40000);
    EXPECT_EQ(Drain(*good), std::vector<std::string>{Request(0)});
    for (int piece = 0; piece < 3; ++piece) {
        EXPECT_EQ(Data(good, piece), "");
        Drain(*good);
    }
    EXPECT_TRUE(Ready());
    EXPECT_TRUE(Drain(*liar).empty());
}

TEST_F(Metadata, DataThatDoesNotAnswerTheRequestIsWrittenNowhere) {
    Start(ToBytes(MakeInfo(40000)));
    auto asked = Peer(1, 40000);
    auto stranger = Peer(2, 40000);
    EXPECT_EQ(Drain(*asked), std::vector<std::string>{Request(0)});
    const Bytes larger(50000, 'l');
    // One byte over the largest size the mode accepts.
    const Bytes huge(static_cast<size_t>(MetadataMode::MaxMetadataSize) + 1, 'h');
    // The cases hold references, so the peers and buffers above must outlive the array. `larger`
    // claims 50000 bytes and so has a piece 3, while the buffer of 40000 ends at piece 2. Its
    // piece 2 is a full 16384 bytes where 7232 are due, and its piece 0 has the right length but
    // the wrong total.
    struct Case {
        const char* name;
        const PeerPtr& from;
        int32_t piece;
        const Bytes& bytes;
    } cases[] = {
        {"unsolicited: a peer that was not asked", stranger, 0, metadata},
        {"wrong index: a piece that was not asked for", asked, 1, metadata},
        {"an index past the buffer's pieces", asked, 3, larger},
        {"wrong length for the piece", asked, 2, larger},
        {"wrong total_size", asked, 0, larger},
        {"a total_size over the cap", asked, 0, huge},
    };
    // The cases share one fetch, and the request for piece 0 stays open through all of them. If
    // one case were accepted, the buffer would no longer be all zeros or a new request would show
    // up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Data(c.from, c.piece, c.bytes), "");
        EXPECT_EQ(Buffer(), Bytes(40000, 0));
        EXPECT_TRUE(Drain(*asked).empty());
        EXPECT_TRUE(Drain(*stranger).empty());
    }
    // The asked piece still counts when it comes.
    EXPECT_EQ(Data(asked, 0), "");
    EXPECT_EQ(Drain(*asked), std::vector<std::string>{Request(1)});
    EXPECT_TRUE(std::equal(metadata.begin(), metadata.begin() + 16384, Buffer().begin()));
    EXPECT_EQ(manager->State(), TorrentState::Metadata);
}

TEST_F(Metadata, SizesOutsideTheCapAndZeroMakeNoBufferAndNoRequest) {
    Start(ToBytes(MakeInfo(40000)));
    auto zero = Peer(1, 0);
    auto over = Peer(2, MetadataMode::MaxMetadataSize + 1);
    // Past the request timeout, so that a fetch wrongly begun for either peer would show up by
    // now.
    Tick(std::chrono::seconds(11));
    EXPECT_TRUE(Buffer().empty());
    EXPECT_TRUE(Drain(*zero).empty());
    EXPECT_TRUE(Drain(*over).empty());
    // Data before any size ends that peer's connection, nothing more.
    EXPECT_EQ(Data(zero, 0), "Need extention handshake before ut_metadata message.");
    EXPECT_EQ(manager->State(), TorrentState::Metadata);
    // A peer with a size is asked; the zero peer still is not.
    auto good = Peer(3, 40000);
    EXPECT_EQ(Drain(*good), std::vector<std::string>{Request(0)});
    Tick(std::chrono::seconds(11));
    EXPECT_TRUE(Drain(*zero).empty());
    EXPECT_EQ(Drain(*good), std::vector<std::string>{Request(0)});  // asked again after 10 s
}

TEST_F(Metadata, AnUnknownMessageTypeEndsThePeer) {
    Start(ToBytes(MakeInfo(40000)));
    auto peer = Peer(1, 40000);
    // The unknown type gets through decoding; it is refused only when the mode handles the
    // message. The torrent itself stays in the metadata state.
    auto message = DecodeExtension<LTMetadata>(2, "d8:msg_typei7e5:piecei0ee", manager.get());
    ASSERT_TRUE(message);
    EXPECT_EQ(RefusalOf(*manager, peer, message), "Invalid messagetype in LTMetadata: 7");
    EXPECT_EQ(manager->State(), TorrentState::Metadata);
}

// Each parameter is the name of the case and the info bytes to serve.
class Unloadable : public Metadata, public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(Unloadable, AHashCorrectButUnloadableBufferEndsInErrorOnce) {
    // Start hashes these same bytes, so the check of the hash passes and the failure comes from
    // loading them. "d4:name1:xe", for example, is a well-formed dictionary of 11 bytes that lacks
    // all that a torrent needs besides a name.
    const std::string info = GetParam().second;
    Start(ToBytes(info));
    auto peer = Peer(1, static_cast<int64_t>(info.size()));
    EXPECT_EQ(Drain(*peer), std::vector<std::string>{Request(0)});
    EXPECT_EQ(Data(peer, 0), "");
    EXPECT_EQ(manager->State(), TorrentState::Error);
    const auto error = manager->Error();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Reason(), Zelvano::Client::Reason::ReadFailure);
    EXPECT_TRUE(error->Exception());
    // No further request, now or later.
    OnLoop([&] { mode->Tick(2); });
    clock.Advance(std::chrono::seconds(11));
    OnLoop([&] { mode->Tick(2); });
    EXPECT_TRUE(Drain(*peer).empty());
    EXPECT_FALSE(manager->HasMetadata());
    EXPECT_TRUE(std::filesystem::is_empty(torrents()));
}

INSTANTIATE_TEST_SUITE_P(Metadata, Unloadable,
                         ::testing::Values(std::pair{"NoTorrentsInfo", "d4:name1:xe"},
                                           std::pair{"TrailingBytes", "d4:name1:xe1:"},
                                           std::pair{"NotADictionary", "l4:name1:xe"}),
                         [](const auto& info) { return std::string(info.param.first); });

TEST_F(Metadata, ACopyThatCannotBeWrittenIsAWriteFailure) {
    FullDisk full;
    // Both pieces are good and the hash matches, so the failure comes only when the copy is
    // created. The torrent is then left without metadata, although the info bytes were complete.
    Start(ToBytes(MakeInfo(20000)), {}, &full);
    auto peer = Peer(1, 20000);
    EXPECT_EQ(Data(peer, 0), "");
    EXPECT_EQ(Data(peer, 1), "");
    EXPECT_EQ(manager->State(), TorrentState::Error);
    ASSERT_TRUE(manager->Error());
    EXPECT_EQ(manager->Error()->Reason(), Zelvano::Client::Reason::WriteFailure);
    EXPECT_FALSE(manager->HasMetadata());
}

TEST_F(Metadata, KeepAlivesKeepThePeersOfALongFetch) {
    Start(ToBytes(MakeInfo(40000)));
    auto peer = Peer(1, 40000);
    EXPECT_EQ(Drain(*peer), std::vector<std::string>{Request(0)});
    int keepAlives = 0;
    for (int step = 0; step < 18; ++step) {  // three minutes in 10-second steps
        Tick(std::chrono::seconds(10));
        // The unanswered request runs out and is repeated during the three minutes, so the queue
        // holds requests too; only the keep-alives are counted.
        for (const auto& message : Drain(*peer)) {
            keepAlives += message == "KeepAlive";
        }
    }
    EXPECT_EQ(keepAlives, 1);  // the one of 90 s; the held queue sends nothing else
    EXPECT_EQ(ConnectionOf(peer).disposals.load(), 0);
    EXPECT_EQ(OnLoop([&] { return manager->Peers().ConnectedPeers.Count(); }), 1);
    // The fetch still completes.
    EXPECT_EQ(Data(peer, 0), "");
    EXPECT_EQ(Data(peer, 1), "");
    EXPECT_EQ(Data(peer, 2), "");
    EXPECT_TRUE(Ready());
}

TEST_F(Metadata, MessagesAboutPiecesAreIgnoredAndNoInterestIsShown) {
    Start(ToBytes(MakeInfo(40000)));
    auto peer = Connect(*manager, 1);
    // Connect only adds the peer to the list, so the step that queues the opening messages has to
    // be called here.
    OnLoop([&] { manager->HandlePeerConnected(peer, Zelvano::Common::Direction::Outgoing); });
    // The opening bundle has no bit field.
    EXPECT_EQ(Drain(*peer), std::vector<std::string>{"Bundle[ExtendedHandshake]"});
    Send<Zelvano::Client::Messages::FastPeer::HaveAllMessage>(*manager, peer);
    Send<Zelvano::Client::Messages::Standard::HaveMessage>(*manager, peer, 5);
    Send<Zelvano::Client::Messages::Standard::InterestedMessage>(*manager, peer);
    EXPECT_TRUE(Drain(*peer).empty());
    // Neither side's interest is recorded: we claim none although the peer has all pieces, and its
    // own message leaves no mark.
    EXPECT_FALSE(OnLoop([&] { return peer->AmInterested() || peer->IsInterested(); }));
}

TEST_F(Metadata, TheNextModeStartsEveryConnectionOfTheFetchOver) {
    Start(ToBytes(MakeInfo(20000)));
    auto peer = Peer(1, 20000);
    EXPECT_EQ(Data(peer, 0), "");
    EXPECT_EQ(Data(peer, 1), "");
    ASSERT_TRUE(Ready());
    // A bit field sent meanwhile was not read: the peer looks empty against the real piece count.
    Send<Zelvano::Client::Messages::FastPeer::HaveAllMessage>(*manager, peer);
    // The length is 2, the piece count of the real torrent; -1 would stand for no bit field at
    // all.
    EXPECT_EQ(OnLoop([&] { return peer->BitField() ? peer->BitField()->Length() : -1; }), 2);
    EXPECT_TRUE(OnLoop([&] { return peer->BitField()->AllFalse(); }));
    // Serving metadata alone keeps the connection while the mode stays.
    OnLoop([&] { mode->Tick(2); });
    EXPECT_EQ(ConnectionOf(peer).disposals.load(), 0);

    // The switch disposes the connection, so that a new one can begin with a handshake and bit
    // field that fit the torrent now known.
    SetMode<Zelvano::Client::DownloadMode>(*manager);
    OnLoop([] {});  // the clean-up queued by the switch
    EXPECT_EQ(ConnectionOf(peer).disposals.load(), 1);
    EXPECT_EQ(OnLoop([&] { return manager->Peers().ConnectedPeers.Count(); }), 0);
}

TEST_F(Metadata, ARefusingPeerIsAskedAgainWhileAloneAndANewPeerAtOnce) {
    Start(ToBytes(MakeInfo(40000)));
    auto alone = Peer(1, 40000);
    EXPECT_EQ(Drain(*alone), std::vector<std::string>{Request(0)});
    // The refusal frees the request but does not rule the peer out: with nobody else to ask, the
    // next tick tries it again.
    Send(*manager, alone, std::make_shared<LTMetadata>(uint8_t{2}, Type::Reject, 0, Bytes{}));
    Tick(std::chrono::seconds(1));
    EXPECT_EQ(Drain(*alone), std::vector<std::string>{Request(0)});
    // The one it was asked again for is outstanding, yet a newcomer need not wait for it.
    auto newcomer = Peer(2, 40000);
    // Asking the newcomer moves the one open request to it, which is why the first peer's data is
    // dropped below.
    EXPECT_EQ(Drain(*newcomer), std::vector<std::string>{Request(0)});
    // The old request's late answer no longer counts.
    EXPECT_EQ(Data(alone, 0), "");
    EXPECT_EQ(Buffer(), Bytes(40000, 0));
    EXPECT_EQ(Data(newcomer, 0), "");
    EXPECT_EQ(Drain(*newcomer), std::vector<std::string>{Request(1)});
    // An unanswered request costs 10 s: then the other peer is asked.
    Tick(std::chrono::seconds(9));
    EXPECT_TRUE(Drain(*alone).empty());
    Tick(std::chrono::seconds(2));
    EXPECT_EQ(Drain(*alone), std::vector<std::string>{Request(1)});
    EXPECT_TRUE(Drain(*newcomer).empty());
}

TEST_F(Metadata, WhenThePeerAskedGoesTheNextTickAsksAPeerOfAnotherSize) {
    Start(ToBytes(MakeInfo(40000)));
    auto first = Peer(1, 50000);
    auto other = Peer(2, 40000);
    EXPECT_EQ(Drain(*first), std::vector<std::string>{Request(0)});
    // The peer is taken out by hand, without telling the mode, so the mode has to notice on its
    // next tick that the peer it asked is gone.
    OnLoop([&] {
        manager->Peers().ConnectedPeers.Remove(first);
        first->SetConnection(nullptr);
    });
    Tick(std::chrono::seconds(1));  // not 10 s: nobody is left to answer
    EXPECT_EQ(Buffer().size(), 40000u);
    EXPECT_EQ(Drain(*other), std::vector<std::string>{Request(0)});
}
