/*
 * Checks how command bars share their commands between the bar and its menu, how they treat keys,
 * and in which direction the menu opens. The fixture builds one QML scene with a chosen bar type,
 * and the tests then narrow the bar, open it or send it keys. Results are read from the two
 * command lists, written as short strings, from the items' parents and from the name of the
 * current visual state. A host item around the bar records the keys that reach it, which shows
 * what the bar let through.
 */
#include <QKeyEvent>
#include <QQmlProperty>
#include <QQuickItem>
#include <QSignalSpy>

#include <string>

#include "lib/ui/controls/DynamicCommandBar.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::QuickTest;

namespace {

// Joins the object names with spaces and writes "|" for an item without a name. The separator that
// the bar inserts itself has no name, so C, that separator and X give "C | X", while the declared
// separator shows as "sep".
std::string Names(const std::vector<QQuickItem*>& items) {
    std::string names;
    for (const QQuickItem* item : items) {
        const QString name = item->objectName().isEmpty() ? QStringLiteral("|") : item->objectName();
        names += (names.empty() ? "" : " ") + name.toStdString();
    }
    return names;
}

// Holds the scene and the helpers shared by the bar tests. LoadBar has to run first, since the
// other helpers work on bar_ or on the loaded window.
class DynamicCommandBarTest : public QuickTest {
protected:
    // Puts the bar type and optional extra property lines into the QML text before loading it.
    // canRun starts undefined, and since undefined !== false holds, B is enabled until a test sets
    // canRun to false. The implicit widths of 80 are what the width sums in the tests build on.
    void LoadBar(const char* type, const char* extra = "") {
        QByteArray qml = R"(
            import QtQuick
            import QtQuick.Controls
            import Orvel.UI.UWP.Controls
            Window {
                width: 600; height: 300
                Item {
                    id: host
                    objectName: "host"
                    property var keys: []
                    anchors.fill: parent
                    Keys.onPressed: (event) => { keys = keys.concat([event.key]) }
                    TYPE {
                        id: bar
                        objectName: "bar"
                        property var canRun
                        y: 200
                        width: 600
                        EXTRA
                        AppBarButton { objectName: "A"; label: "Alpha"; implicitWidth: 80 }
                        AppBarSeparator { objectName: "sep" }
                        AppBarButton { objectName: "B"; label: "Beta"; implicitWidth: 80; enabled: bar.canRun !== false }
                        AppBarToggleButton { objectName: "C"; label: "Gamma"; implicitWidth: 80 }
                        secondaryCommands: [ AppBarButton { objectName: "X"; label: "Settings" } ]
                    }
                }
            })";
        qml.replace("TYPE", type).replace("EXTRA", extra);
        ASSERT_NE(Load(qml), nullptr);
        bar_ = Find<CommandBar>("bar");
        ASSERT_NE(bar_, nullptr);
        ASSERT_TRUE(bar_->LayoutRoot() != nullptr);
    }
    // Sets the width and lets two frames pass: the measure that moves and the one after it.
    void Narrow(double width) {
        bar_->setWidth(width);
        for (int frame = 0; frame < 2; ++frame) {
            // The spy is connected before update() asks for a frame, so the swap cannot slip by
            // unnoticed.
            QSignalSpy swapped(window_, &QQuickWindow::frameSwapped);
            window_->update();
            ASSERT_TRUE(swapped.wait(2000));
        }
    }
    // Gives the current state of the first visual state group on the layout root, or an empty
    // string when there are no groups.
    QString LayoutState() const {
        auto groups = VisualStateManager::GetVisualStateGroups(bar_->LayoutRoot());
        return groups.empty() ? QString() : groups.front()->CurrentStateName();
    }
    // sendEvent delivers to the bar alone, so the helper itself passes an event that the bar did
    // not accept on to the host. The host's keys list therefore holds just what the bar left over.
    void Press(Qt::Key key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(bar_, &press);
        if (!press.isAccepted()) {
            QCoreApplication::sendEvent(Find<QQuickItem>("host"), &press);
        }
    }

    CommandBar* bar_ = nullptr;
};

}  // namespace

TEST_F(DynamicCommandBarTest, CommandsMoveToTheMenuAndBackWithTheirSeparators) {
    LoadBar("DynamicCommandBar");
    auto* dynamic = qobject_cast<DynamicCommandBar*>(bar_);
    ASSERT_NE(dynamic, nullptr);
    // The flag is false on this bar, which does move commands, and true on the plain bar below,
    // which does not. It cannot be used to tell whether commands will move.
    EXPECT_FALSE(dynamic->IsDynamicOverflowEnabled());
    EXPECT_EQ(Names(bar_->PrimaryCommands()), "A sep B C");
    EXPECT_EQ(Names(bar_->SecondaryCommands()), "X");
    auto* more = FindItem(bar_, "MoreButton");
    ASSERT_NE(more, nullptr);
    const double more_width = more->implicitWidth();
    // The exact width at which everything fits: three buttons of 80, the separator and the "more"
    // button. One pixel less must push out C, and exactly this width must bring all of them back.
    const double all = 80 * 3 + Find<QQuickItem>("sep")->implicitWidth() + more_width;

    Narrow(all - 1);
    EXPECT_EQ(Names(bar_->PrimaryCommands()), "A sep B");
    EXPECT_EQ(Names(bar_->SecondaryCommands()), "C | X");  // a new separator before the bar's own
    auto* host = FindTemplatePart<QQuickItem>(bar_, "SecondaryItemsHost");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(Find<QQuickItem>("C")->parentItem(), host);
    EXPECT_EQ(host->childItems().first(), Find<QQuickItem>("C"));

    // Leaves room for A alone. B and C keep their order in the menu, ahead of the bar's own X, and
    // sep would have nothing to separate.
    Narrow(80 + more_width);
    EXPECT_EQ(Names(bar_->PrimaryCommands()), "A");
    EXPECT_EQ(Names(bar_->SecondaryCommands()), "B C | X");
    EXPECT_EQ(Find<QQuickItem>("sep")->parentItem(), nullptr);  // waits in neither list

    Narrow(all);
    EXPECT_EQ(Names(bar_->PrimaryCommands()), "A sep B C");
    EXPECT_EQ(Names(bar_->SecondaryCommands()), "X");
    EXPECT_EQ(Find<QQuickItem>("sep")->parentItem(), FindItem(bar_, "PrimaryItemsHost"));
}

