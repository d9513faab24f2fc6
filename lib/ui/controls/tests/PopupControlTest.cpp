/*
 * Checks how PopupControl picks between the Common, Narrow and Cut modes, sizes its area, reacts
 * to window resizes and handles back requests. AreaPopup overrides the control's hooks, counts the
 * calls and makes protected members reachable. The fixture loads it into a window of a chosen
 * size, and the tests then open it, resize the window and compare mode and sizes. Opening, closing
 * and resizing take effect through the event loop, so the helpers wait for them.
 */
#include <QKeyEvent>
#include <QQuickItem>
#include <QSignalSpy>
#include <QtQml/qqml.h>

#include "lib/ui/controls/PopupControl.h"
#include "lib/ui/controls/TemplatedControl.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::QuickTest;

namespace {

// A popup whose area is its "PopupArea" child, designed at the area's size, normally 500 x 400.
class AreaPopup : public PopupControl {
    Q_OBJECT
    Q_PROPERTY(double statusBar MEMBER statusBar)

public:
    using PopupControl::PopupControl;
    // The counters and the preset answer let a test see how often the control called a hook and
    // choose what TryBack replies.
    int backs = 0;
    int closes = 0;
    bool backResult = true;
    double statusBar = 0;

    void Force(std::optional<PopupMode> mode) { SetForceMode(mode); }
    void SetMobile(bool value) { IsMobile = value; }
    QQuickItem* Area() { return GetPopupArea(); }

protected:
    QQuickItem* GetPopupArea() override { return FindTemplatePart<QQuickItem>(this, "PopupArea"); }
    // This size differs from the 600 x 450 given in the QML, so a test can tell from the area
    // whether Common sizing was applied.
    QSizeF GetCommonSize() override { return {500, 400}; }
    // It only counts and answers; it does not close the popup, so a popup that stays open after a
    // back key is expected here.
    bool TryBack() override {
        ++backs;
        return backResult;
    }
    void OnClosed() override { ++closes; }
    // Moves the top edge down by statusBar, imitating a system bar that covers the top of the
    // window.
    QRectF VisibleBounds() const override {
        QRectF bounds = WindowBounds();
        bounds.setTop(bounds.top() + statusBar);
        return bounds;
    }
};

class PopupControlTest : public QuickTest {
protected:
    void SetUp() override {
        QuickTest::SetUp();
        // The type must be registered before LoadPopup, or the import of PopupTest in the QML
        // would not resolve.
        qmlRegisterType<AreaPopup>("PopupTest", 1, 0, "AreaPopup");
    }
    // The extra text is pasted into the AreaPopup element as QML, which is how a test sets
    // properties such as statusBar before the popup opens.
    void LoadPopup(int width, int height, const char* extra = "") {
        QByteArray qml = R"(
            import QtQuick
            import PopupTest
            Window {
                width: @W@; height: @H@
                AreaPopup {
                    objectName: "popup"
                    @EXTRA@
                    Rectangle { objectName: "PopupArea"; anchors.centerIn: parent; width: 600; height: 450; color: "teal" }
                }
            })";
        qml.replace("@W@", QByteArray::number(width)).replace("@H@", QByteArray::number(height)).replace("@EXTRA@", extra);
        ASSERT_NE(Load(qml), nullptr);
        popup_ = window_->findChild<AreaPopup*>("popup");
        ASSERT_NE(popup_, nullptr);
    }
    void Open() {
        popup_->Show();
        // Show does not have to finish at once, so the state is polled for up to two seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return popup_->IsOpen(); }, 2000));
    }
    void Resize(int width, int height) {
        window_->resize(width, height);
        // Continuing before the window has its new size would compare the popup with the old one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->width() == width && window_->height() == height; }, 2000));
    }

    AreaPopup* popup_ = nullptr;
};

}  // namespace

TEST(PopupModeTest, TheModeFollowsTheDesignedSize) {
    // Narrow applies when the control is narrower than the designed size, and Cut when it is only
    // lower. Forcing Narrow holds even at 800 x 600, where everything fits, but a forced Cut gives
    // way to Narrow at 500 x 600, because 500 is below the designed 600.
    struct Case {
        QSizeF control;
        QSizeF designed;
        std::optional<PopupMode> force;
        PopupMode expected;
    } const cases[] = {
        {{800, 600}, {600, 450}, std::nullopt, PopupMode::Common},
        {{600, 450}, {600, 450}, std::nullopt, PopupMode::Common},  // equal fits
        {{599, 600}, {600, 450}, std::nullopt, PopupMode::Narrow},
        {{599, 300}, {600, 450}, std::nullopt, PopupMode::Narrow},  // narrow wins over low
        {{800, 449}, {600, 450}, std::nullopt, PopupMode::Cut},
        {{800, 600}, {600, 450}, PopupMode::Narrow, PopupMode::Narrow},
        {{800, 600}, {600, 450}, PopupMode::Cut, PopupMode::Cut},
        {{500, 600}, {600, 450}, PopupMode::Cut, PopupMode::Narrow},
        {{800, 600}, {0, 0}, std::nullopt, PopupMode::Common},  // no designed size
        {{10, 10}, {0, 0}, PopupMode::Common, PopupMode::Common},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChoosePopupMode(c.control, c.designed, c.force), c.expected)
            << c.control.width() << "x" << c.control.height();
    }
    // The margins are the gaps between the visible area and the window: the top is 24 down, while
    // 24 + 616 = 640 reaches the window's bottom, which leaves 0 there.
    EXPECT_EQ(PopupMargins(QRectF(0, 24, 360, 616), QRectF(0, 0, 360, 640)), QMarginsF(0, 24, 0, 0));
    EXPECT_EQ(PopupMargins(QRectF(0, 0, 800, 600), QRectF(0, 0, 800, 600)), QMarginsF());
}

