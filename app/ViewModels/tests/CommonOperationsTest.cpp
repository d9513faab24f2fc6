/*
 * Exercises the operations shared by the pages: adding torrents from files and links, the question
 * asked for a duplicate, and the web search. The fixture installs a tile recorder and a real
 * downloader that writes to a temporary folder under the test's home, then starts the engine. Most
 * tests await an operation and then look at the engine, the fakes and that folder. Where a dialog
 * interrupts an add, the test holds the unfinished task, runs the event loop until the dialog
 * shows, and answers it before finishing the task. The skip-page setting decides whether files go
 * to the add page or straight into the engine.
 */
#include <gtest/gtest.h>

#include "app/ViewModels/TorrentDownloader.h"
#include "app/ViewModels/tests/ListTestSupport.h"
#include "tests/support/ScriptedHttpServer.h"

using namespace Rivulo::ViewModels;
using namespace Rivulo::ViewModels::Testing;

namespace {

class RecordingTiles final : public ILiveTiles {
public:
    void SetLastAddedTorrentTile(const std::string& name) override { names.push_back(name); }
    std::vector<std::string> names;
};

class CommonOperationsTest : public ListTest {
protected:
    void SetUp() override {
        ListTest::SetUp();
        auto changed = std::make_shared<ViewModelServices>(*services);
        changed->LiveTiles = tiles;
        // Downloads get a folder of their own, so that TempFiles can tell whether any were left
        // behind.
        changed->Downloader = std::make_shared<QtTorrentDownloader>(home / "tmp");
        fs::create_directories(home / "tmp");
        services = changed;
        ViewModelServices::SetCurrent(services);
        StartEngine();
    }
    std::unique_ptr<CommonOperationsViewModel> Common() {
        return std::make_unique<CommonOperationsViewModel>(nullptr, services);
    }
    std::vector<std::string> Events() {
        std::vector<std::string> events;
        for (const auto& call : analytics->Calls()) {
            // Finding the prefix at position 0 means "starts with"; other analytics calls are left
            // out.
            if (call.rfind("TrackEvent", 0) == 0) {
                events.push_back(call);
            }
        }
        return events;
    }
    size_t TempFiles() {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(home / "tmp")) {
            count += entry.is_regular_file() ? 1 : 0;
        }
        return count;
    }
    std::shared_ptr<RecordingTiles> tiles = std::make_shared<RecordingTiles>();
};

TEST_F(CommonOperationsTest, WithTheAddPageTheFilesGoToItAndWithoutItThreeAreAddedOneCorrupt) {
    auto a = MakeTorrent("first", 1);
    auto b = MakeTorrent("second", 2);
    auto c = MakeTorrent("third", 3);
    auto common = Common();
    Await(common->AddTorrentFilesAsync({a.file, b.file, c.file}));
    ASSERT_EQ(fakes.navigator->pages.size(), 1u);
    EXPECT_EQ(fakes.navigator->pages[0].first, QStringLiteral("AddTorrentPage"));
    // Several files travel as one string list in a single navigation, not as one page each.
    EXPECT_EQ(fakes.navigator->pages[0].second.toStringList().size(), 3);
    EXPECT_EQ(manager->TorrentsCount(), 0);

    settings.SetIsSkipAddPageEnabled(true);
    const fs::path corrupt = home / "incoming" / "corrupt.torrent";
    // Valid bencoding whose "info" is an integer and not a dictionary. It stands in the middle of
    // the batch to show that the files after it are still added.
    ModelTest::WriteText(corrupt, "d4:infoi3ee");
    Await(common->AddTorrentFilesAsync({a.file, corrupt, c.file}));
    EXPECT_EQ(manager->TorrentsCount(), 2);
    EXPECT_EQ(fakes.toasts->Shown().size(), 1u);
    // Still the one page from the first call, so the direct adds navigated nowhere.
    EXPECT_EQ(fakes.navigator->pages.size(), 1u);
    // A batch sets the tile once, so "first" does not appear although it was added too.
    EXPECT_EQ(tiles->names, std::vector<std::string>{"third"});  // the last one added
    Await(common->AddTorrentFilesAsync({b.file}));
    EXPECT_EQ(manager->TorrentsCount(), 3);
    EXPECT_EQ(tiles->names.back(), "second");
}

