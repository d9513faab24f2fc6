// The module's real ViewerControl.qml offscreen: picking subtitle files (a fake picker, and the
// layout's real FileDialog answered from code), the playlist popup, the compact layout with its
// equalizer and the binding helper, the bitrate menu, the zoom of flipped pictures, and the
// PlayReady hook.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QQmlProperty>
#include <QUrl>

#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/ViewerControl.h"
#include "viewer/helper/ImageItem.h"
#include "viewer/helper/ViewerControlViewModel.h"
#include "viewer/tests/support/ViewerControlFixture.h"

namespace {

namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;
using namespace Orvel::UI::Viewer::Testing;
using Orvel::UI::Controls::ViewerControl::ISubtitleFilePicker;
using Orvel::UI::Controls::ViewerControl::PickedFiles;

// Answers each pick with the next queued result (a cancelled pick when none is left), or fails.
class FakePicker final : public ISubtitleFilePicker {
public:
    // The returned task is already complete, so whatever waiting a test sees comes from the
    // control and not from the picker. A failing pick is counted too, but takes nothing from the
    // queue.
    Rivulo::Platform::Task<PickedFiles> PickMultipleFilesAsync() override {
        ++picks;
        if (fail) return Rivulo::Platform::FromException<PickedFiles>(std::make_exception_ptr(std::runtime_error("no picker")));
        // Starts out as a cancelled pick, which is what remains when the queue is empty.
        PickedFiles next;
        if (!results.empty()) {
            next = results.front();
            results.pop_front();
        }
        return Rivulo::Platform::FromResult(next);
    }
    std::deque<PickedFiles> results;
    bool fail = false;
    int picks = 0;
};

class ViewerControlLayoutsTest : public ViewerControlTest {
protected:
    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // on disk when the path is returned.
    std::filesystem::path Write(const std::string& name, const std::string& text) {
        const auto path = home_.Path() / name;
        std::ofstream(path) << text;
        return path;
    }
    // Gives the first match under the window's content item, or null. Items made by delegates may
    // come late, so callers check the result or poll.
    QQuickItem* Find(const char* name) {
        const auto found = FindItems(window_->contentItem(), QString::fromLatin1(name));
        return found.empty() ? nullptr : found.front();
    }
    // Mouse events are sent to the window, so the point is mapped from the item to the scene.
    static QPoint CentreOf(QQuickItem* item) { return item->mapToScene({item->width() / 2, item->height() / 2}).toPoint(); }
    // A name such as Layout.minimumWidth belongs to an attached type and resolves only in a QML
    // context that imports it, so the item's own context is passed along.
    static double Attached(QObject* item, const char* name) {
        return QQmlProperty(item, QString::fromLatin1(name), qmlContext(item)).read().toDouble();
    }
    // Picks through the subtitle menu's first item and waits for the pick to end.
    void PickFromTheMenu() {
        control_->showMenu("Subtitle");
        control_->runMenuEntry("Subtitle", 0);
        // A failed ASSERT leaves just this helper, not the test that called it, so the checks
        // after a pick still run.
        ASSERT_TRUE(Until([&] { return control_->PendingPick().IsCompleted(); }));
        QCoreApplication::processEvents();
    }
};

// Goes through four kinds of pick on one list: cancelled, two files, a lone index file, and two
// that fail. The list grows from 1 to 3 to 4 and then stays, so each step counts on the ones
// before it.
TEST_F(ViewerControlLayoutsTest, PickedSubtitlesAreAppendedAndTheLastIsChosen) {
    const auto beside = Contract::ExternalSubtitle(Contract::ExternalSubtitle::TypeEnum::Srt, "0", "Beside", {Write("a.srt", "1\n")});
    LoadVideos({beside});
    auto picker = std::make_shared<FakePicker>();
    control_->SetSubtitleFilePicker(picker);
    const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\nHello\n";
    // The first pick takes the empty result and the second takes both files.
    picker->results = {std::nullopt, std::vector<std::filesystem::path>{Write("One.srt", srt), Write("Two.srt", srt)}};

    // Cancelled: nothing changes.
    PickFromTheMenu();
    EXPECT_EQ(picker->picks, 1);
    EXPECT_EQ(vm_->ExternalSubtitles().size(), 1u);
    EXPECT_EQ(vm_->CurrentExternalSubtitle(), -1);

    // Two files: both appended after the one beside the video, the second chosen and read.
    const auto sources = C().subtitleSources;
    PickFromTheMenu();
    ASSERT_EQ(vm_->ExternalSubtitles().size(), 3u);
    EXPECT_EQ(vm_->ExternalSubtitles()[1].Title, "One");
    EXPECT_EQ(vm_->ExternalSubtitles()[2].Title, "Two");
    EXPECT_EQ(vm_->CurrentExternalSubtitle(), 2);
    ASSERT_TRUE(Until([&] { return vm_->PendingSubtitle().IsCompleted(); }));
    // Two files were added but one source was read: a subtitle that is not chosen is not loaded.
    EXPECT_EQ(C().subtitleSources, sources + 1);
    const ViewerMenu menu = control_->GetSubtitleMenu();
    ASSERT_EQ(menu.size(), 5u);  // open, off, the three external ones
    // Two fixed entries stand before the external ones, so subtitle 2 of the list is entry 4 of
    // the menu.
    EXPECT_EQ(Texts(menu)[4], "Two");
    EXPECT_TRUE(menu[4].Checked);
    EXPECT_EQ(errors_, 0);

    // A lone index picked (the dialog takes one file) brings the pictures beside it.
    const auto idx = Write("Film.idx", "id: fr, index: 0\n");
    Write("Film.sub", "pictures");
    picker->results = {std::vector<std::filesystem::path>{idx}};
    PickFromTheMenu();
    ASSERT_EQ(vm_->ExternalSubtitles().size(), 4u);
    EXPECT_EQ(vm_->ExternalSubtitles()[3].Type, Contract::ExternalSubtitle::TypeEnum::VobSub);
    // The index comes first and the pictures second, though the picker returned the index alone.
    EXPECT_EQ(vm_->ExternalSubtitles()[3].Files(), (std::vector<std::filesystem::path>{idx, home_.Path() / "Film.sub"}));
    EXPECT_EQ(vm_->CurrentExternalSubtitle(), 3);
    EXPECT_EQ(errors_, 0);

    // A failing picker and an index that cannot be read go to OnError; the list stays.
    picker->fail = true;
    PickFromTheMenu();
    // The error is awaited by itself, as it may be reported after the pick's task has ended.
    EXPECT_TRUE(Until([&] { return errors_ == 1; }));
    picker->fail = false;
    // Neither file exists. The pair still makes one error, not two, and the total goes from 1 to
    // 2.
    picker->results = {std::vector<std::filesystem::path>{home_.Path() / "gone.idx", home_.Path() / "gone.sub"}};
    PickFromTheMenu();
    EXPECT_TRUE(Until([&] { return errors_ == 2; }));
    EXPECT_EQ(vm_->ExternalSubtitles().size(), 4u);
}

TEST_F(ViewerControlLayoutsTest, TheLayoutsFileDialogIsSetUpForSubtitlesAndAnswers) {
    // HOME points into the test's own directory, so the folder the dialog should open in is known
    // and the real home is left alone.
    Rivulo::Testing::ScopedEnvironment home{"HOME", home_.Path().c_str()};
    std::filesystem::create_directories(home_.Path() / "Videos");
    auto* dialog = control_->findChild<QObject*>("SubtitleFileDialog");
    ASSERT_NE(dialog, nullptr);
    Orvel::UI::Controls::ViewerControl::DialogSubtitleFilePicker picker(dialog);
    auto cancelled = picker.PickMultipleFilesAsync();
    EXPECT_TRUE(dialog->property("visible").toBool());
    EXPECT_EQ(dialog->property("fileMode").toInt(), 1);  // several files
    EXPECT_EQ(dialog->property("nameFilters").toStringList(), QStringList{"Subtitles (*.srt *.idx *.sub)"});
    EXPECT_EQ(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(QString::fromStdString((home_.Path() / "Videos").string())));
    // A second pick while the dialog is open ends at once with no files and leaves the first one
    // pending, as the reject below shows.
    EXPECT_TRUE(picker.PickMultipleFilesAsync().Get() == std::nullopt);  // one pick at a time
    // Rejecting the dialog is what a user's cancel does; the pick then ends without files, which
    // is not an error.
    QMetaObject::invokeMethod(dialog, "reject");
    ASSERT_TRUE(Until([&] { return cancelled.IsCompleted(); }));
    EXPECT_TRUE(cancelled.Get() == std::nullopt);

    // Without a Videos folder it opens in the home folder.
    std::filesystem::remove_all(home_.Path() / "Videos");
    auto again = picker.PickMultipleFilesAsync();
    EXPECT_EQ(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(QString::fromStdString(home_.Path().string())));
    QMetaObject::invokeMethod(dialog, "reject");
    ASSERT_TRUE(Until([&] { return again.IsCompleted(); }));
}

// A pick still running when its control goes ends on its own and touches neither the control nor
// the view model (under AddressSanitizer: no use after free).
TEST_F(ViewerControlLayoutsTest, APickThatOutlivesItsControlEndsAndTouchesNothing) {
    LoadVideos();
    // The layout's own dialog open when the control goes: the dialog goes with it, and the pick
    // ends with none.
    Rivulo::Testing::ScopedEnvironment home{"HOME", home_.Path().c_str()};
    auto* dialog = control_->findChild<QObject*>("SubtitleFileDialog");
    ASSERT_NE(dialog, nullptr);
    control_->showMenu("Subtitle");
    control_->runMenuEntry("Subtitle", 0);
    ASSERT_TRUE(Until([&] { return dialog->property("visible").toBool(); }));
    // The task is copied out while the control exists, because afterwards there is no control left
    // to ask. The dialog pointer must not be used after the reset either.
    auto open = control_->PendingPick();
    window_.reset();
    EXPECT_TRUE(Until([&] { return open.IsCompleted(); }));
    EXPECT_TRUE(vm_->ExternalSubtitles().empty());
    EXPECT_EQ(errors_, 0);
}

// Here the dialog has already answered and the control goes during the scan of the file, a later
// point in the pick than in the test above. The result is real, but there is no control left to
// take it.
TEST_F(ViewerControlLayoutsTest, APickScanningWhenItsControlGoesAppendsNothing) {
    LoadVideos();
    auto picker = std::make_shared<FakePicker>();
    picker->results = {std::vector<std::filesystem::path>{Write("Late.srt", "1\n00:00:01,000 --> 00:00:02,000\nLate\n")}};
    control_->SetSubtitleFilePicker(picker);
    control_->showMenu("Subtitle");
    control_->runMenuEntry("Subtitle", 0);
    auto scanning = control_->PendingPick();  // the scan runs on the pool; its end comes back here
    // If the pick had ended by now, the file could already be in the list and the test would show
    // nothing about the control going away.
    ASSERT_FALSE(scanning.IsCompleted());
    window_.reset();
    EXPECT_TRUE(Until([&] { return scanning.IsCompleted(); }));
    // One more turn of the event loop gives a late continuation its chance to touch the view model
    // before the list is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(vm_->ExternalSubtitles().empty());
    EXPECT_EQ(vm_->CurrentExternalSubtitle(), -1);
    EXPECT_EQ(errors_, 0);
}

TEST_F(ViewerControlLayoutsTest, ThePlaylistFollowsTheStateAndPlaysAClickedEntry) {
    LoadVideos();
    // A popup is a QObject and not an item, so it is looked up in the object tree.
    auto* popup = control_->findChild<QObject*>("PlaylistPopup");
    auto* button = Part("PlaylistButton");
    ASSERT_TRUE(popup != nullptr && button != nullptr);
    EXPECT_TRUE(button->isVisible());
    EXPECT_FALSE(popup->property("opened").toBool());
    vm_->SetIsPlaylistVisible(true);  // the view model's toggle command
    // The opened property turns true when the enter transition is over, so it is polled and not
    // read once.
    ASSERT_TRUE(Until([&] { return popup->property("opened").toBool(); }));
    EXPECT_TRUE(vm_->UIRequested);
    auto* list = Find("itemListView");
    auto* grid = Find("PlaylistGrid");
    ASSERT_TRUE(list != nullptr && grid != nullptr);
    // The keys sent further down go to whatever has the focus, so the list must hold it from the
    // start.
    EXPECT_TRUE(list->hasActiveFocus());
    EXPECT_DOUBLE_EQ(grid->height(), popup->property("height").toDouble());
    std::vector<QQuickItem*> entries;
    // The list creates its entries as it is laid out, so the lookup is repeated until both are
    // there; the assignment inside the condition keeps the last result.
    ASSERT_TRUE(Until([&] { return (entries = FindItems(list, "PlaylistEntry")).size() == 2; }));
    EXPECT_EQ(entries[1]->property("text").toString(), "b.mkv");
    EXPECT_TRUE(entries[0]->property("highlighted").toBool());

    // A click plays the second entry; Space in the open list does not toggle playback.
    const auto streams = C().streams.size();
    QTest::mouseClick(window_.get(), Qt::LeftButton, Qt::NoModifier, entries[1]->mapToScene({10, 10}).toPoint());
    // The index alone would show a selection; the new stream shows that the entry is really being
    // opened.
    EXPECT_TRUE(Until([&] { return vm_->SelectedIndex() == 1 && C().streams.size() > streams; }));
    // Lets the calls that follow the opening arrive before the counts are taken; a late one would
    // look like an effect of Space.
    QTest::qWait(50);
    const int plays = C().plays, pauses = C().pauses;
    EXPECT_TRUE(vm_->IsPlaylistVisible());
    Key(Qt::Key_Space);
    QCoreApplication::processEvents();
    // The sum is compared because a toggle could go either way: a play or a pause would each raise
    // it by one.
    EXPECT_EQ(C().plays + C().pauses, plays + pauses);
    EXPECT_EQ(vm_->SelectedIndex(), 1);
    // Up and Enter play the entry above.
    Key(Qt::Key_Up);
    Key(Qt::Key_Return);
    EXPECT_TRUE(Until([&] { return vm_->SelectedIndex() == 0; }));
    // Escape closes it, and the state with it.
    Key(Qt::Key_Escape);
    // Unlike opened, visible stays true until the exit transition is over, so this waits for the
    // popup to be really gone.
    EXPECT_TRUE(Until([&] { return !popup->property("visible").toBool(); }));
    EXPECT_FALSE(vm_->IsPlaylistVisible());
    EXPECT_FALSE(control_->IsPlaylistVisible());
    EXPECT_FALSE(vm_->UIRequested);
    // The bar's button opens it again.
    control_->setProperty("isPlaylistVisible", true);
    EXPECT_TRUE(Until([&] { return popup->property("opened").toBool(); }));
    EXPECT_TRUE(vm_->IsPlaylistVisible());
}

TEST_F(ViewerControlLayoutsTest, TheCompactLayoutTakesTheOverlaysPlace) {
    LoadVideos();
    auto* info = Part("InfoPanel");
    auto* compact = Part("CompactModePanel");
    ASSERT_TRUE(info != nullptr && compact != nullptr);
    // LayoutValue is 0 for the full layout and 1 for the compact one, as the next checks show.
    EXPECT_EQ(control_->LayoutValue(), 0);
    EXPECT_TRUE(info->isVisible());
    EXPECT_FALSE(compact->isVisible());
    EXPECT_FALSE(Part("MiniModeRoot")->isVisible());

    auto* header = Part("InfoHeader");
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->isVisible());
    control_->SetIsCompact(true);
    EXPECT_EQ(control_->LayoutValue(), 1);
    EXPECT_FALSE(info->isVisible());
    EXPECT_FALSE(header->isVisible());  // the picture is left free
    EXPECT_TRUE(compact->isVisible());
    // Its seek bar spans the duration, and a click on it seeks there once, on release.
    auto* seeker = Part("CompactSliderControl");
    ASSERT_NE(seeker, nullptr);
    // The bar has no useful width before it is laid out, and a click worked out too early would
    // miss its middle.
    ASSERT_TRUE(Until([&] { return seeker->width() > 100; }));
    EXPECT_DOUBLE_EQ(seeker->property("to").toDouble(), 100);
    // Exactly one more position is expected: seeking on both press and release would add two.
    const auto seeks = C().positions.size();
    QTest::mouseClick(window_.get(), Qt::LeftButton, Qt::NoModifier, seeker->mapToScene({seeker->width() / 2, seeker->height() / 2}).toPoint());
    ASSERT_EQ(C().positions.size(), seeks + 1);
    // The bar runs from 0 to 100 seconds, so its middle is 50. The 5 seconds of play allow for the
    // handle's width and for rounding.
    EXPECT_NEAR(std::chrono::duration<double>(C().positions.back()).count(), 50, 5);
    // Its volume flyout takes the one shared volume panel.
    auto* popup = Part("VolumePopup");
    auto* flyout = control_->findChild<QObject*>("CompactVolumeFlyout");
    ASSERT_TRUE(popup != nullptr && flyout != nullptr);
    QMetaObject::invokeMethod(flyout, "open");
    ASSERT_TRUE(Until([&] { return flyout->property("opened").toBool(); }));
    // There is one volume panel for both layouts, and the flyout takes it over by becoming its
    // parent. Code that looks for the panel must not count on a fixed parent.
    EXPECT_EQ(popup->parentItem(), flyout->property("contentItem").value<QQuickItem*>());
    // Its full-screen button; no mini mode offscreen (not xcb).
    EXPECT_FALSE(Part("MiniModeButton")->isVisible());
    // Closed first, so that the flyout does not stand between the click and the button.
    QMetaObject::invokeMethod(flyout, "close");
    QTest::mouseClick(window_.get(), Qt::LeftButton, Qt::NoModifier, CentreOf(Part("FullscreenButton")));
    EXPECT_TRUE(control_->IsFullScreen());
    EXPECT_TRUE(control_->ExitFullScreenMode());
    // Opened once more, or hiding the overlay would have nothing to close.
    QMetaObject::invokeMethod(flyout, "open");
    ASSERT_TRUE(Until([&] { return flyout->property("opened").toBool(); }));
    // Hiding the overlay closes it, as the full layout's.
    vm_->ShowInfo(false);
    EXPECT_TRUE(Until([&] { return !flyout->property("visible").toBool(); }));
    EXPECT_TRUE(compact->isVisible());  // the compact strip stays
    control_->SetIsCompact(false);
    vm_->ShowInfo(true);
    EXPECT_TRUE(info->isVisible());
}

