#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "ads/analytics/AppAnalytics.h"
#include "app/Model/TorrentAlreadyExistsException.h"
#include "app/Model/tests/ModelListSupport.h"
#include "engine/client/ClientEngine.h"
#include "engine/client/TorrentSettings.h"
#include "tests/swarm/support/SwarmNode.h"

using namespace Rivulo::Model;
using namespace ModelTest;
using Rivulo::Testing::Eventually;
using Zelvano::Common::TorrentState;

namespace {

// The view model's side of a duplicate: cancel, or remove the old entries (files included) and go on.
class FakeController final : public ITorrentAdditionController {
public:
    enum class Answer { Cancel, Redownload };
    FakeController(TorrentsManager& manager, Answer answer) : manager_(manager), answer_(answer) {}

    // Returning normally lets the add go on; throwing ends it, and the exception reaches the
    // caller through the Get of the task that AddAsync returned.
    Rivulo::Platform::Task<void> HandleExistingTorrentAsync(Zelvano::InfoHash infoHash, std::string name) override {
        asked.fetch_add(1);
        {
            // The lock has its own block so that it is released before the co_await below. Held
            // across a suspension, it could be unlocked on a different thread than the one that
            // locked it.
            std::lock_guard lock(mutex);
            names.push_back(name);
        }
        if (answer_ == Answer::Cancel) {
            throw TorrentAlreadyExistsException();
        }
        // What the view model does: the old entries go, with their files, before the add goes on.
        auto old = manager_.FilterTorrents(
            [&](const TorrentData& d) { return d.Manager() && d.Manager()->InfoHash() == infoHash; });
        // The second argument asks for the data files to be deleted too. Awaiting here matters:
        // the add resumes only after the old entries are gone, which frees their copy name for the
        // new one.
        co_await manager_.RemoveAsync(old, true);
    }

    // Atomic because two adds running at once may both reach the same controller.
    std::atomic<int> asked{0};
    std::mutex mutex;
    std::vector<std::string> names;

private:
    TorrentsManager& manager_;
    Answer answer_;
};

class RecordingAnalytics final : public Orvel::Analytics::IAnalyticsService {
public:
    void Init(Orvel::Analytics::EventLevel, const std::any& = {}) override {}
    void Start() override {}
    void OnMainFrameCreated() override {}
    void TrackEvent(Orvel::Analytics::EventLevel, const std::string&, const Orvel::Analytics::PropertyMap* = nullptr) override {}
    // The one overload that records. Missing action or label becomes "-", so level 2, category
    // Torrent, action TorrentCompleted and no label give "2 Torrent TorrentCompleted -". The
    // property map overload drops its event, so an event sent that way would never satisfy
    // WaitEvents.
    void TrackEvent(Orvel::Analytics::EventLevel level, const std::string& category, const std::optional<std::string>& action,
                    const std::optional<std::string>& label = std::nullopt) override {
        // The append goes through the signal because WaitEvents waits on that same signal for the
        // list to grow.
        signal.Update([&] {
            events.push_back(std::to_string(static_cast<int>(level)) + " " + category + " " + action.value_or("-") + " " +
                             label.value_or("-"));
        });
    }
    void TrackException(const std::exception_ptr&, const std::optional<std::string>& = std::nullopt, const std::string& = {},
                        int32_t = 0) override {}
    void TrackException(const Orvel::Analytics::ExceptionAddress&) override {}
    bool IsEnabled() const override { return true; }
    void SetIsEnabled(bool) override {}

