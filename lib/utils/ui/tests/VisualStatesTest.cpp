/*
 * Tests the visual states that follow the window's size, the message box's room for an on-screen
 * keyboard, and the change notifications of UserControlBase. Most tests load QML into a window,
 * resize it or report a keyboard, and then read the states, sizes and events that result. FakePane
 * lets a test move the keyboard at will, and Counter is a minimal control with one bindable
 * property. The moc file included at the end supplies the meta-object code for the Q_OBJECT class
 * declared here.
 */
#include <QSignalSpy>

#include <string>
#include <tuple>
#include <vector>

#include "lib/utils/ui/VisualStates.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI;
using Orvel::UI::Testing::QuickTest;

namespace {

class VisualStatesTest : public QuickTest {
protected:
    // Resizes and waits for the window's size signals.
    void Resize(int width, int height) {
        // The spies must exist before the resize, or a signal sent during the call would be
        // missed.
        QSignalSpy widthSpy(window_, &QWindow::widthChanged);
        QSignalSpy heightSpy(window_, &QWindow::heightChanged);
        // A dimension that stays the same sends no signal. Going from 500 x 900 to 599 x 900 waits
        // for the width only; waiting for both would run into the timeout.
        const bool widthChanges = window_->width() != width;
        const bool heightChanges = window_->height() != height;
        window_->resize(width, height);
        // The result is dropped because the assertions below report a size that was not reached.
        static_cast<void>(QTest::qWaitFor([&] { return (!widthChanges || widthSpy.count() > 0) && (!heightChanges || heightSpy.count() > 0); },
                        2000));
        ASSERT_EQ(window_->width(), width);
        ASSERT_EQ(window_->height(), height);
    }
};

// A keyboard whose rectangle the test sets.
class FakePane : public InputPane {
public:
    QRectF KeyboardRectangle() const override { return rect; }
    // The rectangle is stored before the signal, so a listener that asks for it at once gets the
    // new one. The signal is sent even for an unchanged rectangle, which the message box test
    // relies on.
    void Report(QRectF r) {
        rect = r;
        emit keyboardRectangleChanged();
    }
    QRectF rect;
};

class Counter : public UserControlBase {
    Q_OBJECT
    Q_PROPERTY(int count READ Count NOTIFY countChanged)

public:
    int Count() const { return count_; }
    // Returns whether the value changed. The notify signal is not emitted here by hand; the last
    // test expects SetProperty to raise it along with PropertyChanged.
    bool SetCount(int value) { return SetProperty(count_, value, "Count"); }

signals:
    void countChanged();

private:
    int count_ = 0;
};

}  // namespace

TEST_F(VisualStatesTest, SwitcherFollowsTheWindowSize) {
    auto* window = Load(R"(
        import QtQuick
        import Orvel.UI
        Window {
            width: 500; height: 900
            VisualStateSwitcher {
                id: switcher
                objectName: "switcher"
                property bool animated: false
                states: [
                    State { name: "Snapped" },
                    State { name: "FullScreenPortrait" },
                    State { name: "Filled" },
                    State { name: "FullScreenLandscape" }
                ]
                transitions: Transition {
                    enabled: switcher.helper.useTransitions
                    ScriptAction { script: switcher.animated = true }
                }
            }
        })");
    ASSERT_NE(window, nullptr);
    auto* switcher = Find<VisualStateSwitcher>("switcher");
    ASSERT_NE(switcher, nullptr);
    EXPECT_EQ(switcher->state(), "Snapped");
    EXPECT_FALSE(switcher->Helper()->UseTransitions());  // loaded: no transitions

    std::vector<std::string> raised;
    // The name is read from the helper during the event, which also checks that the new state is
    // already in place when the event is raised.
    switcher->Helper()->StateChanged.Add(
        [&](VisualStateHelper& helper, const StateChangedEventArgs&) { raised.push_back(helper.CurrentState()->State); });
    // The order of the rows matters, since the last column says whether the state differs from the
    // row before. They probe both sides of the limits: 599 and 600 for Snapped, 1365 and 1366 for
    // FullScreenLandscape. A square 900 x 900 is not portrait, while 1400 x 1500 is, although it
    // is wider than 1366.
    const std::vector<std::tuple<int, int, const char*, bool>> sizes = {
        {599, 900, "Snapped", false},  // same state: nothing raised
        {600, 900, "FullScreenPortrait", true},
        {900, 900, "Filled", true},
        {1365, 700, "Filled", false},
        {1366, 700, "FullScreenLandscape", true},
        {1400, 1500, "FullScreenPortrait", true},
    };
    size_t expected = 0;
    for (const auto& [w, h, name, change] : sizes) {
        Resize(w, h);
        expected += change ? 1 : 0;
        EXPECT_EQ(switcher->state().toStdString(), name) << w << " x " << h;
        EXPECT_EQ(switcher->GetCurrentWindowState()->State, name);
        ASSERT_EQ(raised.size(), expected) << w << " x " << h;
        if (change) {
            EXPECT_EQ(raised.back(), name);
        }
    }
    EXPECT_TRUE(switcher->Helper()->UseTransitions());
    EXPECT_TRUE(switcher->property("animated").toBool());

    // Unloaded, the switcher no longer follows the window; loaded again, it determines anew without
    // transitions and announces only a change of name.
    QQuickItem* content = window->contentItem();
    switcher->setParentItem(nullptr);
    // A window of 900 x 700 calls for Filled, but the detached switcher keeps the state it got at
    // 1400 x 1500.
    Resize(900, 700);
    EXPECT_EQ(switcher->state(), "FullScreenPortrait");
    EXPECT_EQ(raised.size(), expected);
    switcher->setParentItem(content);
    EXPECT_EQ(switcher->state(), "Filled");
    EXPECT_FALSE(switcher->Helper()->UseTransitions());
    ASSERT_EQ(raised.size(), expected + 1);
    switcher->setParentItem(nullptr);
    switcher->setParentItem(content);  // same size: nothing to announce
    EXPECT_EQ(raised.size(), expected + 1);
}