TEST_F(ViewerControlLayoutsTest, TheCompactEqualizerBindsItsLimitsToTheViewModelAndCancelClosesBoth) {
    // The duration is set before the audio is loaded, so it is in place when the opening asks for
    // it.
    C().duration = std::chrono::seconds(100);
    auto item = std::make_shared<FakeAudioItem>("/media/tone.mp3");
    // One stream result is queued for the single load this test makes.
    item->streams.PushResult(Bytes(1));
    item->contentType = "audio/mpeg";
    vm_->LoadAudios({std::make_shared<VC::AudioItem>(item)}, 0);
    control_->SetIsCompact(true);
    auto* button = Part("CompactEqualizerButton");
    auto* flyout = control_->findChild<QObject*>("CompactEqualizerFlyout");
    auto* full = control_->findChild<QObject*>("EqualizerFlyout");
    ASSERT_TRUE(button != nullptr && flyout != nullptr && full != nullptr);
    EXPECT_TRUE(button->isVisible());
    QMetaObject::invokeMethod(flyout, "open");
    ASSERT_TRUE(Until([&] { return flyout->property("opened").toBool(); }));
    auto* compact = control_->findChild<QQuickItem*>("EqualizerCompact");
    ASSERT_NE(compact, nullptr);
    EXPECT_EQ(compact->property("orientation").toInt(), int(Qt::Horizontal));  // bands lying
    EXPECT_DOUBLE_EQ(Attached(compact, "Layout.minimumWidth"), 480);

    // The view model's limits reach the equalizer's layout, and its size follows.
    vm_->SetEqualizerMaxWidth(600);
    vm_->SetEqualizerMinWidth(600);
    // Just the bottom and right margins differ from 0, and those are the two checked on the flyout
    // below.
    vm_->SetEqualizerPopupMargin({{"left", 0.0}, {"top", 0.0}, {"right", 12.0}, {"bottom", 48.0}});
    EXPECT_DOUBLE_EQ(Attached(compact, "Layout.minimumWidth"), 600);
    EXPECT_DOUBLE_EQ(flyout->property("bottomMargin").toDouble(), 48);
    EXPECT_DOUBLE_EQ(flyout->property("rightMargin").toDouble(), 12);

    // The limits arrive at once through the bindings, but the width changes in a later layout
    // pass, so it is awaited, to within half a pixel.
    EXPECT_TRUE(Until([&] { return std::abs(compact->width() - 600) < 0.5; })) << compact->width();
    // The control's full-screen sizing goes through the view model to both equalizers.
    control_->SetIsEqualizerFullScreen(true);
    auto* fullEqualizer = control_->findChild<QQuickItem*>("EqualizerFull");
    ASSERT_NE(fullEqualizer, nullptr);
    EXPECT_TRUE(std::isinf(vm_->EqualizerMaxHeight()));
    EXPECT_DOUBLE_EQ(vm_->EqualizerMinWidth(), control_->EqualizerMinWidth());
    EXPECT_DOUBLE_EQ(Attached(fullEqualizer, "Layout.minimumWidth"), control_->EqualizerMinWidth());
    EXPECT_TRUE(std::isinf(Attached(fullEqualizer, "Layout.maximumHeight")));

    // Cancel closes both flyouts, also the one that was not open.
    QMetaObject::invokeMethod(full, "open");
    ASSERT_TRUE(Until([&] { return full->property("opened").toBool(); }));
    // Called directly on the control, as the Cancel button's handler; each flyout is then awaited
    // until its exit transition is over.
    control_->onEQCancelClicked();
    EXPECT_TRUE(Until([&] { return !flyout->property("visible").toBool() && !full->property("visible").toBool(); }));
}

