/*
 * Checks StorageItemPickControl through its visual states, its template buttons and its events.
 * LoadControl creates the control in a window and subscribes to both click events, whose handlers
 * append "pick" or "reset" to clicks_, so the tests can compare number and order at once. State
 * and Part look into the control by state group and by object name. Input comes as mouse and touch
 * events on the window, or as a directly emitted clicked signal where the pointer doesn't matter.
 */
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <vector>

#include "lib/ui/controls/StorageItemPickControl.h"
#include "lib/ui/controls/VisualStateManager.h"
#include "lib/utils/bindable/RelayCommand.h"
#include "lib/ui/controls/tests/Shots.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::QuickTest;

namespace {

class StorageItemPickControlTest : public QuickTest {
protected:
    // The extra text becomes further property lines inside the control, so a value such as the
    // path is there from the start. The four corner radii differ so that a swapped corner shows up
    // in a comparison.
    void LoadControl(const char* extra = "") {
        QByteArray qml = R"(
            import QtQuick
            import Orvel.UI.UWP.Controls
            Window {
                width: 400; height: 200
                StorageItemPickControl {
                    objectName: "picker"
                    x: 20; y: 20
                    defaultContent: "Choose a folder"
                    cornerRadius.topLeft: 4; cornerRadius.topRight: 5
                    cornerRadius.bottomRight: 6; cornerRadius.bottomLeft: 7
                    EXTRA
                }
            })";
        qml.replace("EXTRA", extra);
        ASSERT_NE(Load(qml), nullptr);
        picker_ = Find<StorageItemPickControl>("picker");
        ASSERT_NE(picker_, nullptr);
        picker_->PickClick.Add([this](StorageItemPickControl& sender, const StorageItemClickEventArgs&) {
            EXPECT_EQ(&sender, picker_);
            clicks_.push_back("pick");
        });
        picker_->ResetClick.Add([this](StorageItemPickControl&, const StorageItemClickEventArgs&) { clicks_.push_back("reset"); });
    }
    QString State(const char* group) const {
        // The group is used without a null check, so the name has to be that of a group the
        // control really has.
        return VisualStateManager::FindGroup(picker_, QString::fromLatin1(group))->CurrentStateName();
    }
    QPoint Centre(QQuickItem* item) const {
        // Mouse and touch events are sent to the window, so the centre is mapped from the item to
        // scene coordinates.
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    // The search goes by object name, not by the role a button currently has in the control, which
    // matters once a button has been exchanged.
    QQuickItem* Part(const char* name) const { return picker_->findChild<QQuickItem*>(QString::fromLatin1(name)); }

    StorageItemPickControl* picker_ = nullptr;
    std::vector<QString> clicks_;
};

}  // namespace

TEST(StorageItemCorners, SplitButtonKeepsTheOuterCorners) {
    // The corners are listed clockwise from the top left. The reset button is the right half and
    // keeps 5 and 6, the modify button is the left half and keeps 4 and 7, and the sides where
    // they meet are square.
    const CornerRadius control{4, 5, 6, 7};
    EXPECT_EQ(ResetButtonCorners(control), (CornerRadius{0, 5, 6, 0}));
    EXPECT_EQ(ModifyButtonCorners(control), (CornerRadius{4, 0, 0, 7}));
}

TEST_F(StorageItemPickControlTest, PathSwitchesStorageStatesAndEmptyCountsAsNone) {
    LoadControl();
    EXPECT_EQ(State("StorageStates"), "Default");
    EXPECT_EQ(State("CommonStates"), "Normal");
    EXPECT_FALSE(Part("ResetStorageItemButton")->isVisible());
    // Without a path the pick button shows the default content; once there is one, it shows the
    // path.
    EXPECT_EQ(Part("PickStorageItemButton")->property("text").toString(), "Choose a folder");

    picker_->SetStorageItemPath(QStringLiteral("/home/ana/Downloads"));
    EXPECT_EQ(State("StorageStates"), "Picked");
    EXPECT_TRUE(Part("ResetStorageItemButton")->isVisible());
    EXPECT_EQ(Part("PickStorageItemButton")->property("text").toString(), "/home/ana/Downloads");

    picker_->SetStorageItemPath(QStringLiteral(""));
    EXPECT_EQ(State("StorageStates"), "Default");
    // A path is set again so that the null string that follows has a Picked state to leave.
    picker_->SetStorageItemPath(QStringLiteral("/tmp"));
    picker_->SetStorageItemPath(QString());
    EXPECT_EQ(State("StorageStates"), "Default");
}

TEST_F(StorageItemPickControlTest, ButtonsRaiseTheirEventsAndRunTheCommands) {
    LoadControl(R"(storageItemPath: "/srv/share")");
    int picks = 0;
    int resets = 0;
    Orvel::UI::RelayCommand pick([&] { ++picks; });
    Orvel::UI::RelayCommand reset([&] { ++resets; });
    picker_->SetPickCommand(&pick);
    picker_->SetResetCommand(&reset);
    // The window has to be on the screen before clicks at positions inside it can reach the
    // buttons.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    QTest::mouseClick(window_, Qt::LeftButton, {}, Centre(Part("PickStorageItemButton")));
    QTest::mouseClick(window_, Qt::LeftButton, {}, Centre(Part("ModifyStorageItemButton")));
    QTest::mouseClick(window_, Qt::LeftButton, {}, Centre(Part("ResetStorageItemButton")));
    // Picking and modifying both raise PickClick and run the pick command, so two clicks give two
    // picks and the third gives the reset.
    EXPECT_EQ(clicks_, (std::vector<QString>{"pick", "pick", "reset"}));
    EXPECT_EQ(picks, 2);
    EXPECT_EQ(resets, 1);
    // The commands are locals that end with this function while the control lives on in the
    // fixture, so they are taken out of it first.
    picker_->SetPickCommand(nullptr);
    picker_->SetResetCommand(nullptr);
}

