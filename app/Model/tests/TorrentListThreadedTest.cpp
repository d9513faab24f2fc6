/*
 * Runs a torrents manager again and again over the same folder on disk and checks what the list of
 * torrents looks like after each reload. A test writes a list file, torrent copies and sometimes
 * resume records, damages or moves some of them, then starts a manager and compares its entries
 * with what was stored. State passes from one run to the next through the files alone, so the
 * order of writing, starting and saving is what each test is about. The last tests watch the
 * events and queries of a single manager instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "app/Model/TorrentDataContract.h"
#include "app/Model/tests/ModelListSupport.h"
#include "engine/client/ClientEngine.h"

using namespace Rivulo::Model;
using namespace ModelTest;
using Rivulo::Testing::Eventually;
using Zelvano::Common::TorrentState;

namespace {

// Holds what the tests expect beside what they write. The expectations live in memory and are not
// reread from disk, so damage to the files cannot change them.
class TorrentListTest : public ::testing::Test, public ModelListFixture {
protected:
    // Three torrents in folders of their own, with their data, copies and tokens.
    void MakeThree() {
        // For i = 1 this gives the file t1.bin in the folder chosen1, the copy t1.bin.torrent,
        // order 1 and 2000 bytes downloaded. The stored name "Name 1" differs from the torrent's
        // own name on purpose: a test can then tell an entry read from a list from one rebuilt out
        // of its copy.
        for (int i = 0; i < 3; ++i) {
            std::string name = "t" + std::to_string(i) + ".bin";
            fs::path folder = home / ("chosen" + std::to_string(i));
            torrents.push_back(AddTorrent(name, folder, name + ".torrent", 100 + i));
            stored.push_back(StoredEntry{"Name " + std::to_string(i), name + ".torrent", folder, i, 1000 * (i + 1)});
        }
        WriteList(stored);
    }

    // A run: start, let the test look, and end.
    template <typename F>
    void Run(F&& look) {
        // The manager lives only as long as this call, so the next run starts with a new one and
        // knows just what is on disk. A failed ASSERT inside the callback leaves the callback, not
        // the test.
        auto manager = Make();
        manager->EnsureEngineStartedAsync().Get();
        look(*manager);
    }

    // Checks order as well as content: entry i of the manager must match entry i of the stored
    // list. The text in why names the run, since several runs share these checks.
    void ExpectTheThree(TorrentsManager& manager, const std::string& why) {
        auto all = manager.GetAllTorrents();
        ASSERT_EQ(all.size(), 3u) << why;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(all[i]->Name(), stored[i].name) << why;
            EXPECT_EQ(all[i]->SaveFolder(), stored[i].folder) << why;
            EXPECT_EQ(all[i]->DataBytesDownloaded(), stored[i].downloaded) << why;
            EXPECT_EQ(all[i]->DataBytesUploaded(), 7) << why;
            EXPECT_EQ(all[i]->ElapsedTime(), std::chrono::minutes(1)) << why;
        }
    }

    // Runs parallel to the stored entries: index i in both vectors means the same torrent, and
    // tests that change one entry rely on that.
    std::vector<Rivulo::Swarm::GeneratedTorrent> torrents;
    std::vector<StoredEntry> stored;
};

TEST_F(TorrentListTest, ATruncatedOrGarbledListFileComesBackWholeFromItsBackup) {
    MakeThree();
    // Taken before the first run, as the later checks compare the backup with these exact bytes.
    const std::string original = ReadText(Local() / "torrents.data");
    Run([&](TorrentsManager& manager) {
        ExpectTheThree(manager, "first run");
        EXPECT_FALSE(fs::exists(Local() / "torrents.data.bak"));  // nothing saved yet
        manager.SaveTorrentsAsync().Get();
    });
    // The first save kept what this run read.
    ASSERT_EQ(ReadText(Local() / "torrents.data.bak"), original);
    // Eight bytes in the middle are replaced by eight others, so the length stays the same and
    // only the content is broken. The bytes 0xff and 0xfe cannot occur in valid UTF-8, and the
    // brackets and the ampersand upset the markup.
    std::string garbled = original;
    garbled.replace(garbled.size() / 2, 8, "\x01<&>\xff\xfe]]");
    struct Case {
        std::string what;
        std::string content;
    };
    std::vector<Case> cases;
    // The lengths run from an empty file to one that lacks just its final byte, which must still
    // count as damaged and not as a shorter list.
    for (size_t length : {size_t{0}, size_t{1}, size_t{60}, original.size() / 2, original.size() - 1}) {
        cases.push_back({"truncated to " + std::to_string(length), original.substr(0, length)});
    }
    cases.push_back({"garbled", garbled});
    // These runs never save, so the backup has to stay as the first run left it and can serve each
    // case in turn. The unreadable content must turn up unchanged in the corrupt file, which then
    // holds the newest case.
    for (const Case& c : cases) {
        WriteText(Local() / "torrents.data", c.content);
        Run([&](TorrentsManager& manager) { ExpectTheThree(manager, c.what); });
        EXPECT_EQ(ReadText(Local() / "torrents.data.corrupt"), c.content) << c.what;
        EXPECT_EQ(ReadText(Local() / "torrents.data.bak"), original) << c.what;
    }
}

TEST_F(TorrentListTest, WhenNeitherFileReadsTheListIsRebuiltFromTheCopies) {
    MakeThree();
    WriteText(Local() / "torrents.data", "broken");
    WriteText(Local() / "torrents.data.bak", "<also broken");
    // A dictionary with a key and no value, so it does not decode. The rebuild has to pass over it
    // and still find the three real copies.
    WriteText(Local() / "not-a-torrent.torrent", "d4:junke");
    Run([&](TorrentsManager& manager) {
        auto all = manager.GetAllTorrents();
        ASSERT_EQ(all.size(), 3u);
        // With three entries, a set that equals the three expected names also shows that no copy
        // was used twice.
        std::set<std::string> copies;
        for (const auto& data : all) {
            copies.insert(data->TorrentFileName().value_or(""));
            // The first six characters of "t0.bin.torrent" are "t0.bin". The stored "Name 0" is
            // gone here, because it existed only in the two unreadable files.
            EXPECT_EQ(data->Name(), data->TorrentFileName()->substr(0, 6));  // the torrent's own name
            EXPECT_TRUE(data->Manager()->Engine());
        }
        EXPECT_EQ(copies, (std::set<std::string>{"t0.bin.torrent", "t1.bin.torrent", "t2.bin.torrent"}));
        EXPECT_TRUE(manager.KeptAsideTorrents().empty());
    });
}

TEST_F(TorrentListTest, CopiesAddedAfterTheBackupJoinTheEntriesReadFromIt) {
    MakeThree();
    // This save is what creates the backup, and it holds the three entries that the run had read.
    Run([&](TorrentsManager& manager) { manager.SaveTorrentsAsync().Get(); });
    // A torrent added later (its copy is there; the list now holds four entries, then breaks).
    AddTorrent("late.bin", home / "late", "late.bin.torrent", 200);
    WriteText(Local() / "torrents.data", "<ArrayOfTorrentData");
    Run([&](TorrentsManager& manager) {
        auto all = manager.GetAllTorrents();
        ASSERT_EQ(all.size(), 4u);
        // "Name 0" can come only from the backup; an entry rebuilt from its copy would be called
        // "t0.bin". The place of the late torrent in the list is left open.
        EXPECT_EQ(all[0]->Name(), "Name 0");
        bool late = std::any_of(all.begin(), all.end(), [](const auto& d) { return d->TorrentFileName() == "late.bin.torrent"; });
        EXPECT_TRUE(late);
    });
}

TEST_F(TorrentListTest, AnEntryWhoseFolderIsAwayLoadsWithoutItAndStartsOnceItIsBack) {
    MakeThree();
    // Moving the folder, not deleting it, keeps the data intact for the second half of the test.
    fs::rename(stored[1].folder, home / "elsewhere");
    Run([&](TorrentsManager& manager) {
        auto all = manager.GetAllTorrents();
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[1]->Name(), "Name 1");
        EXPECT_EQ(all[1]->SaveFolder(), std::nullopt);
        // The folder returns while the manager is running, so the start itself has to look for it
        // again; no reload happens in between.
        fs::rename(home / "elsewhere", stored[1].folder);
        all[1]->StartAsync(false).Get();
        EXPECT_EQ(all[1]->SaveFolder(), stored[1].folder);
        // The data is whole: the hash check finds every piece.
        ASSERT_TRUE(Eventually([&] { return all[1]->GetState() == TorrentState::Seeding; })) << static_cast<int>(all[1]->GetState());
        all[1]->StopAsync(false).Get();
    });
}

TEST_F(TorrentListTest, AnEntryThatCannotReloadIsKeptAsideWrittenBackAndLoadsInALaterRun) {
    MakeThree();
    // Without its copy the third entry has nothing to load from, yet its totals are worth keeping
    // until the copy returns.
    fs::rename(Local() / "t2.bin.torrent", home / "t2.saved");
    Run([&](TorrentsManager& manager) {
        EXPECT_EQ(manager.GetAllTorrents().size(), 2u);
        auto aside = manager.KeptAsideTorrents();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0]->Name(), "Name 2");
        // Saving now is the risky moment: a list written from the two loaded entries alone would
        // lose the third for good.
        manager.SaveTorrentsAsync().Get();
    });
    auto written = TorrentDataContract::Deserialize(ReadText(Local() / "torrents.data"));
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[2]->Name(), "Name 2");
    // The third entry was stored with 1000 * (2 + 1) bytes, so its totals survived a run in which
    // it was never loaded.
    EXPECT_EQ(written[2]->DataBytesDownloaded(), 3000);
    fs::rename(home / "t2.saved", Local() / "t2.bin.torrent");
    Run([&](TorrentsManager& manager) {
        ExpectTheThree(manager, "copy back");
        EXPECT_TRUE(manager.KeptAsideTorrents().empty());
    });
}

TEST_F(TorrentListTest, ACopyNameThatLeavesTheLocalFolderIsNotFollowed) {
    // The file is a real torrent that would load, so the entry can be set aside only because of
    // where its name points.
    MakeThree();
    // A copy outside the local folder that a crafted list names.
    fs::copy_file(Local() / "t0.bin.torrent", home / "outside.torrent");
    stored[0].torrentFileName = "../outside.torrent";
    WriteList(stored);
    Run([&](TorrentsManager& manager) {
        EXPECT_EQ(manager.GetAllTorrents().size(), 2u);
        ASSERT_EQ(manager.KeptAsideTorrents().size(), 1u);
        EXPECT_EQ(manager.KeptAsideTorrents()[0]->Name(), "Name 0");
    });
    // Not following the name also means leaving the file in place.
    EXPECT_TRUE(fs::exists(home / "outside.torrent"));
}

TEST_F(TorrentListTest, MagnetEntriesStoredPrioritiesAndEmptyRecordsReloadAsStored) {
    MakeThree();
    // A magnet link that never resolved, in a folder of its own.
    fs::create_directories(home / "magnet-folder");
    // The list stores a key for a folder, not its path, so the key must be registered before the
    // entry can find its folder.
    Rivulo::Platform::FutureAccessList::Default().AddOrReplace(KeyOf(home / "magnet-folder"), home / "magnet-folder");
    StoredEntry magnet{"Magnet", "", home / "magnet-folder", 3, 42};
    // The list is XML, so the ampersand of the link is written as an entity. Forty hex digits make
    // up one 20-byte info hash.
    magnet.uri = "magnet:?xt=urn:btih:" + std::string(40, 'b') + "&amp;dn=Magnet";
    stored[0].priorities = {"High", "Low"};  // two for one file: ignored
    stored[1].priorities = {"Immediate"};
    std::vector<StoredEntry> entries = stored;
    entries.push_back(magnet);
    WriteList(entries);
    // A record without any piece is not loaded: the torrent is hashed.
    Zelvano::BEncoding::BEncodedDictionary file;
    // The bit field has the right length for the torrent but no bit set. Loading it would mark the
    // torrent as checked with nothing present, although its data is on disk.
    Zelvano::Client::FastResume none(torrents[2].torrent->InfoHash(), Zelvano::Common::BitField(torrents[2].torrent->Pieces().Count()));
    file.Set(Zelvano::BEncoding::BEncodedString(TorrentsManager::FastResumeKey(torrents[2].torrent->InfoHash())), none.Encode());
    Rivulo::Platform::WriteFileTransacted(Local() / "fastresume.data", file.Encode());
    Run([&](TorrentsManager& manager) {
        auto all = manager.GetAllTorrents();
        ASSERT_EQ(all.size(), 4u);
        EXPECT_EQ(all[0]->Torrent()->Files()[0]->Priority(), Zelvano::Common::Priority::Normal);
        EXPECT_EQ(all[1]->Torrent()->Files()[0]->Priority(), Zelvano::Common::Priority::Immediate);
        EXPECT_FALSE(all[2]->HashChecked());
        const auto& m = all[3];
        EXPECT_FALSE(m->HasMetadata());
        EXPECT_EQ(m->SaveFolder(), home / "magnet-folder");
        EXPECT_EQ(m->Name(), "Magnet");
        EXPECT_EQ(m->DataBytesDownloaded(), 42);
        EXPECT_EQ(m->GetState(), TorrentState::Stopped);
        EXPECT_TRUE(m->Uri().has_value());
        int peers = 0;
        m->ForEachConnectedPeer([&](const auto&) { ++peers; });
        EXPECT_EQ(peers, 0);
    });
}

TEST_F(TorrentListTest, StoredOrdersTwoZeroOneReloadAscendingInTheListAndTheEngineQueue) {
    MakeThree();
    // The file lists Name 2, Name 0, Name 1 with the orders 2, 0, 1. Taking the entries in file
    // order would put Name 2 first; sorting by order gives 0, 1, 2.
    std::vector<StoredEntry> shuffled{stored[2], stored[0], stored[1]};
    shuffled[0].order = 2;
    shuffled[1].order = 0;
    shuffled[2].order = 1;
    WriteList(shuffled);
    Run([&](TorrentsManager& manager) {
        auto all = manager.GetAllTorrents();
        ASSERT_EQ(all.size(), 3u);
        auto queue = manager.TorrentEngine()->Torrents();
        ASSERT_EQ(queue.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(all[i]->Name(), "Name " + std::to_string(i));
            // Compares the managers themselves, so the engine's queue must hold the same objects
            // in the same sequence as the list.
            EXPECT_EQ(queue[i], all[i]->Manager());
        }
    });
}

TEST_F(TorrentListTest, AResumeRecordIsTrustedOnlyWhereEveryFileItVouchesForIsWhole) {
    MakeThree();
    fs::remove(stored[1].folder / "t1.bin");
    fs::resize_file(stored[2].folder / "t2.bin", 16384 + 10);
    // All three records claim complete data, which is now true of the first torrent only: the
    // second file is gone and the third is cut to 16394 bytes.
    WriteFullResume({torrents[0].torrent.get(), torrents[1].torrent.get(), torrents[2].torrent.get()});
    Run([&](TorrentsManager& manager) {
        auto all = manager.GetAllTorrents();
        ASSERT_EQ(all.size(), 3u);
        EXPECT_TRUE(all[0]->HashChecked());
        EXPECT_DOUBLE_EQ(all[0]->Progress(), 100.0);
        EXPECT_FALSE(all[1]->HashChecked()) << "a missing file";
        EXPECT_FALSE(all[2]->HashChecked()) << "a file short of its last piece";
        EXPECT_DOUBLE_EQ(all[2]->Progress(), 0.0);
    });
}

TEST_F(TorrentListTest, AMissingListFileGivesAnEmptyListAndASaveBeforeTheLoadWritesNothing) {
    // A copy without any list file. Unlike a broken list, a missing one must not lead to a rebuild
    // from the copies, so this torrent stays out.
    AddTorrent("orphan.bin", home / "o", "orphan.bin.torrent", 5);
    auto manager = Make();
    // Before the load the list in memory is empty, and writing it would replace a stored list that
    // nobody has read yet.
    manager->SaveTorrentsAsync().Get();
    EXPECT_FALSE(fs::exists(Local() / "torrents.data"));
    int loaded = 0;
    manager->TorrentsLoaded.Add([&](TorrentsManager&, const Events::EventArgs&) { ++loaded; });
    manager->EnsureEngineStartedAsync().Get();
    // The event comes once even when there is nothing to load, so a listener that waits for it is
    // not left waiting.
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(manager->TorrentsCount(), 0);
    manager->SaveTorrentsAsync().Get();
    EXPECT_TRUE(TorrentDataContract::Deserialize(ReadText(Local() / "torrents.data")).empty());
    EXPECT_FALSE(fs::exists(Local() / "torrents.data.bak"));  // nothing was read
}

TEST_F(TorrentListTest, ASaveStoresFreshOrderTotalsAndPriorities) {
    MakeThree();
    Run([&](TorrentsManager& manager) {
        auto all = manager.GetAllTorrents();
        // The priority is changed on the engine's file and not on the entry, so the save has to
        // collect it afresh.
        all[0]->Manager()->Torrent()->Files()[0]->SetPriority(Zelvano::Common::Priority::High);
        manager.SaveTorrentsAsync().Get();
        auto written = TorrentDataContract::Deserialize(ReadText(Local() / "torrents.data"));
        ASSERT_EQ(written.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(written[i]->Order(), all[i]->Manager()->QueueOrder());
            EXPECT_EQ(written[i]->TorrentFileName(), stored[i].torrentFileName);
            EXPECT_EQ(written[i]->TargetFolderKey(), KeyOf(stored[i].folder));
        }
        EXPECT_EQ(written[0]->FilesPriority(), std::vector<Zelvano::Common::Priority>{Zelvano::Common::Priority::High});
    });
}

// An entry may reach its state while the list loads, before it can be found in the list: each
// is reported once listed, so that a watcher of states misses none.
TEST_F(TorrentListTest, EachReloadedEntryIsReportedWithItsStateOnceListed) {
    MakeThree();
    auto manager = Make();
    std::mutex mutex;
    std::vector<std::pair<std::shared_ptr<TorrentData>, bool>> reports;  // entry, listed then
    // The handler notes whether the entry could be looked up at the moment of the report; checking
    // afterwards would succeed in any case. The tests of data and info hash come first because
    // either may be empty.
    manager->TorrentStateChanged.Add([&](TorrentsManager& sender, const Events::TorrentDataEventArgs& args) {
        const bool listed = args.Data() && args.Data()->InfoHash() &&
                            sender.GetTorrentDataFromInfoHash(*args.Data()->InfoHash()) == args.Data();
        std::lock_guard lock(mutex);
        reports.emplace_back(args.Data(), listed);
    });
    manager->EnsureEngineStartedAsync().Get();
    auto all = manager->GetAllTorrents();
    ASSERT_EQ(all.size(), 3u);
    std::lock_guard lock(mutex);
    // Early reports of an entry that is not yet listed are allowed, as long as at least one report
    // finds it in the list.
    for (const auto& entry : all) {
        EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [&](const auto& report) {
            return report.first == entry && report.second;
        })) << entry->Name();
    }
    for (const auto& report : reports) {
        EXPECT_NE(report.first, nullptr);
    }
}

TEST_F(TorrentListTest, EventsQueriesAndTotals) {
    // Each total must answer with zero, and the DHT with NotReady, without starting the engine.
    auto manager = Make();
    // Before the engine exists.
    EXPECT_EQ(manager->TotalDownloadSpeed(), 0);
    EXPECT_EQ(manager->TotalUploadSpeed(), 0);
    EXPECT_EQ(manager->TotalDownloaded(), 0);
    EXPECT_EQ(manager->TotalUploaded(), 0);
    EXPECT_EQ(manager->DiskOverload(), 0);
    EXPECT_EQ(manager->DHTNodesCount(), 0);
    EXPECT_EQ(manager->DHTStatus(), Zelvano::DhtState::NotReady);
    // The files may be written after the manager is made, because the list is read only when the
    // engine starts.
    MakeThree();
    manager->EnsureEngineStartedAsync().Get();
    auto all = manager->GetAllTorrents();
    ASSERT_EQ(all.size(), 3u);
    auto copy = manager->FilterTorrents([](const TorrentData&) { return true; });
    // Emptying the result leaves the count at three, so a filter hands out a list of its own.
    copy.clear();
    EXPECT_EQ(manager->TorrentsCount(), 3);
    EXPECT_EQ(manager->GetTorrentDataFromInfoHash(torrents[1].torrent->InfoHash()), all[1]);
    EXPECT_TRUE(manager->IsTorrentExist(torrents[2].torrent->InfoHash()));
    EXPECT_THROW(manager->ForEachTorrents(nullptr), std::invalid_argument);

    Signal signal;
    std::vector<std::shared_ptr<TorrentData>> unregistered;
    std::vector<bool> downloading;
    int stateChanged = 0;
    manager->TorrentUnregistered.Add([&](TorrentsManager&, const Events::TorrentDataEventArgs& args) {
        signal.Update([&] { unregistered.push_back(args.Data()); });
    });
    manager->TorrentsStateChanged.Add([&](TorrentsManager&, const bool& value) { signal.Update([&] { downloading.push_back(value); }); });
    manager->TorrentStateChanged.Add([&](TorrentsManager&, const Events::TorrentDataEventArgs&) { signal.Update([&] { ++stateChanged; }); });

    // A torrent that the list does not hold changes state: TorrentsStateChanged only, no save.
    auto t = AddTorrent("stranger.bin", home / "s", "stranger.bin.torrent", 77);
    auto strangerManager = Zelvano::Client::TorrentManager::Create(t.torrent, home / "s", manager->GetDefaultTorrentSettings());
    auto stranger = std::make_shared<TorrentData>(strangerManager, "", false, false, "stranger.bin.torrent");
    manager->SubscribeToTorrent(stranger);
    size_t savesBefore = SavedCount(SaveKind::Torrents);
    // Raised by hand, so the handlers have run by the next line and the counters can be checked
    // without waiting.
    strangerManager->TorrentStateChanged.Raise(
        *strangerManager, Zelvano::Client::TorrentStateChangedEventArgs(strangerManager, TorrentState::Stopped, TorrentState::Hashing));
    EXPECT_EQ(downloading.size(), 1u);
    EXPECT_EQ(stateChanged, 0);
    // An entry of the list: its event, then the list is saved.
    auto& entry = all[0]->Manager();
    entry->TorrentStateChanged.Raise(
        *entry, Zelvano::Client::TorrentStateChangedEventArgs(entry, TorrentState::Stopped, TorrentState::Paused));
    EXPECT_EQ(stateChanged, 1);
    EXPECT_EQ(downloading.size(), 2u);
    // The save follows in the background, unlike the event, and therefore needs a wait.
    ASSERT_TRUE(saved.WaitFor(
        [&] { return static_cast<size_t>(std::count(savedKinds.begin(), savedKinds.end(), SaveKind::Torrents)) > savesBefore; }));
    EXPECT_EQ(savesBefore, 0u);
    manager->UnsubscribeFromTorrent(*stranger);

    // A torrent unregistered that no entry holds: the event carries null.
    manager->TorrentEngine()->RegisterAsync(strangerManager).Get();
    manager->TorrentEngine()->UnregisterAsync(strangerManager).Get();
    ASSERT_TRUE(signal.WaitFor([&] { return !unregistered.empty(); }));
    EXPECT_EQ(unregistered[0], nullptr);
}

}  // namespace
