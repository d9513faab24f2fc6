/*
 * Drives single torrent entries against a running engine and a real folder tree, and checks what
 * each operation leaves on disk, in the entry and in the engine. The fixture starts the engine
 * before a test body runs, because entries are registered with it; a typical test then writes a
 * torrent with its data, wraps it in an entry, runs one operation and blocks on its task with
 * Get(). Seeding comes some time after the start, so it is waited for, while the state after a
 * stop is asserted at once. Peers are tested in two ways: by raising the manager's events with
 * hand-made records, and by real loopback connections to the engine's listener.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "app/Model/PeerData.h"
#include "app/Model/TorrentData.h"
#include "app/Model/tests/ModelListSupport.h"
#include "engine/client/ClientEngine.h"
#include "engine/client/TorrentSettings.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/core/peers/Peer.h"
#include "engine/peer/PeerId.h"
#include "tests/swarm/support/RawPeer.h"

using namespace Rivulo::Model;
using namespace ModelTest;
using Rivulo::Testing::Eventually;
using Zelvano::Common::TorrentState;

namespace {

// GoogleTest builds a new fixture object for each test, so SetUp gives each test its own manager
// and engine, and no entry or queue carries over from one test to the next.
class TorrentDataTest : public ::testing::Test, public ModelListFixture {
protected:
    void SetUp() override {
        manager = Make();
        // The start is awaited before the engine pointer is fetched, because Entry registers
        // torrents with this pointer as soon as the test body begins.
        manager->EnsureEngineStartedAsync().Get();
        engine = manager->TorrentEngine();
    }

    // A registered entry for a torrent whose data lies in `folder`.
    std::shared_ptr<TorrentData> Entry(const Rivulo::Swarm::GeneratedTorrent& t, const fs::path& folder, bool newFolder,
                                       const std::string& copy) {
        auto torrent = Zelvano::Common::Torrent::Load(t.metainfo);
        auto m = Zelvano::Client::TorrentManager::Create(torrent, folder, manager->GetDefaultTorrentSettings());
        // The name is left empty, so the entry is named after the torrent. The last argument is
        // the file name of the stored .torrent copy, which removal later looks for in Local().
        auto data = std::make_shared<TorrentData>(m, "", newFolder, false, copy);
        // Waiting here means that callers get an entry whose manager already belongs to the
        // engine, so they can start, stop or relocate it without a further wait.
        data->RegisterAsync(engine).Get();
        return data;
    }

    // A torrent of two files whose data lies in parent/name (the folder the entry is given).
    Rivulo::Swarm::GeneratedTorrent MultiFile(const std::string& name, const fs::path& parent, uint64_t seed) {
        const fs::path folder = parent / name;
        Rivulo::Swarm::TorrentSpec spec;
        spec.name = name;
        // The first file's 20000 bytes are no multiple of the 16384-byte piece, and the second
        // lies in a subfolder, so moves and removals have to cope with nested paths as well as
        // plain ones.
        spec.files = {{"a.bin", 20000}, {"sub/b.bin", 30000}};
        spec.pieceLength = 16384;
        spec.seed = seed;
        auto t = Rivulo::Swarm::Generate(spec, folder);
        // The copy is stored as name.torrent, so a test must hand Entry that same file name.
        // RemoveTorrentAsync fails when the copy is not there.
        WriteText(Local() / (name + ".torrent"), std::string(t.metainfo.begin(), t.metainfo.end()));
        return t;
    }

    // The files of a multi-file torrent directly below `folder`.
    static bool SameAt(const Rivulo::Swarm::GeneratedTorrent& t, const fs::path& folder) {
        // Compares the SHA-256 of each file with the one noted at generation. A file that cannot
        // be hashed counts as different; extra files in the folder go unnoticed.
        for (size_t i = 0; i < t.relativePaths.size(); ++i) {
            Rivulo::Swarm::Sha256Digest digest{};
            if (!Rivulo::Swarm::Sha256File(folder / t.relativePaths[i], digest) || digest != t.fileSha256[i]) {
                return false;
            }
        }
        return true;
    }

    void Seed(const std::shared_ptr<TorrentData>& data) {
        data->StartAsync(false).Get();
        // ASSERT_TRUE in a helper returns from the helper only, so after a failed wait the calling
        // test still runs on. The state is printed as a number to show where the torrent got
        // stuck.
        ASSERT_TRUE(Eventually([&] { return data->GetState() == TorrentState::Seeding; }))
            << static_cast<int>(data->GetState());
    }

    // Members are destroyed in reverse order, so the fixture lets go of its engine pointer before
    // the manager is destroyed, and both go before the base fixture.
    std::unique_ptr<TorrentsManager> manager;
    std::shared_ptr<Zelvano::Client::ClientEngine> engine;
};

TEST_F(TorrentDataTest, ReadAsyncReadsWithinTheFileAndKeepsToItsBounds) {
    auto t = MultiFile("multi", home / "d", 1);
    auto data = Entry(t, home / "d" / "multi", false, "multi.torrent");
    const auto file = data->Torrent()->Files()[1];
    const std::string bytes = ReadText(home / "d" / "multi" / t.relativePaths[1]);
    // Guards the numbers in the table below: they hold only if the second file really is the one
    // of 30000 bytes.
    ASSERT_EQ(bytes.size(), 30000u);
    struct Case {
        int64_t offset;
        uint32_t count;
        size_t expected;
    };
    // A count that passes the end is cut to what is left: from 29995 with 100 asked, 30000 - 29995
    // = 5 bytes come back. An offset equal to the length is valid and gives nothing, and
    // UINT32_MAX from 0 gives the whole file.
    for (const Case& c : {Case{0, 10, 10}, Case{100, 5000, 5000}, Case{29995, 100, 5}, Case{30000, 10, 0},
                          Case{0, UINT32_MAX, 30000}}) {
        // The buffer handed in holds three 0xAA bytes and fits none of the cases. The result must
        // therefore take its size from the bytes read, growing to 5000 or shrinking to 0, with no
        // filler left over.
        auto read = data->ReadAsync(file, c.offset, std::vector<uint8_t>(3, 0xAA), c.count).Get();
        ASSERT_EQ(read.size(), c.expected) << c.offset << " " << c.count;
        EXPECT_TRUE(std::equal(read.begin(), read.end(), bytes.begin() + c.offset,
                               [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
            << c.offset;
    }
    // One past the length is out of range although the length itself, tried above, is not.
    // Negative offsets are refused in the same way.
    EXPECT_THROW(data->ReadAsync(file, 30001, {}, 1).Get(), Zelvano::ArgumentOutOfRangeException);
    EXPECT_THROW(data->ReadAsync(file, -1, {}, 1).Get(), Zelvano::ArgumentOutOfRangeException);
}

TEST_F(TorrentDataTest, StopAsyncWaitsForTheStopAndUnregistersOnlyWhenRemoving) {
    auto t = AddTorrent("s.bin", home / "s", "s.bin.torrent", 3);
    auto data = Entry(t, home / "s", false, "s.bin.torrent");
    // This entry has never been started; the stop must still complete and must leave it
    // registered.
    data->StopAsync(false).Get();
    EXPECT_TRUE(data->Manager()->Engine());
    Seed(data);
    data->StopAsync(false).Get();
    // Asserted without polling: the task of StopAsync may finish only when the engine has reached
    // Stopped. If it returned while the torrent was still stopping, this line would fail.
    EXPECT_EQ(data->GetState(), TorrentState::Stopped);
    EXPECT_TRUE(data->Manager()->Engine());
    // Passing true takes the manager out of the engine, also when the torrent is already stopped
    // as it is here.
    data->StopAsync(true).Get();
    EXPECT_FALSE(data->Manager()->Engine());
}

TEST_F(TorrentDataTest, RelocationIntoTheOldFoldersSubfolderKeepsTheDataAndElsewhereTrashesTheOldFolder) {
    fs::path app = home / "dl" / "app-made";
    auto t = MultiFile("app-made", home / "dl", 2);
    auto data = Entry(t, app, true, "app-made.torrent");
    fs::create_directories(app / "inner");  // made by the caller (CreateTorrentTargetFolder)
    // The true flag marks the target as a folder made by the app, and nullopt gives no new name.
    // That mark decides what the second relocation does with app/inner.
    data->RelocateAsync(app / "inner", true, std::nullopt).Get();
    EXPECT_EQ(data->SaveFolder(), app / "inner");
    EXPECT_EQ(data->TargetFolderKey(), KeyOf(app / "inner"));
    EXPECT_TRUE(SameAt(t, app / "inner"));
    // The target lies inside the old app-made folder, so trashing the old folder as usual would
    // take the freshly moved files with it.
    EXPECT_FALSE(fs::exists(home / "Trash" / "files" / "app-made"));

    fs::create_directories(home / "other");
    // The false flag says the target is not app-made, which is why NewFolderCreated() turns false.
    // The folder being left, app/inner, still carries the mark from the first move.
    data->RelocateAsync(home / "other", false, std::string("renamed")).Get();
    EXPECT_TRUE(SameAt(t, home / "other"));
    EXPECT_EQ(data->Name(), "renamed");
    EXPECT_EQ(data->TargetFolderKey(), KeyOf(home / "other"));
    EXPECT_FALSE(data->NewFolderCreated());
    // The app-made folder of the data went to the trash.
    EXPECT_FALSE(fs::exists(app / "inner"));
    // The trash entry is called inner, not app-made, because only the folder that held the data
    // just before this move is trashed.
    EXPECT_TRUE(fs::exists(home / "Trash" / "files" / "inner"));
}

TEST_F(TorrentDataTest, RemovalTrashesTheCopyAndTheDataByTheFolderRules) {
    const fs::path download = settings.GetDownloadFolderAsync().Get();
    // Builds the facts a removal needs about the rest of the list: the download folder and the
    // folders of other entries. Either can keep an app-made folder from being trashed whole.
    auto contextWith = [&](std::vector<fs::path> others) {
        TorrentData::RemovalContext context;
        context.DownloadFolder = download;
        context.OtherFolders = std::move(others);
        return context;
    };
    // Without data: the copy goes to the trash, the files stay.
    auto keep = AddTorrent("keep.bin", home / "k", "keep.bin.torrent", 10);
    auto keepData = Entry(keep, home / "k", true, "keep.bin.torrent");
    // The entry is flagged app-made, yet home/k stays: the flag counts only when the data is to be
    // removed too.
    keepData->RemoveTorrentAsync(false, contextWith({})).Get();
    EXPECT_FALSE(fs::exists(Local() / "keep.bin.torrent"));
    EXPECT_TRUE(fs::exists(home / "Trash" / "files" / "keep.bin.torrent"));
    EXPECT_TRUE(fs::exists(home / "k" / "keep.bin"));

    // An app-made flag on the download folder itself: only the torrent's file goes.
    auto inDownload = AddTorrent("dl.bin", download, "dl.bin.torrent", 11);
    WriteText(download / "users-own.txt", "mine");
    auto inDownloadData = Entry(inDownload, download, true, "dl.bin.torrent");
    // Trashing the flagged folder whole would take users-own.txt and the download folder itself,
    // so the data goes file by file. The text file stays in place for the next case.
    inDownloadData->RemoveTorrentAsync(true, contextWith({})).Get();
    EXPECT_FALSE(fs::exists(download / "dl.bin"));
    EXPECT_TRUE(fs::exists(download / "users-own.txt"));
    EXPECT_TRUE(fs::exists(download));

    // Nor the folder around the download folder.
    auto around = AddTorrent("around.bin", download.parent_path(), "around.bin.torrent", 15);
    auto aroundData = Entry(around, download.parent_path(), true, "around.bin.torrent");
    // Here the flagged folder is the parent of the download folder. Comparing the two for equality
    // would not be enough, as trashing the parent would take the download folder along.
    aroundData->RemoveTorrentAsync(true, contextWith({})).Get();
    EXPECT_FALSE(fs::exists(download.parent_path() / "around.bin"));
    EXPECT_TRUE(fs::exists(download / "users-own.txt"));

    // An app-made folder holding another entry's folder: file by file.
    auto outer = MultiFile("outer", home.Path(), 12);
    auto outerData = Entry(outer, home / "outer", true, "outer.torrent");
    WriteText(home / "outer" / "nested" / "x.bin", "other entry");
    // The other entry's folder is nested two levels below home, inside outer. Both files of outer
    // go, the one in its subfolder included, but x.bin must survive.
    outerData->RemoveTorrentAsync(true, contextWith({home / "outer" / "nested"})).Get();
    EXPECT_FALSE(fs::exists(home / "outer" / outer.relativePaths[0]));
    EXPECT_FALSE(fs::exists(home / "outer" / outer.relativePaths[1]));
    EXPECT_TRUE(fs::exists(home / "outer" / "nested" / "x.bin"));

    // An app-made folder of its own: trashed whole.
    auto whole = MultiFile("whole", home.Path(), 13);
    auto wholeData = Entry(whole, home / "whole", true, "whole.torrent");
    // The other folder given is a sibling, home/outer, which still exists from the case before. It
    // lies outside home/whole, so it does not stop the folder from being trashed in one piece.
    wholeData->RemoveTorrentAsync(true, contextWith({home / "outer"})).Get();
    EXPECT_FALSE(fs::exists(home / "whole"));
    EXPECT_TRUE(fs::exists(home / "Trash" / "files" / "whole" / whole.relativePaths[1]));

    // A missing copy fails before anything is deleted.
    auto lost = AddTorrent("lost.bin", home / "l", "lost.bin.torrent", 14);
    auto lostData = Entry(lost, home / "l", false, "lost.bin.torrent");
    fs::remove(Local() / "lost.bin.torrent");
    // The order inside the removal matters: the copy is dealt with before the data. Otherwise a
    // failed removal would leave a listed entry whose files are already gone.
    EXPECT_ANY_THROW(lostData->RemoveTorrentAsync(true, contextWith({})).Get());
    EXPECT_TRUE(fs::exists(home / "l" / "lost.bin"));
}

TEST_F(TorrentDataTest, RemoveFilesAsyncStopsTrashesTheFilesAndForgetsThePieces) {
    auto t = AddTorrent("r.bin", home / "r", "r.bin.torrent", 20);
    auto data = Entry(t, home / "r", false, "r.bin.torrent");
    Seed(data);
    // Called while the torrent is seeding, so the removal has to stop it first. Progress falls
    // from complete to 0, and the .torrent copy stays, unlike with RemoveTorrentAsync.
    data->RemoveFilesAsync().Get();
    EXPECT_EQ(data->GetState(), TorrentState::Stopped);
    EXPECT_DOUBLE_EQ(data->Progress(), 0.0);
    EXPECT_FALSE(fs::exists(home / "r" / "r.bin"));
    EXPECT_TRUE(fs::exists(Local() / "r.bin.torrent"));
}

TEST_F(TorrentDataTest, ANewEntryHasNoQueueOrderAndAMagnetEntryKeepsItsStoredValues) {
    auto t = AddTorrent("n.bin", home / "n", "n.bin.torrent", 30);
    auto torrent = Zelvano::Common::Torrent::Load(t.metainfo);
    auto m = Zelvano::Client::TorrentManager::Create(torrent, home / "n", manager->GetDefaultTorrentSettings());
    // This entry is never registered, so the values below come from the torrent and the
    // constructor alone. Order -1 stands for no place in the queue, and the empty name falls back
    // on n.bin.
    TorrentData data(m, "", false, true, "");
    EXPECT_EQ(data.Order(), -1);
    EXPECT_FALSE(data.Movable());
    EXPECT_EQ(data.Name(), "n.bin");
    EXPECT_EQ(data.TargetFolderKey(), KeyOf(home / "n"));
    EXPECT_EQ(data.SizeSelectedToDownload(), t.totalLength);
    EXPECT_FALSE(data.UpdateActivity());

    auto link = std::make_shared<Zelvano::MagnetLink>("magnet:?xt=urn:btih:" + torrent->InfoHash().ToHex() + "&dn=m");
    // The magnet's manager shares the info hash of the first one; neither is registered with the
    // engine here.
    auto mm = Zelvano::Client::TorrentManager::Create(link, home / "n", manager->GetDefaultTorrentSettings(), Local());
    TorrentData magnet(mm, "m", "magnet:?xt=urn:btih:" + torrent->InfoHash().ToHex() + "&dn=m", true);
    EXPECT_FALSE(magnet.HasMetadata());
    // Without metadata there is no file list to add up, so the sizes must read 0 instead of
    // failing.
    EXPECT_EQ(magnet.SizeSelectedToDownload(), 0);
    EXPECT_EQ(magnet.DataBytesDownloaded(), 0);
    EXPECT_EQ(magnet.Name(), "m");
    EXPECT_TRUE(magnet.Uri().has_value());
}

TEST_F(TorrentDataTest, DerivedValuesStartsOfARunningTorrentAndRenamesInPlace) {
    auto t = AddTorrent("v.bin", home / "v", "v.bin.torrent", 31);
    auto torrent = Zelvano::Common::Torrent::Load(t.metainfo);
    torrent->SetTorrentPath((Local() / "v.bin.torrent").string());
    auto m = Zelvano::Client::TorrentManager::Create(torrent, home / "v", manager->GetDefaultTorrentSettings());
    auto data = std::make_shared<TorrentData>(m, "", false, false, "");
    // The copy argument is empty, so the name has to come from the path set on the torrent above.
    EXPECT_EQ(data->TorrentFileName(), "v.bin.torrent");  // from the metadata's own path
    data->RegisterAsync(engine).Get();
    Seed(data);
    auto elapsed = data->ElapsedTime();
    EXPECT_EQ(data->ElapsedTime(), elapsed);  // seeding does not count
    data->StartAsync(false).Get();  // running: nothing to start
    EXPECT_EQ(data->GetState(), TorrentState::Seeding);
    data->UpdateStatus();
    EXPECT_TRUE(data->IsActiveState());
    EXPECT_EQ(data->FilesPriority(), std::vector<Zelvano::Common::Priority>{Zelvano::Common::Priority::Normal});
    data->StopAsync(false).Get();
    // The target is the folder the data already lies in, so only the name may change. Handling it
    // as a move with clean-up of the old folder could lose v.bin.
    data->RelocateAsync(home / "v", false, std::string("new name")).Get();
    EXPECT_EQ(data->Name(), "new name");
    EXPECT_EQ(data->SaveFolder(), home / "v");
    EXPECT_EQ(data->TargetFolderKey(), KeyOf(home / "v"));
    EXPECT_TRUE(fs::exists(home / "v" / "v.bin"));
}

TEST_F(TorrentDataTest, AnEntryMarkedForItsResumeStaysActiveThroughASaveUntilItHasStarted) {
    auto t = AddTorrent("r.bin", home / "r", "r.bin.torrent", 33);
    auto torrent = Zelvano::Common::Torrent::Load(t.metainfo);
    auto m = Zelvano::Client::TorrentManager::Create(torrent, home / "r", manager->GetDefaultTorrentSettings());
    auto data = std::make_shared<TorrentData>(m, "", false, false, "");
    data->RegisterAsync(engine).Get();
    // Unmarked, a save (its refresh) stores a stopped entry as stopped, and it is not resumed.
    data->SetIsActiveState(true);
    // UpdateStatus takes the active flag from the engine's state again. The torrent is stopped, so
    // the true just set is overwritten, and PrepareResume then finds nothing to resume.
    data->UpdateStatus();
    EXPECT_FALSE(data->IsActiveState());
    EXPECT_FALSE(data->PrepareResume());
    // Marked, as the list does with every entry before the first one starts.
    data->SetIsActiveState(true);
    EXPECT_TRUE(data->PrepareResume());
    // The same refresh now leaves the flag alone. Without the mark, a save made while earlier
    // entries are starting would store the waiting ones as stopped, and they would not resume next
    // time.
    data->UpdateStatus();
    EXPECT_TRUE(data->IsActiveState());
    data->ResumeAsync().Get();
    // Only leaving Stopped is checked, since the state reached by this moment may vary. The start
    // also uses up the mark, so the stop below shows in the flag again.
    EXPECT_NE(data->GetState(), TorrentState::Stopped);
    // Once started, the state decides again.
    data->StopAsync(false).Get();
    data->UpdateStatus();
    EXPECT_FALSE(data->IsActiveState());
}

TEST_F(TorrentDataTest, PeerReportsGiveOnePeerDataPerPeerAndUnknownLeavesAreIgnored) {
    auto t = AddTorrent("q.bin", home / "q", "q.bin.torrent", 32);
    auto data = Entry(t, home / "q", false, "q.bin.torrent");
    auto m = data->Manager();
    int connects = 0, leaves = 0;
    // Starts as a value no address can have, so the empty string expected at the end proves that
    // the handler ran and wrote it.
    std::string leftAddress = "unset";
    data->PeerConnected.Add([&](TorrentData&, const Events::PeerDataEventArgs&) { ++connects; });
    data->PeerDisconnected.Add([&](TorrentData&, const Events::PeerDataEventArgs& args) {
        ++leaves;
        leftAddress = args.Data()->Address();
    });
    auto record = [](const std::string& uri) {
        // Makes a peer record without opening a socket: the peer id is empty and the second
        // argument is null.
        return std::make_shared<Zelvano::Client::PeerId>(
            std::make_shared<Zelvano::Client::Peer>(std::vector<uint8_t>{}, Zelvano::Client::Uri(uri)), nullptr);
    };
    auto first = record("tcp://127.0.0.5:7000");
    auto stranger = record("tcp://127.0.0.6:7000");
    using Args = Zelvano::Client::PeerConnectionEventArgs;
    m->PeerConnected.Raise(*m, Args(m, first, Zelvano::Common::Direction::Incoming));
    // The same record is reported twice on purpose. The second report must neither add a second
    // PeerData nor raise the entry's event again. The counters are read straight after Raise, so
    // delivery has to happen before it returns.
    m->PeerConnected.Raise(*m, Args(m, first, Zelvano::Common::Direction::Incoming));
    std::vector<std::string> addresses;
    data->ForEachConnectedPeer([&](const std::shared_ptr<PeerData>& p) { addresses.push_back(p->Address()); });
    EXPECT_EQ(addresses, std::vector<std::string>{"127.0.0.5:7000"});
    EXPECT_EQ(connects, 1);
    // The stranger was never reported as connected, so there is no PeerData to hand on and the
    // entry must stay silent.
    m->PeerDisconnected.Raise(*m, Args(m, stranger, Zelvano::Common::Direction::Incoming));
    EXPECT_EQ(leaves, 0);
    m->PeerDisconnected.Raise(*m, Args(m, first, Zelvano::Common::Direction::Incoming));
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(leftAddress, "");  // the connection is gone
}

TEST_F(TorrentDataTest, AddPeerHandsTheEngineATcpPeerWithAnEmptyId) {
    auto t = AddTorrent("p.bin", home / "p", "p.bin.torrent", 40);
    auto data = Entry(t, home / "p", false, "p.bin.torrent");
    data->AddPeer("127.0.0.9:6881");
    auto m = data->Manager();
    // The peer list is read inside a task made by the engine, and only finished strings come back,
    // so the test thread never walks the list itself.
    auto found = Zelvano::Client::ClientEngine::MakeAsyncTask([m] {
                     std::vector<std::string> uris;
                     for (const auto& peer : m->Peers().AvailablePeers) {
                         // Joins the address and the length of the peer id; the trailing |0 in the
                         // expected text means the id is empty.
                         uris.push_back(peer->ConnectionUri().ToString() + "|" + std::to_string(peer->PeerId().size()));
                     }
                     return uris;
                 }).Get();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], "tcp://127.0.0.9:6881|0");
    // The opening bracket is never closed, so the text cannot be read as an address, and the call
    // itself must throw.
    EXPECT_ANY_THROW(data->AddPeer("[not an address"));
}

TEST_F(TorrentDataTest, PeersThatConnectAndLeaveInABurstLeaveNoPeerData) {
    auto t = AddTorrent("burst.bin", home / "b", "burst.bin.torrent", 50);
    auto data = Entry(t, home / "b", false, "burst.bin.torrent");
    // The handlers change the counters through signal.Update and the test reads them in WaitFor,
    // because the events come while the test thread is busy with its sockets.
    Signal signal;
    int connected = 0;
    int disconnected = 0;
    data->PeerConnected.Add([&](TorrentData&, const Events::PeerDataEventArgs& args) {
        EXPECT_FALSE(args.Data()->Address().empty());
        signal.Update([&] { ++connected; });
    });
    data->PeerDisconnected.Add([&](TorrentData&, const Events::PeerDataEventArgs& args) {
        // By the time of this event the address is already empty, whereas at PeerConnected it must
        // be filled. A handler that needs the address has to keep it from the connect.
        EXPECT_TRUE(args.Data()->Address().empty());
        signal.Update([&] { ++disconnected; });
    });
    Seed(data);
    auto listener = engine->Listener();
    // The port is read only after the listener reports Listening, since the sockets below connect
    // to it.
    ASSERT_TRUE(Eventually([&] { return listener->Status() == Zelvano::Common::ListenerStatus::Listening; }));
    const auto port = static_cast<uint16_t>(listener->Endpoint().Port());
    const auto infoHash = t.torrent->InfoHash().ToArray();
    constexpr int peers = 8;
    std::vector<Rivulo::Swarm::RawSocket> sockets;
    for (int i = 0; i < peers; ++i) {
        // Each socket is given a loopback address of its own, with last numbers 20 to 27, and a
        // fresh peer id, so the eight stand for different peers.
        auto socket = Rivulo::Swarm::RawSocket::Connect("127.0.0.1", port, "127.0.0." + std::to_string(20 + i));
        ASSERT_TRUE(socket.Send(Rivulo::Swarm::Handshake(infoHash, Rivulo::Swarm::MakePeerId())));
        // Waiting for the reply makes sure the engine has taken this peer before the next one
        // connects and before all of them close.
        ASSERT_TRUE(socket.ReadHandshake(std::chrono::seconds(10)).has_value()) << i;
        sockets.push_back(std::move(socket));
    }
    // All leave at once.
    sockets.clear();
    // Both counters are awaited, as a handshake reply does not prove that the connect event has
    // been delivered. The count of remaining peers makes sense only once all eight have come and
    // gone.
    ASSERT_TRUE(signal.WaitFor([&] { return connected == peers && disconnected == peers; }))
        << connected << " " << disconnected;
    int left = 0;
    data->ForEachConnectedPeer([&](const std::shared_ptr<PeerData>&) { ++left; });
    EXPECT_EQ(left, 0);
    // The handlers hold references to signal and the counters, which are destroyed before data.
    // The torrent is stopped while they still exist.
    data->StopAsync(false).Get();
}

}  // namespace