TEST_F(StorageItemPickControlTest, TemplateButtonsGetTheSplitCornersAndFollowChanges) {
    LoadControl();
    EXPECT_EQ(Part("ResetStorageItemButton")->property("cornerRadius").value<CornerRadius>(), (CornerRadius{0, 5, 6, 0}));
    EXPECT_EQ(Part("ModifyStorageItemButton")->property("cornerRadius").value<CornerRadius>(), (CornerRadius{4, 0, 0, 7}));
    // Setting the radii at run time must pass them on to the buttons again, not just at loading.
    picker_->SetCornerRadius({8, 8, 8, 8});
    EXPECT_EQ(Part("ResetStorageItemButton")->property("cornerRadius").value<CornerRadius>(), (CornerRadius{0, 8, 8, 0}));
}

TEST_F(StorageItemPickControlTest, ReplacingAButtonMovesTheClickAndAMissingPartIsTolerated) {
    LoadControl();
    QQuickItem* modify = Part("ModifyStorageItemButton");
    // Without a modify button, the reset button still gets its corners.
    picker_->SetModifyStorageItemButton(nullptr);
    picker_->SetCornerRadius({2, 3, 3, 2});
    EXPECT_EQ(Part("ResetStorageItemButton")->property("cornerRadius").value<CornerRadius>(), (CornerRadius{0, 3, 3, 0}));
    // The item still exists but no longer belongs to the control, so its click must not be heard.
    // Emitting the signal directly works without a visible button.
    QMetaObject::invokeMethod(modify, "clicked");
    EXPECT_TRUE(clicks_.empty());

    // The former modify button now acts as the reset button, so its click reports "reset". The
    // item still named ResetStorageItemButton has lost that role, and its click adds nothing.
    picker_->SetResetStorageItemButton(modify);
    QMetaObject::invokeMethod(modify, "clicked");
    QMetaObject::invokeMethod(Part("ResetStorageItemButton"), "clicked");
    EXPECT_EQ(clicks_, (std::vector<QString>{"reset"}));
}

TEST_F(StorageItemPickControlTest, MouseHoverShowsPointerOverAndDisablingWins) {
    LoadControl();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    // The pointer is first put outside the control, which starts at (20, 20), so that the next
    // move really enters it.
    QTest::mouseMove(window_, {2, 2});
    QTest::mouseMove(window_, Centre(Part("PickStorageItemButton")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return State("CommonStates") == "PointerOver"; }, 2000));
    EXPECT_TRUE(picker_->IsPointerOver());
    picker_->SetStorageItemPath(QStringLiteral("/home/ana/Downloads"));
    Orvel::UI::UWP::Controls::Testing::KeepShot(window_->grabWindow(), QStringLiteral("storage-item-pick"));

    picker_->setEnabled(false);
    // Disabled replaces PointerOver at once, although the pointer is still over the control, so no
    // wait is needed here.
    EXPECT_EQ(State("CommonStates"), "Disabled");
    picker_->setEnabled(true);
    // The pointer never left, so the control is over again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return State("CommonStates") == "PointerOver"; }, 2000));

    // This point is in the far corner of the 400 × 200 window, away from the control, so the state
    // has to fall back to Normal.
    QTest::mouseMove(window_, {390, 190});
    ASSERT_TRUE(QTest::qWaitFor([&] { return State("CommonStates") == "Normal"; }, 2000));
    EXPECT_FALSE(picker_->IsPointerOver());
}

TEST_F(StorageItemPickControlTest, TouchNeverEntersPointerOver) {
    LoadControl();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    QPointingDevice* touch = Orvel::UI::Testing::TestTouchScreen();
    const QPoint at = Centre(Part("PickStorageItemButton"));
    bool everOver = false;
    // Looking at the state at the end would miss a short visit to PointerOver, so any change to
    // true is remembered.
    QObject::connect(picker_, &StorageItemPickControl::isPointerOverChanged, picker_, [&] { everOver |= picker_->IsPointerOver(); });
    // The first touch moves 3 pixels before it is lifted and still has to count as a click; the
    // second is a plain tap. Together they give the two picks expected below.
    QTest::touchEvent(window_, touch).press(0, at);
    QTest::touchEvent(window_, touch).move(0, at + QPoint(3, 0));
    QTest::touchEvent(window_, touch).release(0, at + QPoint(3, 0));
    QTest::touchEvent(window_, touch).press(0, at);
    QTest::touchEvent(window_, touch).release(0, at);
    // Hover is resent before a frame is drawn: look after one more frame.
    QSignalSpy frame(window_, &QQuickWindow::frameSwapped);
    // Changing the colour makes the window draw a frame, which an unchanged scene might not do,
    // and the wait would then time out.
    window_->setColor(QColor(0xf2, 0xf2, 0xf2));
    ASSERT_TRUE(frame.wait(2000));
    EXPECT_FALSE(everOver);
    EXPECT_EQ(State("CommonStates"), "Normal");
    EXPECT_EQ(clicks_, (std::vector<QString>{"pick", "pick"}));
}