TEST_F(DynamicCommandBarTest, AReturningCommandKeepsItsEnabledBinding) {
    LoadBar("DynamicCommandBar");
    auto* b = Find<QQuickItem>("B");
    // B's enabled state is bound to canRun, which is changed here before the move, while B is in
    // the menu and after its return. B has to follow each time, so moving it must not leave a
    // fixed value behind.
    bar_->setProperty("canRun", false);  // disabled when it moves
    ASSERT_FALSE(b->isEnabled());
    Narrow(80 + FindItem(bar_, "MoreButton")->implicitWidth());
    ASSERT_EQ(Names(bar_->SecondaryCommands()), "B C | X");
    bar_->setProperty("canRun", true);  // its command became executable meanwhile
    EXPECT_TRUE(b->isEnabled());
    Narrow(600);
    EXPECT_EQ(Names(bar_->PrimaryCommands()), "A sep B C");
    EXPECT_TRUE(b->isEnabled());
    bar_->setProperty("canRun", false);
    EXPECT_FALSE(b->isEnabled());  // still bound to its command
}

// The arrow keys must pass through to the host even with the menu open, whereas Escape is used up
// by the bar. IsOpen changes at once on Escape, but the menu's visible property is waited for, as
// a popup may take time to disappear.
TEST_F(DynamicCommandBarTest, EscapeClosesTheMenuAndArrowsGoToTheParent) {
    LoadBar("DynamicCommandBar");
    bar_->SetIsOpen(true);
    auto* menu = Find<QObject>("OverflowMenu");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 2000));
    EXPECT_EQ(LayoutState(), "CompactOpenUp");
    EXPECT_LT(menu->property("y").toDouble(), 0);  // above the bar

    Press(Qt::Key_Right);
    Press(Qt::Key_Down);
    EXPECT_EQ(Find<QObject>("host")->property("keys").toList().size(), 2);
    EXPECT_TRUE(bar_->IsOpen());

    Press(Qt::Key_Escape);
    EXPECT_FALSE(bar_->IsOpen());
    EXPECT_EQ(LayoutState(), "CompactClosed");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }, 2000));
    EXPECT_EQ(Find<QObject>("host")->property("keys").toList().size(), 2);  // Escape stayed in the bar
}

TEST_F(DynamicCommandBarTest, ThePlainBarMovesNothingAndNavigatesWithArrows) {
    LoadBar("CommandBar");
    bar_->setWidth(100);
    // Lets pending events run, so that a move triggered by the new width would have happened by
    // now. 100 is far less than the 240 the three buttons need.
    QTest::qWait(0);
    EXPECT_TRUE(bar_->IsDynamicOverflowEnabled());
    EXPECT_EQ(Names(bar_->PrimaryCommands()), "A sep B C");
    Find<QQuickItem>("A")->forceActiveFocus();
    // Focus skips the separator and lands on B, and the host sees no key because the plain bar
    // accepts the arrow itself.
    Press(Qt::Key_Right);
    EXPECT_TRUE(Find<QQuickItem>("B")->hasActiveFocus());
    EXPECT_TRUE(Find<QObject>("host")->property("keys").toList().isEmpty());
}

// The property is switched off while the bar is closed, and the next opening goes up, so the
// direction is chosen at each opening and not once at load. The window is deleted at the end of
// each round because the next type loads its own scene.
TEST_F(DynamicCommandBarTest, OpenDownBarsOpenDownOnlyWhenAsked) {
    for (const char* type : {"OpenDownCommandBar", "OpenDownDynamicCommandBar"}) {
        SCOPED_TRACE(type);
        LoadBar(type, "overrideDefaultBehavior: true");
        bar_->SetIsOpen(true);
        EXPECT_EQ(LayoutState(), "CompactOpenDown");
        auto* menu = Find<QObject>("OverflowMenu");
        EXPECT_GT(menu->property("y").toDouble(), 0);  // below the bar
        bar_->SetIsOpen(false);
        bar_->setProperty("overrideDefaultBehavior", false);
        bar_->SetIsOpen(true);
        EXPECT_EQ(LayoutState(), "CompactOpenUp");
        bar_->SetIsOpen(false);
        delete window_;
        window_ = nullptr;
    }
}

// The redirect looks at the end of the name and keeps what stands before it: "CompactOpenUp"
// becomes "CompactOpenDown", while "OpenUpCompact" stays. Without the override, even a matching
// name is returned unchanged.
TEST(OpenDownStateNameTest, OnlyANameEndingInOpenUpIsRedirected) {
    struct Case {
        const char* name;
        bool override_default;
        const char* expected;
    } const cases[] = {
        {"CompactOpenUp", true, "CompactOpenDown"},
        {"OpenUp", true, "OpenDown"},
        {"MinimalOpenUp", false, "MinimalOpenUp"},
        {"OpenUpCompact", true, "OpenUpCompact"},
        {"", true, ""},
        {"CompactClosed", true, "CompactClosed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OpenDownStateName(QString::fromLatin1(c.name), c.override_default), QString::fromLatin1(c.expected)) << c.name;
    }
}