// The helper takes the name of a property on the dataContext and keeps the item's layout limit
// equal to it. A path that is not text must leave the limit the item already has.
TEST(EqualizerBindingHelperTest, TextPathsBindAndOtherValuesDoNothing) {
    EnsureGuiApplication();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    // The item named bound has one plain path and one dotted path that goes through a nested
    // object. The item named number has a limit of 7 of its own and a number as its path, so a
    // helper that acted on it would change the 7.
    component.setData(R"(
import QtQuick
import QtQuick.Layouts
import Orvel.UI.Viewer
Item {
    property QtObject dataContext: QtObject {
        property real wide: 300
        property QtObject nested: QtObject { property real tall: 120 }
    }
    ColumnLayout {
        Item { objectName: "bound"; EqualizerBindingHelper.minWidthBindingPath: "wide"
               EqualizerBindingHelper.minHeightBindingPath: "nested.tall" }
        Item { objectName: "number"; Layout.minimumWidth: 7; EqualizerBindingHelper.minWidthBindingPath: 5 }
    }
}
)",
                      QUrl("file:///EqualizerBindingHelperTest.qml"));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    auto* bound = root->findChild<QQuickItem*>("bound");
    auto* number = root->findChild<QQuickItem*>("number");
    ASSERT_TRUE(bound != nullptr && number != nullptr);
    // Same lookup as the fixture's Attached, which a plain TEST cannot reach.
    auto read = [](QObject* o, const char* name) { return QQmlProperty(o, QString::fromLatin1(name), qmlContext(o)).read().toDouble(); };
    EXPECT_DOUBLE_EQ(read(bound, "Layout.minimumWidth"), 300);
    EXPECT_DOUBLE_EQ(read(bound, "Layout.minimumHeight"), 120);
    EXPECT_DOUBLE_EQ(read(number, "Layout.minimumWidth"), 7);
    // One way: the source's changes follow, along the dotted path too.
    auto* context = root->property("dataContext").value<QObject*>();
    // The new values differ from the first ones, so the checks below pass only if the bindings are
    // live and not copied once.
    context->setProperty("wide", 420);
    context->property("nested").value<QObject*>()->setProperty("tall", 90);
    EXPECT_DOUBLE_EQ(read(bound, "Layout.minimumWidth"), 420);
    EXPECT_DOUBLE_EQ(read(bound, "Layout.minimumHeight"), 90);
}