TEST_F(PopupControlTest, CommonInALargeWindowNarrowInASmallOne) {
    // The back button's visibility is shared by the whole application, so a known starting value
    // is set before the popup stores it.
    SystemNavigationManager::SetAppViewBackButtonVisibility(AppViewBackButtonVisibility::Collapsed);
    LoadPopup(900, 700);
    EXPECT_FALSE(popup_->IsOpen());
    Open();
    EXPECT_EQ(popup_->CurrentMode(), PopupMode::Common);
    EXPECT_EQ(popup_->size(), QSizeF(900, 700));  // the control covers the window
    EXPECT_EQ(popup_->Area()->size(), QSizeF(500, 400));
    EXPECT_TRUE(popup_->IsLightDismissEnabled());
    popup_->Close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popup_->IsOpen(); }, 2000));
    EXPECT_EQ(popup_->closes, 1);

    Resize(550, 700);
    // The first opening resized the area to 500 x 400, which a 550-wide window could hold. Back at
    // 600 x 450 it is too wide, and that calls for Narrow.
    popup_->Area()->setSize({600, 450});  // as designed again
    Open();
    EXPECT_EQ(popup_->CurrentMode(), PopupMode::Narrow);
    EXPECT_EQ(popup_->Area()->size(), QSizeF(550, 700));
    EXPECT_FALSE(popup_->IsLightDismissEnabled());
    // While open in Narrow mode the popup shows the back button and keeps the earlier value,
    // Collapsed, to put back on closing.
    EXPECT_EQ(SystemNavigationManager::AppViewBackButtonVisibility(), AppViewBackButtonVisibility::Visible);
    EXPECT_EQ(popup_->AppBackButtonVisibilityHolder(), AppViewBackButtonVisibility::Collapsed);

    Resize(560, 700);  // a desktop closes a popup whose light dismiss is off
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popup_->IsOpen(); }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return SystemNavigationManager::AppViewBackButtonVisibility() == AppViewBackButtonVisibility::Collapsed;
    }, 2000));  // restored once it is gone, after the layout the resize asked for
    EXPECT_EQ(popup_->closes, 2);
}

TEST_F(PopupControlTest, CutForALowWindowAndAMobileStaysOpenOnResize) {
    LoadPopup(900, 420);
    // As a mobile the popup follows a resize, whereas the desktop case above closes on one.
    popup_->SetMobile(true);
    Open();
    EXPECT_EQ(popup_->CurrentMode(), PopupMode::Cut);
    // The window is 420 high, below the designed 450, so the area keeps its common width of 500
    // and takes the full height.
    EXPECT_EQ(popup_->Area()->size(), QSizeF(500, 420));

    // The mode is judged against the designed 600 x 450, not the area's present 500 x 420, which
    // would still fit exactly.
    Resize(500, 420);
    EXPECT_TRUE(QTest::qWaitFor([&] { return popup_->CurrentMode() == PopupMode::Narrow; }, 2000));
    Resize(520, 430);
    EXPECT_TRUE(QTest::qWaitFor([&] { return popup_->Area()->width() == 520; }, 2000));
    EXPECT_TRUE(popup_->IsOpen());
}

TEST_F(PopupControlTest, ForcedNarrowAtOnceAndTheStatusBarMargin) {
    LoadPopup(900, 700, "statusBar: 24");
    Open();
    EXPECT_EQ(popup_->CurrentMode(), PopupMode::Common);
    // The popup starts below the 24-pixel bar, and its height is what remains: 700 - 24 = 676.
    EXPECT_EQ(popup_->Popup()->property("y").toDouble(), 24);
    EXPECT_EQ(popup_->height(), 676);
    popup_->Force(PopupMode::Narrow);
    // No wait comes between the two lines: a forced mode must change an open popup within the call
    // itself.
    EXPECT_EQ(popup_->CurrentMode(), PopupMode::Narrow);
    EXPECT_EQ(popup_->Area()->size(), QSizeF(900, 676));
}

TEST_F(PopupControlTest, BackKeysCallTryBackAndAreTakenWhateverItAnswers) {
    LoadPopup(900, 700);
    Open();
    popup_->backResult = false;
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Backspace, Qt::Key_Back}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // A new key event counts as accepted, so it is ignored first; the check then proves that
        // the popup accepted it.
        press.ignore();
        QCoreApplication::sendEvent(popup_, &press);
        EXPECT_TRUE(press.isAccepted()) << key;
    }
    // An ordinary key must not reach TryBack, so the count stays at three.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QCoreApplication::sendEvent(popup_, &other);
    EXPECT_EQ(popup_->backs, 3);
    EXPECT_TRUE(popup_->IsOpen());  // the popup closes through TryBack only

    // Unlike the keys, a back request passes on TryBack's answer: Handled stays false on a refusal
    // and becomes true otherwise.
    BackRequestedEventArgs args;
    popup_->BackRequested(nullptr, args);
    EXPECT_FALSE(args.Handled);
    popup_->backResult = true;
    popup_->BackRequested(nullptr, args);
    EXPECT_TRUE(args.Handled);

    QTest::keyClick(window_, Qt::Key_Escape);  // through the window: the popup has the focus
    EXPECT_EQ(popup_->backs, 6);  // three keys, two requests, this one
}

#include "PopupControlTest.moc"