TEST_F(CommonOperationsTest, ADuplicateAsksWithItsNameAndCancelKeepsTheEntryAndFiles) {
    settings.SetIsSkipAddPageEnabled(true);
    // A name that looks like markup, so that the check on the dialog's text shows it is passed on
    // unescaped.
    auto t = MakeTorrent("<b>x</b>", 4, {}, true, home / "downloads");
    auto first = Add(t);
    ASSERT_EQ(manager->TorrentsCount(), 1);
    const fs::path dataFile = home / "downloads" / "<b>x</b>";
    ASSERT_TRUE(fs::exists(dataFile));

    auto common = Common();
    auto again = common->AddTorrentAsync(t.file);
    // The add is suspended at its question, so it cannot be awaited yet; the event loop runs until
    // the dialog is there.
    ASSERT_TRUE(PumpUntil([&] { return fakes.dialogs->Count() == 1; }));
    const auto request = fakes.dialogs->Shown()[0];
    EXPECT_TRUE(request.Content.startsWith(QStringLiteral("\"<b>x</b>\"\r\n")));
    // Default and cancel are the same command, so confirming without a choice keeps the existing
    // torrent, just as closing does.
    EXPECT_EQ(request.DefaultCommandIndex, 1);
    EXPECT_EQ(request.CancelCommandIndex, 1);
    fakes.dialogs->Answer(QStringLiteral("1"));
    // Finish only runs the task to its end. The exception of a refused add comes out of Get.
    ASSERT_TRUE(Finish(again));
    EXPECT_THROW(again.Get(), Rivulo::Model::TorrentAlreadyExistsException);
    EXPECT_EQ(manager->TorrentsCount(), 1);
    EXPECT_TRUE(fs::exists(dataFile));
    // Compares pointers: it is the very same entry, not an equal one added again.
    EXPECT_EQ(manager->GetAllTorrents()[0], first);

    // Download again: the old entry goes with its files before the new one comes.
    auto redo = common->AddTorrentAsync(t.file);
    ASSERT_TRUE(PumpUntil([&] { return fakes.dialogs->Count() == 2; }));
    fakes.dialogs->Answer(QStringLiteral("0"));
    Await(redo);
    ASSERT_EQ(manager->TorrentsCount(), 1);
    EXPECT_NE(manager->GetAllTorrents()[0], first);
    // The data written for the first entry is deleted along with it, and the new entry has not
    // downloaded anything in its place.
    EXPECT_FALSE(fs::exists(dataFile));
}

TEST_F(CommonOperationsTest, TheViewModelDestroyedWithItsDialogOpenCancelsTheAdd) {
    settings.SetIsSkipAddPageEnabled(true);
    auto t = MakeTorrent("twice", 5);
    Add(t);
    auto common = Common();
    auto again = common->AddTorrentAsync(t.file);
    ASSERT_TRUE(PumpUntil([&] { return fakes.dialogs->Count() == 1; }));
    // Destroyed between the question and its answer. The "0" that follows would otherwise mean
    // download again, yet the add must end as if cancelled and leave the entry alone.
    common.reset();
    fakes.dialogs->Answer(QStringLiteral("0"));
    ASSERT_TRUE(Finish(again));
    EXPECT_THROW(again.Get(), Rivulo::Model::TorrentAlreadyExistsException);
    EXPECT_EQ(manager->TorrentsCount(), 1);
}

