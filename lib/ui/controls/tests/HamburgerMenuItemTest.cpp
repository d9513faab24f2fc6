/*
 * Checks a menu entry's data object, first alone and then shown in a list. The plain tests cover
 * its defaults and which setters announce a change, and how often. The list test builds entries in
 * QML, hands them to delegates through a model's "item" role and follows a change made in C++ to
 * the text on screen. It ends with a mouse click that must invoke and select the entry under it.
 */
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <cctype>
#include <string>
#include <vector>

#include "lib/ui/controls/HamburgerMenuItem.h"
#include "lib/ui/controls/HamburgerMenuListView.h"
#include "lib/ui/controls/ListViewBase.h"
#include "lib/ui/controls/tests/Shots.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::QuickTest;

namespace {

// The label starts as a null string, not merely an empty one. A symbol is set as a number and read
// back as one QChar, so it has to fit in 16 bits.
TEST(HamburgerMenuItemTest, DefaultsAndTheSymbolAsOneUtf16Unit) {
    HamburgerMenuItem item;
    EXPECT_TRUE(item.Label().isNull());
    EXPECT_EQ(item.Symbol(), 0);
    EXPECT_FALSE(item.IsSelected());
    EXPECT_EQ(item.Command(), nullptr);
    EXPECT_EQ(item.Margin(), QMarginsF(-2, 0, 0, 0));
    EXPECT_EQ(item.CompactIconFontSize(), 16);
    item.SetSymbol(0xE10F);
    EXPECT_EQ(item.SymbolAsChar(), QChar(0xE10F));
    EXPECT_EQ(item.property("symbolAsChar").toString(), QString(QChar(0xE10F)));
    // QML sees the margins as a rectangle, with the left margin as x and the top margin as y. That
    // is why the delegate further down reads margin.x and margin.y.
    EXPECT_EQ(item.property("margin").toRectF(), QRectF(-2, 0, 0, 0));
}

// Each case sets the same value twice on a fresh item and expects one announcement on both
// channels: the PropertyChanged event with the C++ name, and the Qt signal. The first value must
// differ from the default, such as 20 against the font size of 16, or nothing would be announced
// at all.
TEST(HamburgerMenuItemTest, OnlyADifferingValueIsAnnounced) {
    struct Case {
        const char* name;
        void (*set)(HamburgerMenuItem&, int round);
    } cases[] = {
        {"Label", [](HamburgerMenuItem& i, int r) { i.SetLabel(r ? "Torrents" : "Torrents"); }},
        {"SubLabel", [](HamburgerMenuItem& i, int) { i.SetSubLabel("3 active"); }},
        {"RightLabel", [](HamburgerMenuItem& i, int) { i.SetRightLabel("12"); }},
        {"IsSelected", [](HamburgerMenuItem& i, int) { i.SetIsSelected(true); }},
        {"Margin", [](HamburgerMenuItem& i, int) { i.SetMargin(QMarginsF(0, 4, 0, 4)); }},
        {"CompactIconFontSize", [](HamburgerMenuItem& i, int) { i.SetCompactIconFontSize(20); }},
    };
    for (const Case& c : cases) {
        HamburgerMenuItem item;
        std::vector<std::string> names;
        item.PropertyChanged.Add([&](Orvel::UI::BindableBase&, const Orvel::Utils::PropertyChangedEventArgs& e) {
            names.push_back(std::string(e.PropertyName));
        });
        std::string notify = c.name;
        // Derives the signal from the property name: "SubLabel" becomes "subLabel" and then
        // "2subLabelChanged()". The leading 2 is what Qt's SIGNAL() macro puts before a signature.
        // A name with no matching signal makes the spy invalid, which the next check catches.
        notify[0] = static_cast<char>(std::tolower(notify[0]));
        QSignalSpy spy(&item, (QByteArray("2") + notify.c_str() + "Changed()").constData());
        ASSERT_TRUE(spy.isValid()) << c.name;
        c.set(item, 0);
        c.set(item, 1);  // the same value again
        EXPECT_EQ(names, (std::vector<std::string>{c.name})) << c.name;
        EXPECT_EQ(spy.count(), 1) << c.name;
    }
    // Symbol and command are stored without raising PropertyChanged, so code listening to that
    // event does not learn of a new value.
    HamburgerMenuItem item;
    int changes = 0;
    item.PropertyChanged.Add([&](Orvel::UI::BindableBase&, const Orvel::Utils::PropertyChangedEventArgs&) { ++changes; });
    item.SetSymbol(0xE10F);
    Orvel::UI::RelayCommand command([] {});
    item.SetCommand(&command);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(item.Command(), &command);
}

// A suite name cannot mix TEST and TEST_F, and HamburgerMenuItemTest is already used with TEST, so
// the window test gets a fixture class of its own.
class HamburgerMenuItemListTest : public QuickTest {};

TEST_F(HamburgerMenuItemListTest, EntriesShowTheirItemsAndFollowChanges) {
    ASSERT_NE(Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Controls
        Window {
            width: 400; height: 300
            property list<HamburgerMenuItem> entries: [
                HamburgerMenuItem { objectName: "torrents"; label: "Torrents"; subLabel: "3 active"; rightLabel: "12"; symbol: 0x2193 },
                HamburgerMenuItem { objectName: "search"; label: "Search"; symbol: 0x2315 },
                HamburgerMenuItem { objectName: "settings"; label: "Settings"; symbol: 0x2699; margin: Qt.rect(0, 8, 0, 0) }
            ]
            SplitViewHost {
                anchors.fill: parent
                displayMode: 1
                isPaneOpen: true
                openPaneLength: 240
                pane: HamburgerMenuListView {
                    objectName: "menu"
                    // The list serves a model's "item" role: each entry is one HamburgerMenuItem.
                    model: ListModel {
                        Component.onCompleted: { for (let i = 0; i < entries.length; ++i) append({ item: entries[i] }) }
                    }
                    delegate: Rectangle {
                        id: entry
                        readonly property var modelData: model.item
                        objectName: "entry" + index
                        width: ListView.view.panelWidth; height: 48 + modelData.margin.y
                        SelectorItem.index: index
                        color: entry.SelectorItem.isSelected ? "lightsteelblue" : "gainsboro"
                        Text { objectName: "glyph" + index; x: 12 - entry.modelData.margin.x; y: entry.modelData.margin.y + 12
                               font.pixelSize: entry.modelData.compactIconFontSize; text: entry.modelData.symbolAsChar }
                        Column {
                            x: 44; y: entry.modelData.margin.y + 6
                            Text { objectName: "label" + index; text: entry.modelData.label; font.pixelSize: 15 }
                            Text { text: entry.modelData.subLabel; font.pixelSize: 11; color: "dimgrey" }
                        }
                        Text { anchors.right: parent.right; anchors.rightMargin: 10; y: 14; text: entry.modelData.rightLabel }
                        TapHandler { onTapped: entry.SelectorItem.click() }
                    }
                }
                content: Rectangle { color: "white" }
            }
        })"), nullptr);
    QQuickItem* menu = Find<QQuickItem>("menu");
    ASSERT_NE(menu, nullptr);
    // The QML item and the C++ objects behind it are separate: core carries itemInvoked, while
    // base, found from the same item, holds the selection.
    auto* core = menu->property("core").value<HamburgerMenuListView*>();
    ListViewBase* base = ListViewBase::From(menu);
    ASSERT_TRUE(core && base);
    // Waits for the text of the last entry, since the list may create its delegates after Load has
    // returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Find<QQuickItem>("label2") != nullptr; }, 2000));
    EXPECT_EQ(Find<QQuickItem>("label0")->property("text").toString(), "Torrents");
    EXPECT_EQ(Find<QQuickItem>("glyph2")->property("text").toString(), QString(QChar(0x2699)));
    // The delegate adds the top margin to its height: 48 + 8 = 56.
    EXPECT_EQ(Find<QQuickItem>("entry2")->height(), 56);  // its own top margin

    auto* search = Find<HamburgerMenuItem>("search");
    ASSERT_NE(search, nullptr);
    // Set from C++ on the object that the delegate is bound to. The text has to follow at once,
    // without the model being touched.
    search->SetLabel("Find");
    EXPECT_EQ(Find<QQuickItem>("label1")->property("text").toString(), "Find");

    QSignalSpy invoked(core, &HamburgerMenuListView::itemInvoked);
    QQuickItem* second = Find<QQuickItem>("entry1");
    const QPointF middle = second->mapToScene(QPointF(second->width() / 2, second->height() / 2));
    // A click outside the window would invoke nothing, so a wrong layout is reported here with its
    // coordinates and not as a missing signal.
    ASSERT_TRUE(QRectF(0, 0, 400, 300).contains(middle)) << middle.x() << "," << middle.y();
    QTest::mouseClick(window_, Qt::LeftButton, {}, middle.toPoint());
    ASSERT_EQ(invoked.count(), 1);
    EXPECT_EQ(base->SelectedRows(), (std::vector<int>{1}));
    // Gives the bindings and the scene time to take on the selection colour before the picture is
    // grabbed.
    QTest::qWait(50);
    Orvel::UI::UWP::Controls::Testing::KeepShot(window_->grabWindow(), QStringLiteral("hamburger-menu-items"));
}

}  // namespace
