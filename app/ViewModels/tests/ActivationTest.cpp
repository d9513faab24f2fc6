/*
 * Opens the list view model with different launch parameters and watches what it does through
 * fakes: pages opened, dialogs shown, events sent, promotions started. The fixture puts a
 * recording promotion into the services before a test shows the view model. Activate then leaves
 * the current view, shows it again with a parameter and returns the events of that step alone. The
 * last test covers what leaves the list: sharing, magnet links on the clipboard and opening the
 * target folder.
 */
#include <gtest/gtest.h>

#include "app/ViewModels/AppPromotionTheme.h"
#include "app/ViewModels/tests/ListTestSupport.h"

using namespace Rivulo::ViewModels;
using namespace Rivulo::ViewModels::Testing;

namespace {

// Promotion that records what it is asked.
class FakePromotion final : public IPromotionManager {
public:
    // Reports "shown" at once, so the event that hangs on it is sent during the start itself. This
    // works only if AddReports was called before.
    Rivulo::Platform::Task<void> OnApplicationStartedAsync(const PromotionDetailTheme&, bool smallCaps,
                                                           int autoShowTime) override {
        starts.push_back(autoShowTime);
        titlesInSmallCaps = smallCaps;
        if (shown) {
            shown();
        }
        co_return;
    }
    bool HandleBack() override { return false; }
    void AddReports(std::function<void()> onShown, std::function<void(const std::string&)>,
                    std::function<void(const std::string&)>) override {
        shown = std::move(onShown);
    }
    std::vector<int> starts;
    bool titlesInSmallCaps = false;
    std::function<void()> shown;
};

class ActivationTest : public ListTest {
protected:
    void SetUp() override {
        ListTest::SetUp();
        // Edits a copy and swaps it in, so other holders of the old services object see no change.
        auto changed = std::make_shared<ViewModelServices>(*services);
        changed->Promotion = promotion;
        services = changed;
        // While this flag is set the periodic messages hold back, so it is cleared here and set
        // again only by the test about it.
        settings.SetIsShowWhatsNewNeedV13150(false);
        StartEngine();
    }
    // Shown anew with the parameter; returns the analytics events sent meanwhile.
    std::vector<std::string> Activate(const QVariant& parameter) {
        // Remembers where the record stood, so events of earlier activations are left out.
        const size_t before = analytics->Calls().size();
        if (vm) {
            vm->OnNavigatedFrom();
        }
        Show(false, parameter);
        // Pending work must finish before the calls are read, or late events would be missed here
        // and counted for the next activation.
        Drain();
        auto calls = analytics->Calls();
        std::vector<std::string> events;
        for (size_t i = before; i < calls.size(); ++i) {
            if (calls[i].rfind("TrackEvent", 0) == 0) {
                events.push_back(calls[i]);
            }
        }
        return events;
    }
    std::shared_ptr<FakePromotion> promotion = std::make_shared<FakePromotion>();
};

// The cases share one view model and run in order. Page counts are running totals: the first three
// cases open a page each, and the total stays at 3 afterwards.
TEST_F(ActivationTest, EachArgumentKindTakesItsRoad) {
    auto t = MakeTorrent("opened", 31);
    auto u = MakeTorrent("listed", 32);
    const std::string magnet = "magnet:?xt=urn:btih:" + std::string(40, 'c');
    struct Case {
        const char* label;
        QVariant parameter;
        size_t pages;  // add page navigations so far
        std::vector<std::string> events;
    } cases[] = {
        {"a file", QVariant::fromValue(t.file), 1, {"TrackEvent AppBar AddTorrent", "TrackEvent App OpenTorrent"}},
        {"files", QVariant(QStringList{QString::fromStdString(t.file.string()), QString::fromStdString(u.file.string())}),
         2, {"TrackEvent DND AddTorrentFilesAsync", "TrackEvent App OpenTorrent"}},
        {"a magnet", QVariant(QUrl(QString::fromStdString(magnet))), 3, {"TrackEvent App OpenTorrent"}},
        {"the start-up address", QVariant(QUrl(QStringLiteral("launchatstartup:"))), 3, {}},
        {"a blank text", QVariant(QStringLiteral("  ")), 3, {}},
        {"another launch text", QVariant(QStringLiteral("something")), 3, {}},
        {"the suspension toast", QVariant(QStringLiteral("SuspendNotificationLaunch")), 3, {"TrackEvent App Suspend"}},
    };
    settings.SetIsBackgroundDownloadEnabled(true);  // no dialog after the toast
    for (const Case& c : cases) {
        EXPECT_EQ(Activate(c.parameter), c.events) << c.label;
        EXPECT_EQ(fakes.navigator->pages.size(), c.pages) << c.label;
    }
    ASSERT_EQ(fakes.navigator->pages.size(), 3u);
    // The parameter reaches the add page in its own form: a path, a list of two names or the
    // unchanged link.
    EXPECT_EQ(fakes.navigator->pages[0].second.value<std::filesystem::path>(), t.file);
    EXPECT_EQ(fakes.navigator->pages[1].second.toStringList().size(), 2);
    EXPECT_EQ(fakes.navigator->pages[2].second.toUrl().toString().toStdString(), magnet);
    // Not one of these parameters starts the periodic messages, not even the blank or unknown
    // texts.
    EXPECT_TRUE(promotion->starts.empty());
    EXPECT_EQ(fakes.dialogs->Count(), 0u);
}

TEST_F(ActivationTest, PeriodicMessagesRunOncePerProcessAnEmptyLaunchTextCountingAsNone) {
    // An empty string is treated like no argument, unlike the text of two blanks in the test
    // above.
    EXPECT_EQ(Activate(QVariant(QString())), std::vector<std::string>{"TrackEvent Promotion Shown"});
    EXPECT_EQ(promotion->starts, std::vector<int>{3});
    EXPECT_TRUE(promotion->titlesInSmallCaps);
    // A return from the add page (no argument) and a second start count nothing more.
    EXPECT_TRUE(Activate(QVariant()).empty());
    EXPECT_TRUE(Activate(QVariant()).empty());
    EXPECT_EQ(promotion->starts, std::vector<int>{3});
}

TEST_F(ActivationTest, ThePeriodicMessagesWaitForTheWhatsNewScreen) {
    settings.SetIsShowWhatsNewNeedV13150(true);
    EXPECT_TRUE(Activate(QVariant()).empty());
    EXPECT_TRUE(promotion->starts.empty());
}

TEST_F(ActivationTest, TheDialogAfterASuspensionOffersToKeepDownloading) {
    // The dialog appears only when background downloading is off; the test above turns it on to
    // avoid it.
    settings.SetIsBackgroundDownloadEnabled(false);
    Activate(QVariant(QStringLiteral("SuspendNotificationLaunch")));
    ASSERT_TRUE(PumpUntil([&] { return fakes.dialogs->Count() == 1; }));
    const auto request = fakes.dialogs->Shown()[0];
    ASSERT_EQ(request.Commands.size(), 3u);
    EXPECT_EQ(request.DefaultCommandIndex, 0);
    EXPECT_EQ(request.CancelCommandIndex, 1);
    EXPECT_EQ(request.Title, ViewModelBase::GetString("AfterSuspendMessageTitle"));
    fakes.dialogs->Answer(QStringLiteral("DoNotShowAgain"));
    // The answer is handled asynchronously, so the test waits until the choice is stored.
    // Activating sooner could show the dialog again.
    ASSERT_TRUE(PumpUntil([&] { return settings.GetOption(false, "DoNotShowAgainBackDisabledMessage"); }));
    Activate(QVariant(QStringLiteral("SuspendNotificationLaunch")));
    EXPECT_EQ(fakes.dialogs->Count(), 1u);  // not again
}

TEST_F(ActivationTest, SharingAndMagnetLinks) {
    auto a = Add(MakeTorrent("alpha", 41));
    auto b = Add(MakeTorrent("beta", 42));
    Show();
    ASSERT_EQ(vm->Torrents()->Count(), 2);
    TorrentItem* first = vm->OrderedTorrents()[0];
    TorrentItem* second = vm->OrderedTorrents()[1];

    Rivulo::Platform::AppModel::DataRequest both;
    vm->OnDataRequested(both, {first, second});
    // The separator follows each name, the last one included: "alpha; beta; " in list order.
    EXPECT_EQ(both.Data.Title, first->Data()->Name() + "; " + second->Data()->Name() + "; ");
    EXPECT_EQ(both.Data.FileTypes, (std::vector<std::string>{"torrent", "torrent"}));
    // A link can stand for one torrent only, so sharing two leaves it out.
    EXPECT_FALSE(both.Data.ApplicationLink);
    // One copy missing: left out, the share goes on.
    fs::remove(Local() / *b->TorrentFileName());
    // The files are looked up only when asked for, so one deleted after the request was filled is
    // noticed here.
    auto files = Await(both.Data.GetStorageItemsAsync());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string(), *a->TorrentFileName());