    // Returns a copy made under the signal's mutex, so the caller can inspect it while further
    // events arrive.
    std::vector<std::string> Events() {
        std::lock_guard lock(signal.Mutex());
        return events;
    }
    Signal signal;
    std::vector<std::string> events;
};

// A .torrent file outside the app's folders, and the torrent loaded from it.
struct TorrentFile {
    Rivulo::Swarm::GeneratedTorrent generated;
    fs::path file;
    // Reads and parses the file again on each call, so repeated adds of one file start from
    // separately loaded torrents. The span points into the local string and is valid only until
    // this function returns.
    std::shared_ptr<Zelvano::Common::Torrent> Load() const {
        std::string bytes = ReadText(file);
        return Zelvano::Common::Torrent::Load(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
};

// Meant for failure messages: googletest evaluates streamed operands only when the assertion
// fails, so the directory walk costs nothing on success.
std::string Listing(const fs::path& folder) {
    std::string text;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        text += "\n" + fs::relative(item.path(), folder).string();
    }
    return text;
}

// Looks at the top level of the folder only. The names are sorted because directory iteration has
// no defined order; in that order "one.bin (2).torrent" precedes "one.bin.torrent", since a space
// sorts before a dot.
std::vector<std::string> CopiesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        if (item.path().extension() == ".torrent") {
            names.push_back(item.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

class TorrentAddTest : public ::testing::Test, public ModelListFixture {
protected:
    // The download folder is set before the manager is made, and the engine is started here
    // because tests use TorrentEngine() directly.
    void SetUp() override {
        settings.SetDownloadFolder(home / "downloads");
        fs::create_directories(home / "downloads");
        manager = Make();
        manager->EnsureEngineStartedAsync().Get();
    }
    void TearDown() override {
        // The manager goes first, while the settings and folders held by the base fixture still
        // exist.
        manager.reset();
        // The limit is set through a static function and so outlives a test. Without this reset,
        // the low limit from the full token list test would carry over into later tests in the
        // same process.
        Rivulo::Platform::FutureAccessList::SetMaximumItemsAllowed(Rivulo::Platform::FutureAccessList::DefaultMaximumItemsAllowed);
    }

    // A torrent of `files` (one: a single-file torrent) whose data lies below `dataFolder` when given.
    TorrentFile MakeFile(const std::string& name, std::vector<Rivulo::Swarm::FileSpec> files, uint64_t seed,
                         const std::optional<fs::path>& dataFolder = std::nullopt) {
        Rivulo::Swarm::TorrentSpec spec;
        spec.name = name;
        spec.files = std::move(files);
        spec.pieceLength = 16384;
        spec.seed = seed;
        if (dataFolder) {
            fs::create_directories(*dataFolder);
        }
        TorrentFile made;
        made.generated = Rivulo::Swarm::Generate(spec, dataFolder.value_or(fs::path()), dataFolder.has_value());
        // The seed is part of the file name so that two torrents of one name do not overwrite each
        // other: "one.bin" with seeds 1 and 3 gives one.bin-1.torrent and one.bin-3.torrent. The
        // app's own copy is still named after the torrent, not after this file.
        made.file = home / "incoming" / (name + "-" + std::to_string(seed) + ".torrent");
        WriteText(made.file, std::string(made.generated.metainfo.begin(), made.generated.metainfo.end()));
        return made;
    }
    TorrentFile Single(const std::string& name, uint64_t seed, const std::optional<fs::path>& data = std::nullopt) {
        // The size is 49252 bytes: three full pieces of 16384 and a last one of 100, so a short
        // final piece is covered as well.
        return MakeFile(name, {{name, 3 * 16384 + 100}}, seed, data);
    }

    // Blocks until the add is done and rethrows its failure, which is what the throw expectations
    // rely on. The entry returned is registered but not started, whatever `start` says; that flag
    // takes effect in FinishTorrentAddition.
    std::shared_ptr<TorrentData> Add(ITorrentAdditionController& controller, const TorrentFile& t, const fs::path& folder,
                                     bool start = true, std::optional<std::string> name = std::nullopt) {
        return manager->AddAsync(controller, t.Load(), t.file, std::move(name), folder, start).Get();
    }

    std::string ListFile() { return ReadText(Local() / "torrents.data"); }

    std::unique_ptr<TorrentsManager> manager;
};

TEST_F(TorrentAddTest, AFileLandsInItsFolderWithItsCopyAndStartsOnlyWhenFinished) {
    FakeController controller(*manager, FakeController::Answer::Cancel);
    const fs::path chosen = home / "chosen";
    fs::create_directories(chosen);
    // At registration the list file already names the entry.
    std::mutex mutex;
    std::vector<std::string> atRegistration;
    manager->TorrentRegistered.Add([&](TorrentsManager&, const Events::TorrentDataEventArgs&) {
        // The handler may run on another thread than the test, so the vector is guarded here and
        // at each read.
        std::lock_guard lock(mutex);
        atRegistration.push_back(ListFile());
    });

    auto single = Single("one.bin", 1);
    auto one = Add(controller, single, chosen, true);
    EXPECT_FALSE(one->NewFolderCreated());
    EXPECT_EQ(one->SaveFolder(), chosen);
    EXPECT_EQ(one->TorrentFileName(), "one.bin.torrent");
    EXPECT_EQ(ReadText(Local() / "one.bin.torrent"), ReadText(single.file));
    EXPECT_TRUE(one->Date().has_value());
    EXPECT_EQ(one->Manager()->Engine(), manager->TorrentEngine());
    EXPECT_EQ(Rivulo::Platform::FutureAccessList::Default().StoredPath(KeyOf(chosen)), chosen);
    // Fatal on timeout, because the front() below must not be called on an empty vector.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return !atRegistration.empty();
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_NE(atRegistration.front().find("one.bin.torrent"), std::string::npos);
    }
    // Not started by the add.
    EXPECT_EQ(one->GetState(), TorrentState::Stopped);

    // A torrent of several files gets a folder of its own name below the chosen one, whereas the
    // single file above went straight into the chosen folder.
    auto multi = MakeFile("multi", {{"a.bin", 20000}, {"sub/b.bin", 5000}}, 2);
    auto many = Add(controller, multi, chosen, false);
    EXPECT_TRUE(many->NewFolderCreated());
    EXPECT_EQ(many->SaveFolder(), chosen / "multi");
    EXPECT_TRUE(fs::is_directory(chosen / "multi"));
    EXPECT_EQ(many->TorrentFileName(), "multi.torrent");

    // Another torrent of the same name gets the next free copy name.
    auto again = Add(controller, Single("one.bin", 3), chosen, true);
    EXPECT_EQ(again->TorrentFileName(), "one.bin (2).torrent");
    EXPECT_EQ(controller.asked.load(), 0);
    EXPECT_EQ(CopiesIn(Local()), (std::vector<std::string>{"multi.torrent", "one.bin (2).torrent", "one.bin.torrent"}));
    EXPECT_EQ(manager->TorrentsCount(), 3);
    EXPECT_EQ(manager->TorrentEngine()->Torrents().size(), 3u);

    // Finishing starts what asked for a start and leaves the other stopped.
    std::atomic<int> raised{0};
    // The third entry is filtered out so that only the two finished below are counted.
    manager->TorrentStateChanged.Add([&](TorrentsManager&, const Events::TorrentDataEventArgs& args) {
        if (args.Data() == one || args.Data() == many) {
            raised.fetch_add(1);
        }
    });
    manager->FinishTorrentAddition(one);
    manager->FinishTorrentAddition(many);
    // Read without waiting, so both events have to be raised by the time FinishTorrentAddition
    // returns. It is a lower bound because the start of the first torrent may raise more.
    EXPECT_GE(raised.load(), 2);
    EXPECT_TRUE(Eventually([&] { return one->GetState() != TorrentState::Stopped; })) << static_cast<int>(one->GetState());
    EXPECT_EQ(many->GetState(), TorrentState::Stopped);
}

TEST_F(TorrentAddTest, ATorrentWithoutANameIsCopiedUnderItsInfoHash) {
    FakeController controller(*manager, FakeController::Answer::Cancel);
    // One file of five bytes, named "".
    const std::string pieces(20, 'x');
    const std::string metainfo =
        "d4:infod6:lengthi5e4:name0:12:piece lengthi16384e6:pieces20:" + pieces + "ee";
    TorrentFile t;
    t.file = home / "incoming" / "nameless.torrent";
    WriteText(t.file, metainfo);
    auto torrent = t.Load();
    auto data = manager->AddAsync(controller, torrent, t.file, std::nullopt, home / "chosen", false).Get();
    const std::string hex = torrent->InfoHash().ToHex();
    // Twenty hash bytes make 40 hex digits. Checking this first keeps the name comparison below
    // from passing on a hash string of the wrong length.
    ASSERT_EQ(hex.size(), 40u);
    EXPECT_EQ(data->TorrentFileName(), hex + ".torrent");
    EXPECT_TRUE(fs::exists(Local() / (hex + ".torrent")));
}

TEST_F(TorrentAddTest, ADuplicateIsCancelledOrReplacedAsTheControllerAnswers) {
    const fs::path chosen = home / "chosen";
    // The data is generated inside the chosen folder, so there is a real file for the re-download
    // answer to delete.
    auto t = Single("dup.bin", 7, chosen);
    FakeController cancel(*manager, FakeController::Answer::Cancel);
    auto first = Add(cancel, t, chosen, false);
    ASSERT_EQ(first->TorrentFileName(), "dup.bin.torrent");

    EXPECT_THROW(Add(cancel, t, chosen, false), TorrentAlreadyExistsException);
    EXPECT_EQ(cancel.asked.load(), 1);
    EXPECT_EQ(cancel.names, std::vector<std::string>{"dup.bin"});
    EXPECT_EQ(CopiesIn(Local()), std::vector<std::string>{"dup.bin.torrent"});
    // Compares pointers: the surviving entry must be the very object from the first add, not an
    // equal replacement.
    EXPECT_EQ(manager->GetAllTorrents(), std::vector<std::shared_ptr<TorrentData>>{first});
    EXPECT_EQ(manager->TorrentEngine()->Torrents().size(), 1u);

    // Re-download: the old entry, its data and its copy are gone before the new copy is made, so
    // the new copy takes the same name.
    FakeController redownload(*manager, FakeController::Answer::Redownload);
    // Makes the later check meaningful: the file has to be there before the second add for its
    // absence to prove the removal.
    ASSERT_TRUE(fs::exists(chosen / "dup.bin"));
    auto second = Add(redownload, t, chosen, false);
    EXPECT_EQ(redownload.asked.load(), 1);
    EXPECT_NE(second, first);
    EXPECT_TRUE(first->IsPendingToRemove());
    // The new entry was added without a start, so nothing has written the file again.
    EXPECT_FALSE(fs::exists(chosen / "dup.bin"));
    EXPECT_EQ(second->TorrentFileName(), "dup.bin.torrent");
    EXPECT_EQ(CopiesIn(Local()), std::vector<std::string>{"dup.bin.torrent"});
    EXPECT_EQ(manager->GetAllTorrents(), std::vector<std::shared_ptr<TorrentData>>{second});
    EXPECT_EQ(manager->TorrentEngine()->Torrents().size(), 1u);
}

TEST_F(TorrentAddTest, TwoConcurrentAddsOfOneFileMakeOneEntryAndTheSecondAsks) {
    auto t = Single("race.bin", 9);
    for (int round = 0; round < 4; ++round) {
        FakeController controller(*manager, FakeController::Answer::Cancel);
        // Both tasks are created before either is waited for, so the two adds can overlap. Several
        // rounds give different interleavings a chance.
        auto a = manager->AddAsync(controller, t.Load(), t.file, std::nullopt, home / "chosen", false);
        auto b = manager->AddAsync(controller, t.Load(), t.file, std::nullopt, home / "chosen", false);
        int added = 0;
        int refused = 0;
        std::shared_ptr<TorrentData> entry;
        // Either add may win, so the loop counts outcomes instead of expecting the first to
        // succeed.
        for (auto* task : {&a, &b}) {
            try {
                entry = task->Get();
                ++added;
            } catch (const TorrentAlreadyExistsException&) {
                ++refused;
            }
        }
        // Fatal because `entry` stays null when neither add succeeds, and it is dereferenced
        // below.
        ASSERT_EQ(added, 1) << "round " << round;
        EXPECT_EQ(refused, 1);
        EXPECT_EQ(controller.asked.load(), 1);
        EXPECT_EQ(manager->TorrentsCount(), 1);
        // The refused add's copy is gone; the entry's own stays (whichever name it got).
        EXPECT_EQ(CopiesIn(Local()), std::vector<std::string>{entry->TorrentFileName().value_or("")});
        // Empties the manager so the next round starts without a duplicate of this torrent.
        manager->RemoveAsync(manager->GetAllTorrents(), false).Get();
        EXPECT_TRUE(CopiesIn(Local()).empty());
    }
}

TEST_F(TorrentAddTest, AFailedAddLeavesNoEntryTokenOrCopy) {
    FakeController controller(*manager, FakeController::Answer::Cancel);
    // The engine already knows this hash: the registration fails after the entry was appended.
    const fs::path taken = home / "taken";
    auto t = Single("taken.bin", 11);
    auto other = Zelvano::Client::TorrentManager::Create(t.Load(), taken, manager->GetDefaultTorrentSettings());
    // Registered with the engine directly, bypassing the manager. The manager has no entry for
    // this hash, so the controller is not asked, and the add gets as far as its own registration
    // before failing.
    manager->TorrentEngine()->RegisterAsync(other).Get();
    EXPECT_ANY_THROW(Add(controller, t, taken, false));

    // The folder of a torrent of several files cannot be made: the copy was already written.
    WriteText(home / "plain-file", "x");
    auto multi = MakeFile("nofolder", {{"a.bin", 100}, {"b.bin", 100}}, 12);
    EXPECT_ANY_THROW(Add(controller, multi, home / "plain-file", false));

    EXPECT_EQ(manager->TorrentsCount(), 0);
    EXPECT_TRUE(CopiesIn(Local()).empty());
    EXPECT_FALSE(Rivulo::Platform::FutureAccessList::Default().ContainsItem(KeyOf(taken)));
    EXPECT_EQ(ListFile().find("taken.bin"), std::string::npos);
    EXPECT_EQ(controller.asked.load(), 0);
    // The one left is the torrent registered by hand above; the failed adds contributed none.
    EXPECT_EQ(manager->TorrentEngine()->Torrents().size(), 1u);
}

TEST_F(TorrentAddTest, AMagnetEntryWaitsForItsMetadataWithItsLinkSaved) {
    FakeController controller(*manager, FakeController::Answer::Cancel);
    const std::string hash(40, 'a');
    const std::string link = "magnet:?xt=urn:btih:" + hash + "&dn=Some+Name";
    auto data = manager->AddAsync(controller, link).Get();
    EXPECT_FALSE(data->HasMetadata());
    EXPECT_EQ(data->Uri(), link);
    // The display name is taken from the dn parameter, with its plus sign decoded to a space.
    EXPECT_EQ(data->Name(), "Some Name");
    EXPECT_EQ(data->SaveFolder(), home / "downloads");
    const std::string list = ListFile();
    // The list is XML, so the ampersand must be saved as an entity. The expected text is built
    // from the part before the link's single ampersand, then the escaped remainder.
    EXPECT_NE(list.find("<_uri>" + link.substr(0, link.find('&')) + "&amp;dn=Some+Name</_uri>"), std::string::npos) << list;
    // The same link again is a duplicate.
    EXPECT_THROW(manager->AddAsync(controller, link).Get(), TorrentAlreadyExistsException);
    EXPECT_EQ(controller.asked.load(), 1);
    // A link that does not parse fails the add.
    EXPECT_ANY_THROW(manager->AddAsync(controller, "magnet:?dn=nohash").Get());
    EXPECT_ANY_THROW(manager->AddAsync(controller, "http://example.invalid/x").Get());
    EXPECT_EQ(manager->TorrentsCount(), 1);
}

TEST_F(TorrentAddTest, AMagnetFromALoopbackSeederMovesIntoItsFolderAndCompletes) {
    FakeController controller(*manager, FakeController::Answer::Cancel);
    const fs::path seedFolder = home / "seed";
    auto t = MakeFile("swarmed", {{"a.bin", 40000}, {"deep/b.bin", 30000}, {"c.bin", 100}}, 21, seedFolder);
    Rivulo::Swarm::SwarmNode seeder(t.generated, seedFolder, Rivulo::Swarm::At("127.0.0.2"));
    seeder.Start();
    // The seeder must hold all its data before the other side connects, or the download could
    // stall on missing pieces.
    ASSERT_TRUE(seeder.WaitComplete(Rivulo::Swarm::BuildScale::Wait(std::chrono::seconds(30)))) << seeder.Describe();

    // The link carries the hash alone, so name, file list and piece hashes have to come from the
    // seeder.
    auto data = manager->AddAsync(controller, "magnet:?xt=urn:btih:" + t.generated.torrent->InfoHash().ToHex()).Get();
    manager->FinishTorrentAddition(data);
    // The add page starts the fetch; the finish starts the download once the metadata is there.
    data->StartAsync(false).Get();
    // The peer is added only once the torrent is attached to an engine and is fetching metadata.
    ASSERT_TRUE(Eventually([&] { return data->Manager()->Engine() && data->GetState() == TorrentState::Metadata; }));
    data->AddPeer("127.0.0.2:" + std::to_string(seeder.Port()));
    ASSERT_TRUE(Eventually([&] { return data->GetState() == TorrentState::Seeding; },
                           Rivulo::Swarm::BuildScale::Wait(std::chrono::seconds(30))))
        << static_cast<int>(data->GetState());
    // The entry starts in the plain download folder, as a magnet cannot tell whether it needs a
    // folder of its own. Once the metadata shows several files, it moves into one named after the
    // torrent.
    EXPECT_EQ(data->SaveFolder(), home / "downloads" / "swarmed");
    EXPECT_TRUE(data->NewFolderCreated());
    std::string why;
    EXPECT_TRUE(Rivulo::Swarm::SameFiles(t.generated, home / "downloads" / "swarmed", &why)) << why;
}

TEST_F(TorrentAddTest, RelocationMovesTheDataUpdatesTheTokenAndSaves) {
    FakeController controller(*manager, FakeController::Answer::Cancel);
    const fs::path first = home / "first";
    auto t = Single("moved.bin", 31, first);
    auto data = Add(controller, t, first, false);
    const fs::path second = home / "second";
    fs::create_directories(second);
    // Without a new name the torrent keeps its old one, and the single file lands directly in the
    // target folder.
    manager->RelocateAsync(second, data, std::nullopt).Get();
    EXPECT_EQ(data->SaveFolder(), second);
    EXPECT_TRUE(fs::exists(second / "moved.bin"));
    EXPECT_FALSE(fs::exists(first / "moved.bin"));
    auto list = Rivulo::Platform::FutureAccessList::Default();
    EXPECT_EQ(list.StoredPath(KeyOf(second)), second);
    // No other entry uses the first folder, so its token must go along with the move.
    EXPECT_FALSE(list.ContainsItem(KeyOf(first)));
    EXPECT_NE(ListFile().find(KeyOf(second)), std::string::npos);
    EXPECT_EQ(ListFile().find(KeyOf(first)), std::string::npos);

    // A new name renames the torrent; one of several files gets a folder of the new name.
    const fs::path source = home / "multisrc";
    // The data is generated in source/multi because adding to `source` yields that folder for a
    // torrent of several files; the entry then already points at its data.
    auto m = MakeFile("multi", {{"a.bin", 20000}, {"b.bin", 100}}, 32, source / "multi");
    auto many = Add(controller, m, source, false);
    ASSERT_EQ(many->SaveFolder(), source / "multi");
    const fs::path third = home / "third";
    fs::create_directories(third);
    manager->RelocateAsync(third, many, std::string("Renamed")).Get();
    EXPECT_EQ(many->Name(), "Renamed");
    EXPECT_EQ(many->SaveFolder(), third / "Renamed");
    std::string why;
    EXPECT_TRUE(Rivulo::Swarm::SameFiles(m.generated, third / "Renamed", &why)) << why << Listing(home.Path());
    EXPECT_EQ(many->Torrent()->Name(), "Renamed");
}

TEST_F(TorrentAddTest, RemovalTakesEntriesCopiesAndOptionallyTheirFiles) {
    FakeController controller(*manager, FakeController::Answer::Cancel);
    const fs::path folder = home / "data";
    auto keep = Add(controller, Single("keep.bin", 41, folder), folder, false);
    auto drop = Add(controller, Single("drop.bin", 42, folder), folder, false);
    auto files = Add(controller, Single("files.bin", 43, folder), folder, false);
    std::mutex mutex;
    std::vector<std::pair<std::shared_ptr<TorrentData>, bool>> raised;
    manager->TorrentStateChanged.Add([&](TorrentsManager&, const Events::TorrentDataEventArgs& args) {
        std::lock_guard lock(mutex);
        // The pending flag is copied when the event fires. Reading it after the removals would
        // show the final value and say nothing about what subscribers saw.
        raised.emplace_back(args.Data(), args.Data()->IsPendingToRemove());
    });

    // The files go, the entries stay.
    manager->RemoveFilesAsync({files}).Get();
    EXPECT_FALSE(fs::exists(folder / "files.bin"));
    EXPECT_EQ(manager->TorrentsCount(), 3);
    EXPECT_EQ(files->Progress(), 0.0);
    // Passes when there is no snapshot at all or when it lacks this torrent's key; stale resume
    // data would claim pieces whose files are gone.
    EXPECT_FALSE(manager->FastResumeSnapshot() &&
                 manager->FastResumeSnapshot()->ContainsKey(TorrentsManager::FastResumeKey(files->Manager()->InfoHash())));

    // With false, the entry and its .torrent copy go but the downloaded data stays; the next
    // removal passes true and deletes the data as well.
    manager->RemoveAsync({drop}, false).Get();
    EXPECT_TRUE(fs::exists(folder / "drop.bin"));
    EXPECT_FALSE(fs::exists(Local() / "drop.bin.torrent"));
    manager->RemoveAsync({keep, files}, true).Get();
    EXPECT_FALSE(fs::exists(folder / "keep.bin"));
    EXPECT_TRUE(CopiesIn(Local()).empty());
    EXPECT_EQ(manager->TorrentsCount(), 0);
    EXPECT_TRUE(manager->TorrentEngine()->Torrents().empty());
    // All three entries shared this folder's token, so it is checked after the last of them is
    // removed.
    EXPECT_FALSE(Rivulo::Platform::FutureAccessList::Default().ContainsItem(KeyOf(folder)));
    EXPECT_EQ(ListFile().find("keep.bin"), std::string::npos);
    std::lock_guard lock(mutex);
    for (const auto& entry : {drop, keep, files}) {
        // Other state events may be recorded too; it is enough that each entry had one raised
        // while it was marked for removal.
        EXPECT_TRUE(std::any_of(raised.begin(), raised.end(), [&](const auto& r) { return r.first == entry && r.second; }));
    }
}

TEST_F(TorrentAddTest, AFullTokenListDropsStaleFoldersFirst) {
    FakeController controller(*manager, FakeController::Answer::Cancel);
    auto list = Rivulo::Platform::FutureAccessList::Default();
    fs::create_directories(home / "alive");
    list.AddOrReplace("alive", home / "alive");
    // The two "gone" folders are never created, which is what makes their tokens stale, unlike
    // "alive".
    list.AddOrReplace("stale1", home / "gone1");
    list.AddOrReplace("stale2", home / "gone2");
    // Setting the limit to the current count makes the list exactly full, so the new folder's
    // token fits only if something is dropped.
    Rivulo::Platform::FutureAccessList::SetMaximumItemsAllowed(list.Entries().size());
    const fs::path folder = home / "new";
    auto data = Add(controller, Single("token.bin", 51), folder, false);
    EXPECT_EQ(list.StoredPath(KeyOf(folder)), folder);
    EXPECT_TRUE(list.ContainsItem("alive"));
    EXPECT_FALSE(list.ContainsItem("stale1"));
    EXPECT_FALSE(list.ContainsItem("stale2"));
}

// A torrent downloaded from a loopback seeder, to its completion.
class CompletionTest : public TorrentAddTest {
protected:
    void SetUp() override {
        TorrentAddTest::SetUp();
        fs::create_directories(home / "leech");
        analytics = std::make_shared<RecordingAnalytics>();
        Orvel::Analytics::AppAnalytics::SetCurrent(analytics);
    }
    // The manager is destroyed before the analytics service is cleared, so anything it reports
    // while closing still finds a service.
    void TearDown() override {
        TorrentAddTest::TearDown();
        Orvel::Analytics::AppAnalytics::SetCurrent(nullptr);
    }

    // Starts a seeder for a torrent derived from the seed (61 gives done61.bin), adds that torrent
    // on the leech side and connects the two. It returns while the transfer is still running, so
    // callers wait for completion themselves. Use a different seed for each call within a test, or
    // the add meets a duplicate.
    std::shared_ptr<TorrentData> Download(uint64_t seed) {
        FakeController controller(*manager, FakeController::Answer::Cancel);
        const fs::path seedFolder = home / ("seed" + std::to_string(seed));
        auto t = Single("done" + std::to_string(seed) + ".bin", seed, seedFolder);
        // Kept in the fixture so the seeder outlives this function; a local one would vanish
        // before the download ends.
        seeders.push_back(std::make_unique<Rivulo::Swarm::SwarmNode>(t.generated, seedFolder, Rivulo::Swarm::At("127.0.0.2")));
        auto& seeder = *seeders.back();
        seeder.Start();
        // Non-fatal checks are used in this function because googletest's ASSERT macros need a
        // function returning void.
        EXPECT_TRUE(seeder.WaitComplete(Rivulo::Swarm::BuildScale::Wait(std::chrono::seconds(30))));
        auto data = Add(controller, t, home / "leech", true);
        manager->FinishTorrentAddition(data);
        EXPECT_TRUE(Eventually([&] { return data->GetState() == TorrentState::Downloading; })) << static_cast<int>(data->GetState());
        data->AddPeer("127.0.0.2:" + std::to_string(seeder.Port()));
        return data;
    }

    // The count is cumulative over the test, so waiting for a second completion means passing 2,
    // not 1.
    bool WaitEvents(size_t count) {
        return analytics->signal.WaitFor([&] { return analytics->events.size() >= count; },
                                         Rivulo::Swarm::BuildScale::Wait(std::chrono::seconds(30)));
    }

    std::shared_ptr<RecordingAnalytics> analytics;
    std::vector<std::unique_ptr<Rivulo::Swarm::SwarmNode>> seeders;
};

TEST_F(CompletionTest, StopWhenCompletedActsWithOrWithoutASubscriber) {
    // Set before the download starts, so the option is in force whenever completion comes.
    settings.SetStopWhenCompleted(true);
    auto alone = Download(61);
    ASSERT_TRUE(WaitEvents(1)) << static_cast<int>(alone->GetState()) << " " << alone->Progress() << Listing(home.Path());
    EXPECT_EQ(analytics->Events().front(), "2 Torrent TorrentCompleted -");
    EXPECT_TRUE(Eventually([&] { return alone->GetState() == TorrentState::Stopped; }));
    EXPECT_TRUE(alone->Complete());

    Signal completed;
    std::vector<std::shared_ptr<TorrentData>> reported;
    // Subscribed only after the first download, which therefore had to stop without any
    // subscriber; the second one covers the case with a subscriber.
    manager->DownloadCompleted.Add([&](Zelvano::Client::ClientEngine& sender, const Events::DownloadCompletedEventArgs& args) {
        EXPECT_EQ(&sender, manager->TorrentEngine().get());
        completed.Update([&] { reported.push_back(args.Data()); });
    });
    auto heard = Download(62);
    ASSERT_TRUE(completed.WaitFor([&] { return !reported.empty(); }));
    EXPECT_EQ(reported.front(), heard);
    EXPECT_TRUE(Eventually([&] { return heard->GetState() == TorrentState::Stopped; }));
    // Stopping on completion must not send the helper any command, in particular no shutdown.
    EXPECT_TRUE(helper->Commands().empty());
}

TEST_F(CompletionTest, ShutdownWhenCompletedSendsOneShutdownOnlyWhenNothingDownloads) {
    settings.SetShutdownWhenCompleted(true);
    // Another torrent still downloads (no peers): no shutdown.
    FakeController controller(*manager, FakeController::Answer::Cancel);
    // No peer is ever added for this one, so it stays downloading and keeps the shutdown back.
    auto waiting = Add(controller, Single("waiting.bin", 70), home / "leech", true);
    manager->FinishTorrentAddition(waiting);
    ASSERT_TRUE(Eventually([&] { return waiting->IsDownloading(); }));
    auto first = Download(71);
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(first->GetState(), TorrentState::Seeding);
    EXPECT_TRUE(helper->Commands().empty());

    // With the waiting torrent gone, nothing but the second download is unfinished. The first is
    // seeding, which does not hold the shutdown back.
    manager->RemoveAsync({waiting}, true).Get();
    auto second = Download(72);
    ASSERT_TRUE(WaitEvents(2));
    // Waited for separately, because the completion event being recorded does not mean the command
    // has been sent already.
    ASSERT_TRUE(helper->signal.WaitFor([&] { return !helper->commands.empty(); }));
    EXPECT_EQ(helper->Commands(), std::vector<std::string>{"--shutdown"});
    EXPECT_EQ(second->GetState(), TorrentState::Seeding);  // StopWhenCompleted is off
}

}  // namespace