// The converter has to tell its own enumeration from values that merely look true. In QML, true, 7
// and a text that is not empty would all count as true if they were just coerced.
TEST(ViewerConvertersTest, VisibilityToBoolTakesOnlyVisibilities) {
    EnsureGuiApplication();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQml
import Orvel.UI.Viewer
QtObject {
    readonly property var results: [ViewerConverters.visibilityToBool(ViewerConverters.Visible),
                                    ViewerConverters.visibilityToBool(ViewerConverters.Collapsed),
                                    ViewerConverters.visibilityToBool(null), ViewerConverters.visibilityToBool(true),
                                    ViewerConverters.visibilityToBool("Visible"), ViewerConverters.visibilityToBool(7)]
    readonly property bool backIsUndefined: ViewerConverters.visibilityToBoolBack(true) === undefined
}
)",
                      QUrl("file:///ViewerConvertersTest.qml"));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    const QVariantList results = root->property("results").toList();
    // Asserted before the loop, which indexes the results up to 5.
    ASSERT_EQ(results.size(), 6);
    // Same order as the calls in the QML: Visible, Collapsed, null, true, the text "Visible", and
    // 7.
    const std::vector<bool> want{true, false, false, false, false, false};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(results[i].toBool(), want[static_cast<std::size_t>(i)]) << i;
    // There is no way back from a bool: the reverse conversion gives undefined.
    EXPECT_TRUE(root->property("backIsUndefined").toBool());
}

