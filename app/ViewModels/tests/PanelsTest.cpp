/*
 * Checks the smaller pieces around the torrent list: the status panel, the banners, the texts, the
 * differences on an Xbox, the folder pickers and the colours of the promotion popup. The view
 * models are made directly on the fixture's services, and navigation calls take the place of a
 * page opening and closing. Some settings, such as the device family, are shared by the whole
 * process, so a test that changes one has to put it back. Expected texts are built from the same
 * string resources, which keeps the checks free of any fixed wording.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ads/banners/AdsAddresses.h"
#include "app/ViewModels/AdsViewModel.h"
#include "app/ViewModels/AppPromotionTheme.h"
#include "app/ViewModels/DownloadInfoViewModel.h"
#include "app/ViewModels/FilePicker.h"
#include "app/ViewModels/rules/ErrorReport.h"
#include "app/ViewModels/tests/ListTestSupport.h"
#include "lib/utils/uwp/Helper.h"

using namespace Rivulo::ViewModels;
using namespace Rivulo::ViewModels::Testing;

namespace {

class PanelsTest : public ListTest {};

// The panel can be shown before the engine runs, so each value has to read zero then and must not
// need an engine. Once the page is open, a newly added torrent has to update the count through its
// event, without a call to UpdateValues.
TEST_F(PanelsTest, TheStatusPanelReadsZerosBeforeTheEngineAndCountsAtOnce) {
    DownloadInfoViewModel info(nullptr, services);
    info.UpdateValues();
    EXPECT_EQ(info.TotalDownloadSpeed(), 0);
    EXPECT_EQ(info.TotalUploadSpeed(), 0);
    EXPECT_EQ(info.TotalDownloadedValue(), 0);
    EXPECT_EQ(info.DHTNodesCountValue(), 0);
    EXPECT_FALSE(info.IsDiskOverloadVisible());
    // The expected text goes through the same template with "0" filled in, so rewording the
    // resource does not break the test.
    EXPECT_EQ(info.DHTInfo().toStdString(),
              Rules::FillFormat(ViewModelBase::GetString("DHTInfo").toStdString(), {"0"}));
    EXPECT_EQ(info.TorrentsCountText().toStdString(),
              Rules::FillFormat(ViewModelBase::GetString("TorrentsCountText").toStdString(), {"0"}));

    StartEngine();
    info.OnNavigatedTo(QVariant(), false);
    // The spy is attached before the torrent is added, so a signal sent during Add is counted too.
    QSignalSpy counted(&info, &DownloadInfoViewModel::torrentsCountTextChanged);
    Add(MakeTorrent("counted", 91));
    ASSERT_TRUE(PumpUntil([&] { return counted.count() >= 1; }));
    EXPECT_EQ(info.TorrentsCountText().toStdString(),
              Rules::FillFormat(ViewModelBase::GetString("TorrentsCountText").toStdString(), {"1"}));
    QSignalSpy visibility(&info, &DownloadInfoViewModel::isDiskOverloadVisibleChanged);
    EXPECT_EQ(info.DiskOverload(), ViewModelBase::GetString("DiskOverloaded"));
    EXPECT_EQ(visibility.count(), 1);  // reading the text makes the view read the visibility again
    info.OnNavigatedFrom();
    // The panel is a local of this test and dies before the manager does, so a handler left on
    // either event would later call a destroyed object.
    EXPECT_TRUE(manager->TorrentRegistered.Empty());
    EXPECT_TRUE(manager->TorrentUnregistered.Empty());
}

TEST_F(PanelsTest, BannersFollowTheOrientationAndStayOffWithoutAdvertising) {
    AdsViewModel ads(nullptr, services);
    EXPECT_TRUE(ads.IsBannerVisible());
    EXPECT_EQ(ads.PolicyUrl().toStdString(), Orvel::UniversalBanner::UWP::AdsAddresses::BannerListUrl());
    // What a banner control sees of its data context.
    auto* forBanners = qobject_cast<Orvel::UniversalBanner::UWP::IAdsViewModel*>(static_cast<QObject*>(&ads));
    // qobject_cast to an interface works only when the class announces that interface to Qt's
    // meta-object system. Plain inheritance would compile and still give null here.
    ASSERT_NE(forBanners, nullptr);
    int activeChanges = 0;
    // The banner controls listen to this event while the markup listens to the Qt signal, so a
    // change has to be reported on both.
    forBanners->ActiveChanged.Add([&](Orvel::UniversalBanner::UWP::IAdsViewModel&,
                                      const Orvel::UniversalBanner::UWP::ActiveChangedEventArgs&) { ++activeChanges; });
    QSignalSpy active(&ads, &AdsViewModel::isAdsActiveChanged);
    // A first visit stays silent, since the view reads the value anyway when it binds. The later
    // call with true stands for a return to the page and does announce it, which takes the count
    // from 2 to 3.
    ads.OnNavigatedTo(QVariant(), false);
    EXPECT_EQ(active.count(), 0);
    ads.DisplayInformation_OrientationChanged(Qt::LandscapeOrientation);
    EXPECT_FALSE(ads.IsBannerVisible());
    // Upside-down portrait counts as portrait, so the banner comes back.
    ads.DisplayInformation_OrientationChanged(Qt::InvertedPortraitOrientation);
    EXPECT_TRUE(ads.IsBannerVisible());
    EXPECT_EQ(activeChanges, 2);
    EXPECT_EQ(active.count(), 2);
    // Compared with the switch itself and not with a fixed value, so the test holds with
    // advertising on or off.
    EXPECT_EQ(ads.IsAdsActive(), AdsViewModel::IsAdsEnabled());
    ads.OnNavigatedTo(QVariant(), true);  // a page returned to reads the switch again
    EXPECT_EQ(active.count(), 3);
    ads.OnNavigatedFrom();
}

// Every text the view models read has an English text.
TEST_F(PanelsTest, EveryKeyHasAnEnglishText) {
    // These keys are listed by hand, so a new text has to be added here to be checked. The sort
    // and filter texts below come from their enums and are covered up to the kind counts.
    const char* keys[] = {"ErrorTitle", "UnsupportedMagnetLinkMessage", "PathTooLongMessage", "SetSaveFolderMessage",
                          "TorrentAlreadyExistMessage", "RedownloadButton", "CancelButton", "SelectFolderDialogText",
                          "SelectFolderButton", "FilesCountText", "SelectionText", "TorrentsCountText", "DHTInfo",
                          "DHTinitializationStatus", "DiskOverloaded", "UnableLoadTorrentFromUrlMessage",
                          "AfterSuspendMessageTitle", "AfterSuspendMessageDescription",
                          "AfterSuspendMessageDescription2", "EnableButton", "DoNotShowAgainButton",
                          "NoSelectedTorrentsForShareLabel"};
    for (const char* key : keys) {
        EXPECT_FALSE(ViewModelBase::GetString(key).isEmpty()) << key;
    }
    for (int i = 0; i < Rules::SortKindCount; ++i) {
        EXPECT_FALSE(ViewModelBase::GetString(Rules::SortKindKey(static_cast<Rules::SortKind>(i))).isEmpty()) << i;
    }
    for (int i = 0; i < Rules::FilterKindCount; ++i) {
        EXPECT_FALSE(ViewModelBase::GetString(Rules::FilterKindKey(static_cast<Rules::FilterKind>(i))).isEmpty()) << i;
    }
}

}  // namespace

namespace {

class XboxRowsTest : public ListTest {
protected:
    // The device family source is shared by the whole process. Left in place, it would make the
    // tests that run afterwards behave as if on an Xbox.
    void TearDown() override {
        Orvel::Utils::UWP::Helper::SetDeviceFamilySource({});
        ListTest::TearDown();
    }
};

TEST_F(XboxRowsTest, AnXboxOffersNoFolderAndSearchesThroughItsBrowser) {
    StartEngine();
    Add(MakeTorrent("boxed", 95));
    Show();
    vm->SetSelectedItems({vm->OrderedTorrents()[0]});
    vm->SetSelectedItemsCount(1);
    EXPECT_TRUE(vm->IsOpenFolderVisible());
    // The selection stays as it was and the device family alone changes, so the difference in the
    // next check comes from the device. It also shows that visibility is worked out on each read.
    Orvel::Utils::UWP::Helper::SetDeviceFamilySource([] { return std::optional<std::string>("Windows.Xbox"); });
    EXPECT_FALSE(vm->IsOpenFolderVisible());
    settings.SetSearchEngineUrl("https://search.invalid/?q={0}");
    Await(vm->CommonOperations()->SearchTorrentAsync(QStringLiteral("x y")));
    ASSERT_EQ(fakes.launcher->launched.size(), 1u);
    // The search text replaces {0} with its space encoded as %20, and the whole address gets the
    // "browse:" prefix that hands it to the Xbox browser.
    EXPECT_EQ(fakes.launcher->launched[0].toString(QUrl::FullyEncoded).toStdString(),
              "browse:https://search.invalid/?q=x%20y");
}

}  // namespace

namespace {

// Folders are remembered per picker id, so choosing a place for one purpose does not move the
// other picker.
TEST_F(PanelsTest, EachPickerIdKeepsItsOwnLastFolder) {
    fs::create_directories(home / "a");
    fs::create_directories(home / "b");
    EXPECT_FALSE(QmlFilePicker::LastFolder(QStringLiteral("AddTorrentFileFolderPickerId")));
    QmlFilePicker::RememberFolder(QStringLiteral("AddTorrentFileFolderPickerId"), home / "a");
    QmlFilePicker::RememberFolder(QStringLiteral("PreferencesDownloadFolderPickerId"), home / "b");
    EXPECT_EQ(QmlFilePicker::LastFolder(QStringLiteral("AddTorrentFileFolderPickerId")), home / "a");
    EXPECT_EQ(QmlFilePicker::LastFolder(QStringLiteral("PreferencesDownloadFolderPickerId")), home / "b");
    // Deleting the folder on disk makes the remembered path useless, and LastFolder then answers
    // with no value instead of a path that cannot be opened.
    fs::remove(home / "b");
    EXPECT_FALSE(QmlFilePicker::LastFolder(QStringLiteral("PreferencesDownloadFolderPickerId")));  // gone
    // Without an engine nothing is picked and nothing hangs.
    QmlFilePicker picker(nullptr);
    // Await returns only when the task completes, so a picker without an engine has to finish at
    // once: an empty list for files and no value for a folder.
    EXPECT_TRUE(Await(picker.PickFilesAsync(QStringLiteral("x"), {QStringLiteral(".torrent")}, true)).empty());
    EXPECT_FALSE(Await(picker.PickFolderAsync(QStringLiteral("x"))));
}

}  // namespace

namespace {

TEST(AppPromotionThemeTest, ThePopupTakesTheThemesColours) {
    // This test has no fixture to set up the application, so it asks for one itself.
    EnsureApplication();
    // Runs over all default themes and prints the theme's name when the light or dark choice is
    // wrong.
    for (const auto& theme : Rivulo::Common::Theme::DefaultThemes()) {
        const PromotionDetailTheme made = AppPromotionTheme::GetTheme(theme.get());
        EXPECT_EQ(made.RequestedTheme, theme->IsLight() ? AppPromotionTheme::kLight : AppPromotionTheme::kDark)
            << theme->Name().toStdString();
        EXPECT_EQ(made.BackgroundColor, theme->AppBarBackgroundColor());
        EXPECT_EQ(made.ListBackgroundColor, theme->AppBarBackgroundColor());
        EXPECT_EQ(made.BorderColor, theme->SubSubTextColor());
        EXPECT_EQ(made.AppTitleColor, theme->TextColor());
        EXPECT_EQ(made.ItemColor, theme->ItemBackgroundColor());
        EXPECT_EQ(made.ItemTypeColor, theme->SubTextColor());
        EXPECT_EQ(made.AppPublisherColor, theme->HyperlinkColor());
        EXPECT_EQ(made.AppDownloadBackgroundColor, theme->DownloadAppButtonColor());
        // The popup's title is the one colour here that is not taken from the theme: it is white
        // on light and dark themes alike.
        EXPECT_EQ(made.PopupTitleColor, QColor(Qt::white));
    }
}

}  // namespace
