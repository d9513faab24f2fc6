/*
 * Checks what the main frame's view model does when it starts, when a torrent completes and when
 * one fails. The fixture feeds it fake services, recording tiles and a toast sink, and each test
 * calls the handlers directly with entries made by hand, so no download has to run. Results are
 * read back from the recorded toasts, tiles, navigation and analytics, and from the settings
 * object, which outlives the view models and carries the run and completion counters from one to
 * the next.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "ads/analytics/AppAnalytics.h"
#include "engine/client/TorrentManager.h"
#include "engine/metainfo/MagnetLink.h"
#include "tests/swarm/support/TorrentFixture.h"
#include "platform/storage/AppFolders.h"
#include "app/ViewModels/tests/ViewModelTestSupport.h"
#include "app/shell/App.h"
#include "app/shell/frame/MainFrameViewModel.h"
#include "app/shell/tests/ShellTestSupport.h"

namespace Rivulo {
namespace {

using ViewModels::Testing::FakeServices;

// The last-downloaded tiles asked for, as "line|name|time".
class RecordingTiles final : public ViewModels::ILiveTiles {
public:
    void SetLastAddedTorrentTile(const std::string&) override {}
    void SetLastDownloadedTile(const std::string& line, const std::string& name, const std::string& time) override {
        downloaded.push_back(line + "|" + name + "|" + time);
    }
    std::vector<std::string> downloaded;
};

// The texts of a toast's markup, in order.
std::vector<std::string> Texts(const std::string& xml) {
    pugi::xml_document document;
    // A parse failure reports the markup itself, which is how a name that was not escaped would
    // show up.
    EXPECT_TRUE(document.load_string(xml.c_str())) << xml;
    std::vector<std::string> texts;
    // pugixml gives null nodes for missing elements, so markup of another shape yields an empty
    // list here, not a crash. The texts come back with entities decoded: "&lt;b&gt;" in the markup
    // is returned as "<b>".
    for (pugi::xml_node text : document.child("toast").child("visual").child("binding").children("text")) {
        texts.push_back(text.text().get());
    }
    return texts;
}

class MainFrameViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ViewModels::Testing::EnsureApplication();
        analytics = std::make_shared<Testing::RecordingAnalytics>();
        Orvel::Analytics::AppAnalytics::SetCurrent(analytics);
        // Each toast is kept as its markup and its click handler, so a test can play the user's
        // click by calling the second member.
        App::SetToastSink([this](const std::string& xml, std::function<void()> onClick) {
            toasts.emplace_back(xml, std::move(onClick));
        });
        settings.SetIsDhtEnabled(false);
        // RIVULO_HOME has to be set by now, since a path cannot be built from a null pointer. The
        // folder is created before the settings are pointed at it.
        const auto downloads = std::filesystem::path(std::getenv("RIVULO_HOME")) / "chosen";
        std::filesystem::create_directories(downloads);
        settings.SetDownloadFolder(downloads);
    }
    // The sink captures the fixture, so it must be gone before the fixture is.
    void TearDown() override { App::SetToastSink(nullptr); }

    // Every view model made here shares the fixture's settings, fakes and tiles; the caller owns
    // the result. The engine is limited to the loopback address and local peer discovery is off,
    // which keeps the tests off the network around them.
    std::unique_ptr<MainFrameViewModel> Make() {
        Model::TorrentsManager::Options options;
        options.ListenHost = "127.0.0.1";
        options.Engine.LocalPeerDiscovery = false;
        auto services = fakes.Make(&settings);
        services->LiveTiles = tiles;
        return std::make_unique<MainFrameViewModel>(nullptr, services, std::move(options));
    }
    // An entry of a magnet link with this name, not in the list (the handlers take any entry).
    std::shared_ptr<Model::TorrentData> Entry(MainFrameViewModel& vm, const std::string& link, const std::string& name) {
        auto magnet = std::make_shared<Zelvano::MagnetLink>(link);
        auto manager = Zelvano::Client::TorrentManager::Create(magnet, std::filesystem::path(std::getenv("RIVULO_HOME")),
                                                               vm.Torrents().GetDefaultTorrentSettings(),
                                                               Platform::LocalFolder());
        return std::make_shared<Model::TorrentData>(manager, name, link, false);
    }

    // First member, so it is set up before the settings are constructed and torn down after them.
    Testing::ShellEnvironment environment;
    Model::SettingsManager settings;
    FakeServices fakes;
    std::shared_ptr<Testing::RecordingAnalytics> analytics;
    std::shared_ptr<RecordingTiles> tiles = std::make_shared<RecordingTiles>();
    std::vector<std::pair<std::string, std::function<void()>>> toasts;
};

TEST_F(MainFrameViewModelTest, EachStartCountsAndTheFirstRunIsRecordedOnce) {
    // The returned view model is dropped at once, so the two starts follow each other like two
    // runs of the app over the same settings.
    Make();
    EXPECT_EQ(settings.RunsNumber(), 1);
    Make();
    EXPECT_EQ(settings.RunsNumber(), 2);
    // Two starts, one event: only the start that took the counter to 1 is recorded as the first
    // run.
    EXPECT_EQ(analytics->Calls(), std::vector<std::string>{"TrackEvent App IsFirstRun"});
}

TEST_F(MainFrameViewModelTest, ACompletionToastShowsTheNameLiterallyAndItsClickOpensTheTorrentsPage) {
    auto vm = Make();
    // The name holds the five characters that XML markup treats specially, so a missing escape
    // either breaks the parse or alters the text.
    const std::string name = "<b>&\"'x";
    auto data = Entry(*vm, "magnet:?xt=urn:btih:" + std::string(40, 'b'), name);
    ASSERT_EQ(data->Name(), name);
    vm->TorrentCompleted(Model::Events::DownloadCompletedEventArgs(data));
    ASSERT_EQ(toasts.size(), 1u);
    const auto texts = Texts(toasts[0].first);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Download complete");
    EXPECT_NE(texts[1].find(name), std::string::npos) << texts[1];
    EXPECT_EQ(toasts[0].first.find("<b>"), std::string::npos) << "the name is text, not markup";
    EXPECT_EQ(settings.CompleteTorrentsNumber(), 1);

    ASSERT_TRUE(toasts[0].second);
    toasts[0].second();
    // The click does not have to navigate before it returns, so the event loop is pumped until a
    // page arrives.
    ASSERT_TRUE(ViewModels::Testing::PumpUntil([&] { return !fakes.navigator->pages.empty(); }));
    EXPECT_EQ(fakes.navigator->pages[0].first, QStringLiteral("TorrentInfoPage"));
    // The page's parameter is the very same entry, compared by pointer, not a copy with equal
    // contents.
    EXPECT_EQ(fakes.navigator->pages[0].second.value<std::shared_ptr<Model::TorrentData>>(), data);
}

// The rate prompt follows the completion count exactly: off after the first completion, on after
// the second and off again after the third. The same entry can be completed repeatedly because the
// handler counts calls, not distinct torrents.
TEST_F(MainFrameViewModelTest, TheSecondCompletionOnlyRaisesTheRatePromptAndAnEmptyNameIsFixedFirst) {
    auto vm = Make();
    // An entry with metainfo and no name of its own: the fixed name is the torrent's.
    Swarm::TorrentSpec spec;
    spec.name = "named-by-metainfo.bin";
    spec.files = {{"named-by-metainfo.bin", 1000}};
    auto generated = Swarm::Describe(spec);
    auto manager = Zelvano::Client::TorrentManager::Create(generated.torrent, std::filesystem::path(std::getenv("RIVULO_HOME")),
                                                           vm->Torrents().GetDefaultTorrentSettings());
    auto nameless = std::make_shared<Model::TorrentData>(manager, "", false, false, "named-by-metainfo.torrent");
    // Makes sure that the name is empty when the completion arrives, whatever the constructor made
    // of its arguments.
    nameless->SetName("");
    vm->TorrentCompleted(Model::Events::DownloadCompletedEventArgs(nameless));
    EXPECT_FALSE(settings.IsShowRateNeed());
    EXPECT_EQ(nameless->Name(), "named-by-metainfo.bin");
    ASSERT_EQ(toasts.size(), 1u);
    // The toast already carries the repaired name, so the repair has to come before the toast is
    // built.
    EXPECT_NE(Texts(toasts[0].first)[1].find(nameless->Name()), std::string::npos);
    // The tile: the toast's line, the fixed name and the time.
    ASSERT_EQ(tiles->downloaded.size(), 1u);
    // rfind with position 0 asks whether the string starts with the expected text. The part after
    // "Downloaded " depends on the clock and is left out of the comparison.
    EXPECT_EQ(tiles->downloaded[0].rfind(Texts(toasts[0].first)[1] + "|named-by-metainfo.bin|Downloaded ", 0), 0u)
        << tiles->downloaded[0];

    vm->TorrentCompleted(Model::Events::DownloadCompletedEventArgs(nameless));
    EXPECT_EQ(settings.CompleteTorrentsNumber(), 2);
    EXPECT_TRUE(settings.IsShowRateNeed());
    vm->TorrentCompleted(Model::Events::DownloadCompletedEventArgs(nameless));
    EXPECT_FALSE(settings.IsShowRateNeed());
    // Each of the three completions raised its toast; the prompt on the second did not replace it.
    EXPECT_EQ(toasts.size(), 3u);
}

TEST_F(MainFrameViewModelTest, AFailureWithoutAnErrorShowsNothing) {
    auto vm = Make();
    auto data = Entry(*vm, "magnet:?xt=urn:btih:" + std::string(40, 'd'), "quiet");
    // The manager is fresh and holds no error. Both ways of telling the user are checked: the
    // toasts of the services and the app's toast sink.
    vm->TorrentFailed(*data->Manager());
    EXPECT_TRUE(fakes.toasts->Shown().empty());
    EXPECT_TRUE(toasts.empty());
}

}  // namespace
}  // namespace Rivulo