TEST_F(ViewerControlLayoutsTest, TheBitrateMenuNamesTheQualityAutomaticSelectionPlays) {
    LoadVideos();
    EXPECT_FALSE(Part("BitrateButton")->isVisible());  // no adaptive source, no qualities
    EXPECT_TRUE(control_->GetBitrateMenu().empty());
    // The automatic entry has no bitrate of its own, so the name in brackets must come from
    // another entry that matches the bitrate being played.
    const std::vector<VC::BitrateInfo> list{{std::nullopt, "Auto"}, {6000000, "1080p"}, {3000000, "720p"}};
    vm_->SetAvailableBitrates(list);
    vm_->SetCurrentBitrate(list[0]);
    // The player reports 3000000, which is the 720p entry, so the first menu text becomes "Auto
    // (720p)". The list and the current choice are set before this, as the menu text is made from
    // all three.
    C().Raise(C().PlaybackBitrateChanged, std::nullopt, 3000000);
    ASSERT_TRUE(Until([&] { return vm_->CurrentAutoBitrate() == 3000000; }));
    vm_->SetIsAvailableBitratesVisible(true);  // as an adaptive source's opening does
    EXPECT_TRUE(Part("BitrateButton")->isVisible());
    ViewerMenu menu = control_->GetBitrateMenu();
    EXPECT_EQ(Texts(menu), (std::vector<std::string>{"Auto (720p)", "1080p", "720p"}));
    EXPECT_TRUE(menu[0].Checked);
    EXPECT_FALSE(menu[1].Checked);
    control_->showMenu("Bitrate");
    // The menu has the order of the list, so entry 1 is list[1], the 1080p one.
    control_->runMenuEntry("Bitrate", 1);
    ASSERT_TRUE(vm_->CurrentBitrate().has_value());
    EXPECT_EQ(*vm_->CurrentBitrate(), list[1]);
    menu = control_->GetBitrateMenu();
    // The bracketed name is shown just while the automatic choice is the current one; a fixed
    // choice takes it away again.
    EXPECT_EQ(Texts(menu)[0], "Auto");  // no longer the current one
    EXPECT_TRUE(menu[1].Checked);
}