TEST_F(CommonOperationsTest, LinksAreDownloadedIntoFilesOfTheirOwnAndBadOnesRefused) {
    auto a = MakeTorrent("linked-a", 11);
    auto b = MakeTorrent("linked-b", 12);
    Rivulo::Testing::TempDir web("rivulo-web");
    Rivulo::Testing::ScriptedHttpServer server(
        web.Path(), {{"/a.torrent", {{{"file", a.file.string()}}}},
                     {"/b.torrent", {{{"file", b.file.string()}}}},
                     {"/missing", {{{"status", 404}}}},
                     {"/huge", {{{"huge", 65 * 1024 * 1024 + 10}}}},
                     {"/to-file", {{{"status", 302}, {"location", "file:///etc/passwd"}}}},
                     {"/hop", {{{"status", 302}, {"location", "/a.torrent"}}}}});
    settings.SetIsSkipAddPageEnabled(true);
    auto common = Common();
    // Two at once, one through a redirect.
    auto first = common->AddTorrentFromUrlAsync(QString::fromStdString("  " + server.Url("/hop") + " "));
    // Started before the first is awaited, so both downloads can overlap and must not share a
    // temporary file.
    auto second = common->AddTorrentFromUrlAsync(QString::fromStdString(server.Url("/b.torrent")));
    Await(first);
    Await(second);
    EXPECT_EQ(manager->TorrentsCount(), 2);
    EXPECT_EQ(fakes.dialogs->Count(), 0u);
    EXPECT_EQ(TempFiles(), 0u);  // added ones leave no download behind

    // Each fails for its own reason: an error status, a body over 65 MiB, a redirect to a local
    // file, and two schemes that are not accepted, one of them a magnet link in capitals.
    const std::vector<std::string> bad = {server.Url("/missing"), server.Url("/huge"), server.Url("/to-file"),
                                          "ftp://127.0.0.1/a.torrent", "MAGNET:?xt=urn:btih:" + std::string(40, 'a')};
    // Set before the loop, as each await would otherwise wait for an answer to its dialog.
    fakes.dialogs->AnswerAlways(QString());  // the error dialog closed
    for (const auto& link : bad) {
        Await(common->AddTorrentFromUrlAsync(QString::fromStdString(link)));
    }
    // Stops the test on a mismatch, since the loop below indexes the shown dialogs by the number
    // of links.
    ASSERT_EQ(fakes.dialogs->Count(), bad.size());
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_EQ(fakes.dialogs->Shown()[i].Content.toStdString(), bad[i]);
        EXPECT_EQ(fakes.dialogs->Shown()[i].Title, ViewModelBase::GetString("UnableLoadTorrentFromUrlMessage"));
    }
    EXPECT_EQ(manager->TorrentsCount(), 2);
    // The redirect to a file URL was not turned into a request for that path on the server either.
    EXPECT_TRUE(server.Requests("/etc/passwd").empty());
    EXPECT_EQ(TempFiles(), 0u);

    // Without skipping, the add page opens with the downloaded file.
    settings.SetIsSkipAddPageEnabled(false);
    // This torrent is already in the engine, but the add page only receives the file, so no
    // duplicate question arises.
    Await(common->AddTorrentFromUrlAsync(QString::fromStdString(server.Url("/a.torrent"))));
    ASSERT_EQ(fakes.navigator->pages.size(), 1u);
    const auto file = fakes.navigator->pages[0].second.value<std::filesystem::path>();
    // The download has a name of its own, so the contents are compared and not the paths.
    EXPECT_EQ(ModelTest::ReadText(file), ModelTest::ReadText(a.file));
    // A blank text does nothing but the event.
    Await(common->AddTorrentFromUrlAsync(QStringLiteral("   ")));
    EXPECT_EQ(fakes.navigator->pages.size(), 1u);
}

TEST_F(CommonOperationsTest, AMagnetLinkIsTrimmedAndOpenedOnTheAddPage) {
    auto common = Common();
    const std::string link = "magnet:?xt=urn:btih:" + std::string(40, 'b');
    Await(common->AddTorrentFromUrlAsync(QString::fromStdString("  " + link + "  ")));
    ASSERT_EQ(fakes.navigator->pages.size(), 1u);
    // The page receives a URL, not a path, and the spaces around the link are gone.
    EXPECT_EQ(fakes.navigator->pages[0].second.toUrl().toString().toStdString(), link);
}

TEST_F(CommonOperationsTest, SearchOpensTheEngineWithTheEscapedText) {
    settings.SetSearchEngineUrl("https://search.invalid/?q=torrent {0}");
    auto common = Common();
    Await(common->SearchTorrentAsync(QStringLiteral(" a b ")));
    ASSERT_EQ(fakes.launcher->launched.size(), 1u);
    // The text is trimmed to "a b" and put in place of {0}. Its inner space and the one already in
    // the template both become %20.
    EXPECT_EQ(fakes.launcher->launched[0].toString(QUrl::FullyEncoded).toStdString(),
              "https://search.invalid/?q=torrent%20a%20b");
    Await(common->SearchTorrentAsync(QStringLiteral("  ")));
    EXPECT_EQ(fakes.launcher->launched.size(), 1u);
    const auto events = Events();
    // The blank search launched nothing but was still reported, hence two events for one launch.
    EXPECT_EQ(std::count(events.begin(), events.end(), "TrackEvent AppBar SearchTorrent"), 2);
}

}  // namespace