TEST_F(VisualStatesTest, FirstDeterminationOnLoadAnnouncesTheInitialState) {
    auto* window = Load(R"(
        import QtQuick
        import Orvel.UI
        Window {
            width: 400; height: 600
            Item {
                objectName: "plain"
                property int changes: 0
                VisualStateHelper.onStateChanged: changes++
                property string seen: VisualStateHelper.currentState
            }
        })");
    ASSERT_NE(window, nullptr);
    auto* plain = Find<QQuickItem>("plain");
    EXPECT_EQ(plain->property("seen").toString(), "Snapped");
    // The handler declared in QML is already connected when the first state is determined, so it
    // counts that one too.
    EXPECT_EQ(plain->property("changes").toInt(), 1);
    EXPECT_EQ(plain->state(), "");  // no such state on the item: it is left alone
}

TEST_F(VisualStatesTest, MessageBoxLeavesRoomForTheKeyboard) {
    auto pane = std::make_shared<FakePane>();
    // The pane is current only while the QML loads. The box still follows it afterwards, as the
    // reports below show.
    InputPane::SetCurrent(pane);
    auto* window = Load(R"(
        import QtQuick
        import Orvel.UI
        Window {
            width: 800; height: 600
            MessageBox { objectName: "box" }
        })");
    InputPane::SetCurrent(nullptr);
    ASSERT_NE(window, nullptr);
    auto* box = Find<MessageBox>("box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->width(), 800);
    EXPECT_EQ(box->height(), 600);

    // The keyboard covers y from 400 to 600, which leaves 600 - 200 = 400 for the box.
    pane->Report(QRectF(0, 400, 800, 200));
    EXPECT_EQ(box->height(), 400);
    pane->Report(QRectF(0, 400, 800, 200));  // shown again: not subtracted twice
    EXPECT_EQ(box->height(), 400);
    EXPECT_EQ(box->KeyboardHeight(), 200);
    // The keyboard's top edge decides, not its full height: the box ends at 300.5, rounded to 301,
    // and not at 600 - 400 = 200.
    pane->Report(QRectF(0, 300.5, 800, 400));  // taller, partly below the window
    EXPECT_EQ(box->height(), 301);
    Resize(1000, 700);  // the window grows under the same keyboard
    EXPECT_EQ(box->width(), 1000);
    EXPECT_EQ(box->height(), 301);
    // An empty rectangle means that the keyboard is gone, so the box fills the window again.
    pane->Report(QRectF());
    EXPECT_EQ(box->height(), 700);
    EXPECT_EQ(box->KeyboardHeight(), 0);
}

TEST_F(VisualStatesTest, UserControlBaseKeepsTheBindableContract) {
    Orvel::UI::Testing::EnsureApplication();
    Counter counter;
    QSignalSpy notify(&counter, &Counter::countChanged);
    std::vector<std::string> names;
    counter.PropertyChanged.Add(
        [&](UserControlBase&, const Orvel::Utils::PropertyChangedEventArgs& e) { names.push_back(e.PropertyName); });
    // Setting the value it already has returns false and announces nothing, so the two calls give
    // one notification in all.
    EXPECT_FALSE(counter.SetCount(0));
    EXPECT_TRUE(counter.SetCount(3));
    EXPECT_EQ(counter.Count(), 3);
    EXPECT_EQ(notify.count(), 1);
    EXPECT_EQ(names, std::vector<std::string>{"Count"});
}

#include "VisualStatesTest.moc"