TEST_F(ViewerControlLayoutsTest, FlippingAwayFromAZoomedPictureShowsItAtZoomOne) {
    QImage picture(64, 40, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // The picture is encoded in memory, so the entries hold real PNG bytes that the view can
    // decode though no such files exist.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    std::vector<VC::ViewerItemPtr> entries;
    for (const char* name : {"/p/1.png", "/p/2.png", "/p/3.png"}) {
        entries.push_back(std::make_shared<VC::ImageItem>(std::make_shared<FakeImageItem>(name, std::vector<std::uint8_t>(png.begin(), png.end()))));
    }
    vm_->LoadImages(entries, 0);
    auto* flip = Part("FlipView");
    ASSERT_NE(flip, nullptr);
    QQuickItem* first = nullptr;
    // The page and the scroll viewer inside it appear some time after the load, so each try asks
    // for item 0 again until the viewer is found.
    ASSERT_TRUE(Until([&] {
        QMetaObject::invokeMethod(flip, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, first), Q_ARG(int, 0));
        return ViewerControl::FindScrollViewer(first) != nullptr;
    }));
    // This pointer belongs to page 0 and is still read after the flip, so the checks at the end
    // are about the picture that was left.
    QQuickItem* viewer = ViewerControl::FindScrollViewer(first);
    // Zoomed in and scrolled: the final zoom is kept in the entry.
    viewer->setProperty("zoomFactor", 2.0);
    viewer->setProperty("contentX", 40.0);
    viewer->setProperty("contentY", 30.0);
    // While a gesture is going on the view reports intermediate changes; keeping those would store
    // a zoom the user has not settled on. The entry therefore still has 1.0 here and gets 2.0 from
    // the final report.
    control_->onPicViewChanged(viewer, true);  // intermediate: not kept
    EXPECT_FLOAT_EQ(dynamic_cast<VC::ImageItem*>(entries[0].get())->ZoomFactor(), 1.0f);
    control_->onPicViewChanged(viewer, false);
    EXPECT_FLOAT_EQ(dynamic_cast<VC::ImageItem*>(entries[0].get())->ZoomFactor(), 2.0f);
    // Flipping to the next picture shows the one left at zoom 1 from its corner.
    vm_->ShowInfo(false);
    Key(Qt::Key_Right);
    ASSERT_TRUE(Until([&] { return vm_->SelectedIndex() == 1; }));
    // Zoom and offsets belong together: a zoom of 1 with the old offsets of 40 and 30 would show
    // the picture shifted when the user comes back.
    EXPECT_TRUE(Until([&] { return viewer->property("zoomFactor").toDouble() == 1.0; }));
    EXPECT_DOUBLE_EQ(viewer->property("contentX").toDouble(), 0);
    EXPECT_DOUBLE_EQ(viewer->property("contentY").toDouble(), 0);
}