    Rivulo::Platform::AppModel::DataRequest one;
    vm->OnDataRequested(one, {first});
    EXPECT_EQ(one.Data.ApplicationLink, first->Data()->GetMagnetLink());

    Rivulo::Platform::AppModel::DataRequest none;
    // An empty selection fails the request with a message for the user and offers no files.
    vm->OnDataRequested(none, {});
    EXPECT_EQ(none.Failure(), ViewModelBase::GetString("NoSelectedTorrentsForShareLabel").toStdString());
    EXPECT_FALSE(none.Data.HasStorageItems());

    // No item means no copy: the clipboard stays as it was.
    vm->CopyMagnetLinkToClipboard(nullptr);
    EXPECT_TRUE(fakes.clipboard->text.isEmpty());
    vm->CopyMagnetLinkToClipboard(first);
    EXPECT_EQ(fakes.clipboard->text.toStdString(), first->Data()->GetMagnetLink());
    EXPECT_EQ(vm->GetUrlFromClipboard(), fakes.clipboard->text);
    fakes.clipboard->text = QStringLiteral("not a link");
    EXPECT_TRUE(vm->GetUrlFromClipboard().isEmpty());

    // The command takes no argument and works on the selection, so the items and their count must
    // be set before it.
    vm->SetSelectedItems({first});
    vm->SetSelectedItemsCount(1);
    vm->OpenTargetFolderCommand()->Execute();
    ASSERT_TRUE(PumpUntil([&] { return fakes.launcher->launched.size() == 1; }));
    EXPECT_EQ(fakes.launcher->launched[0], QUrl::fromLocalFile(QString::fromStdString(first->Data()->SaveFolder()->string())));
}

}  // namespace