// A host's PlayReady hook, over the concrete view model (it alone has a player to give).
class CountingPlayReady final : public Orvel::UI::Controls::ViewerControl::IPlayReady {
public:
    // Keeps a share of the player, so the test can compare it with the view model's own and the
    // player lives at least as long as the hook.
    void Init(std::shared_ptr<Rivulo::Platform::Media::Playback::MediaPlayer> p) override {
        ++calls;
        player = std::move(p);
    }
    int calls = 0;
    std::shared_ptr<Rivulo::Platform::Media::Playback::MediaPlayer> player;
};

// Loads music first and a video second on one view model, so the count shows which of the two
// calls the hook: it stays at 0 and then goes to 1.
TEST(PlayReadyTest, TheHookGetsThePlayerBeforeAVideoIsAttachedAndNothingElse) {
    EnsureGuiApplication();
    Rivulo::Testing::TempDir home;
    Rivulo::Testing::ScopedEnvironment env{"RIVULO_HOME", home.Path().c_str()};
    // Declared before the view model, which uses it, so the clock is destroyed after it.
    Rivulo::Platform::ManualClock clock;
    auto vm = std::make_unique<VC::ViewerControlViewModel>(clock);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import QtQuick.Window
import Orvel.UI.Viewer
Window { width: 640; height: 360; visible: true; ViewerControl { objectName: "viewer"; anchors.fill: parent } }
)",
                      QUrl("file:///PlayReadyTest.qml"));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();
    auto* control = window->findChild<ViewerControl*>("viewer");
    ASSERT_NE(control, nullptr);
    control->SetClock(&clock);
    // The control gets a plain pointer and the test stays the owner, so the view model has to
    // outlive the window.
    control->SetDataContext(vm.get());
    auto hook = std::make_shared<CountingPlayReady>();
    // The hook is set before anything is loaded, as it is called in the course of a video's
    // loading.
    control->SetPlayReadyOption(hook);

    auto music = std::make_shared<FakeAudioItem>("/media/tone.mp3");
    music->streams.PushResult(Bytes(1));
    vm->LoadAudios({std::make_shared<VC::AudioItem>(music)}, 0);
    EXPECT_EQ(hook->calls, 0);  // music: no hook
    auto video = std::make_shared<FakeVideoItem>("/media/a.mkv");
    video->streams.PushResult(Bytes(1));
    // The video's subtitles are asked for as well, so an empty list is queued next to its stream.
    video->subtitles.PushResult(std::vector<Contract::ExternalSubtitle>{});
    vm->LoadVideos({std::make_shared<VC::VideoItem>(video)}, 0);
    EXPECT_EQ(hook->calls, 1);
    EXPECT_NE(hook->player, nullptr);
    // The hook must get the very player that the view model plays with, not another one.
    EXPECT_EQ(hook->player, vm->GetMediaPlayer());
    // The window goes first because its control points to the view model. Events are then
    // processed until nothing waits on the clock, since the clock is a local and must not be
    // destroyed under a waiting task.
    window.reset();
    vm.reset();
    while (clock.Waiters() > 0) QCoreApplication::processEvents();
}

}  // namespace
