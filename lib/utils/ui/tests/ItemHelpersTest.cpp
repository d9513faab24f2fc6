/*
 * Checks the helpers that act on existing Qt Quick items: keyboard focus among buttons, mirroring
 * for right-to-left languages, geometry and tree walks, clipping, formatted text with
 * placeholders, tooltips and key mapping. Most tests load a small QML window, find its items by
 * object name, call the helper and read the effect back from the items. Language settings and
 * translators are shared by the whole process, so the tests that change them put them back at
 * their end.
 */
#include <QKeyEvent>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>

#include <string>
#include <tuple>
#include <vector>

#include "lib/utils/ui/Attached.h"
#include "lib/utils/ui/ResourceLoader.h"
#include "lib/utils/ui/UITools.h"
#include "lib/utils/ui/VisualTreeHelperExtensions.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI;
using Orvel::UI::Testing::QuickTest;

namespace {

class ItemHelpersTest : public QuickTest {};

// Gives an empty name when nothing in the window has focus, so a lost focus shows up as a failed
// comparison and not as a null access.
QString FocusedName(QQuickWindow* window) {
    QQuickItem* item = window->activeFocusItem();
    return item != nullptr ? item->objectName() : QString();
}

}  // namespace

TEST_F(ItemHelpersTest, FocusStepsOverVisibleEnabledButtons) {
    auto* window = Load(R"(
        import QtQuick
        import QtQuick.Controls
        import Orvel.UI
        Window {
            width: 640; height: 200
            Row {
                objectName: "root"
                Button { objectName: "b0"; text: "0" }
                Button { objectName: "b1"; text: "1"; visible: false }
                Button { objectName: "b2"; text: "2"; enabled: false }
                Column {
                    Button { objectName: "b3"; text: "3" }
                    Rectangle { objectName: "notAButton"; width: 10; height: 10; activeFocusOnTab: true }
                }
                HyperlinkHandButton { objectName: "b4"; text: "link" }
            }
        })");
    ASSERT_NE(window, nullptr);
    auto* root = Find<QQuickItem>("root");
    // The link button shows the hand cursor while hovered.
    bool hand = false;
    for (QObject* child : Find<QObject>("b4")->findChildren<QObject*>()) {
        // The handler's class is matched by name, which needs no private Qt header. Once a match
        // is found, the "or" keeps the result true for the remaining children.
        hand = hand || (child->inherits("QQuickHoverHandler") &&
                        child->property("cursorShape").toInt() == Qt::PointingHandCursor);
    }
    EXPECT_TRUE(hand);
    using D = FocusNavigationDirection;
    // Each row gives the button that starts with focus, the direction, whether to wrap, and the
    // button expected to have focus afterwards. The step from b0 to b3 also shows that buttons
    // nested in the Column are part of the same sequence.
    const std::vector<std::tuple<const char*, D, bool, const char*>> steps = {
        {"b4", D::Next, true, "b0"},       // the last wraps to the first
        {"b4", D::Next, false, "b4"},      // without wrapping it stays
        {"b0", D::Previous, true, "b4"},
        {"b0", D::Next, false, "b3"},      // hidden b1 and disabled b2 are skipped
        {"b3", D::Previous, false, "b0"},
        {"b3", D::Right, false, "b4"},
        {"notAButton", D::Next, true, "notAButton"},  // no button has focus: nothing happens
    };
    for (const auto& [from, direction, wrap, to] : steps) {
        // Focus is set anew for every row, so the rows do not depend on each other's results. The
        // check that follows makes sure the starting item really took the focus; without it, a row
        // that expects no movement would prove little.
        Find<QQuickItem>(from)->forceActiveFocus();
        ASSERT_EQ(FocusedName(window), QString::fromLatin1(from));
        UITools::SelectButtonWithKeys(root, direction, wrap);
        EXPECT_EQ(FocusedName(window).toStdString(), to) << from;
    }
}

TEST_F(ItemHelpersTest, RightToLeftForArabicAndPersian) {
    auto* window = Load(R"(
        import QtQuick
        Window {
            width: 200; height: 100
            Item { objectName: "page" }
        })");
    ASSERT_NE(window, nullptr);
    auto* page = Find<QQuickItem>("page");
    auto mirrored = [&](QQuickItem* item) {
        // An attached property such as LayoutMirroring has to be resolved by name, and the item's
        // QML context supplies the imports for that.
        return QQmlProperty(item, "LayoutMirroring.enabled", qmlContext(item)).read().toBool();
    };
    // A set override decides alone: "en-US" wins over an Arabic language list. Only without one
    // does the list count. The left-to-right rows come after the mirrored ones on the same page,
    // so they also prove that mirroring is switched off again.
    const std::vector<std::tuple<QString, QStringList, bool>> cases = {
        {"fa-IR", {"en-US"}, true},
        {"", {"ar-SA", "en-US"}, true},
        {"", {"en-US"}, false},
        {"en-US", {"ar-SA"}, false},
    };
    for (const auto& [override, languages, rtl] : cases) {
        SetPrimaryLanguageOverride(override);
        SetApplicationLanguagesForTesting(languages);
        UITools::SetRTLFlowIfNeed(page);
        EXPECT_EQ(mirrored(page), rtl) << override.toStdString();
        // Inheritance by the children is expected in every row, including those where mirroring is
        // off.
        EXPECT_TRUE(QQmlProperty(page, "LayoutMirroring.childrenInherit", qmlContext(page)).read().toBool());
    }
    // The loop has only EXPECT checks, so these resets are reached even when a row fails.
    SetPrimaryLanguageOverride({});
    SetApplicationLanguagesForTesting(std::nullopt);
}

TEST_F(ItemHelpersTest, ElementRectAndTree) {
    auto* window = Load(R"(
        import QtQuick
        Window {
            width: 300; height: 200
            Item {
                objectName: "panel"; x: 10; y: 20
                Item { objectName: "A"; x: 5; y: 7; width: 30; height: 40; Item { objectName: "A1" } }
                Item { objectName: "B" }
            }
        })");
    ASSERT_NE(window, nullptr);
    auto* panel = Find<QQuickItem>("panel");
    auto* a = Find<QQuickItem>("A");
    // The position adds up the offsets of the item and its parent: 10 + 5 = 15 and 20 + 7 = 27.
    // The size is the item's own.
    EXPECT_EQ(UITools::GetElementRect(a), QRectF(15, 27, 30, 40));
    std::vector<std::string> names;
    for (QQuickItem* item : VisualTreeHelperExtensions::GetChildrenDepthFirst(panel)) {
        names.push_back(item->objectName().toStdString());
    }
    // Pre-order puts a child straight after its parent, so A1 comes before A's sibling B.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "A1", "B"}));
    auto ancestors = VisualTreeHelperExtensions::GetAncestors(Find<QQuickItem>("A1"));
    // At least two, because the walk goes on past the panel to the window's root item.
    ASSERT_GE(ancestors.size(), 2u);
    EXPECT_EQ(ancestors[0], a);
    EXPECT_EQ(ancestors[1], panel);
    EXPECT_TRUE(VisualTreeHelperExtensions::GetAncestors(window->contentItem()).empty());
    // A window is not an item and never appears in the parentItem chain, so the search runs to the
    // root and gives null.
    EXPECT_EQ(VisualTreeHelperExtensions::GetFirstAncestorOfType<QQuickWindow>(a), nullptr);
}

TEST_F(ItemHelpersTest, ClipFollowsTheBounds) {
    auto* window = Load(R"(
        import QtQuick
        import Orvel.UI
        Window {
            width: 300; height: 200
            Rectangle { objectName: "box"; width: 100; height: 40; Clip.toBounds: true }
        })");
    ASSERT_NE(window, nullptr);
    auto* box = Find<QQuickItem>("box");
    EXPECT_TRUE(box->clip());
    EXPECT_EQ(box->clipRect(), QRectF(0, 0, 100, 40));
    box->setWidth(120);
    // The clip follows the new width without the attached property being set again.
    EXPECT_EQ(box->clipRect(), QRectF(0, 0, 120, 40));
    EXPECT_TRUE(Helper::Clip::GetToBounds(box));
    Helper::Clip::SetToBounds(box, false);
    EXPECT_FALSE(box->clip());
}

TEST_F(ItemHelpersTest, RichTextBlockFillsTheTextFromTheFormat) {
    auto* window = Load(R"(
        import QtQuick
        import Orvel.UI
        Window {
            width: 300; height: 200
            Text {
                objectName: "text"
                text: "Lead: "
                RichTextBlock.placeholders: [
                    Inline { objectName: "link"; text: "settings"; hyperlink: true },
                    Inline { text: "<help>" }
                ]
                RichTextBlock.formatString: "Open {0} or {1}"
            }
        })");
    ASSERT_NE(window, nullptr);
    auto* text = Find<QQuickItem>("text");
    // The false argument means "do not create": the object must be the one the QML code has
    // already attached.
    auto* block = qobject_cast<Helper::RichTextBlock*>(qmlAttachedPropertiesObject<Helper::RichTextBlock>(text, false));
    ASSERT_NE(block, nullptr);
    // The number in the link is the placeholder's index among all inlines: 0 is the old text, 1
    // "Open ", 2 the link. The second placeholder's text is escaped, so its angle brackets are
    // shown and not read as markup.
    const QString filled = QStringLiteral("Lead: Open <a href=\"inline:2\">settings</a> or &lt;help&gt;");
    EXPECT_EQ(text->property("text").toString(), filled);
    ASSERT_EQ(block->Inlines().size(), 5u);  // the old text, run, placeholder, run, placeholder
    EXPECT_EQ(std::get<QString>(block->Inlines()[1]), "Open ");
    EXPECT_EQ(std::get<QString>(block->Inlines()[3]), " or ");
    EXPECT_EQ(block->Placeholders()->Count(), 0);  // consumed: a new, empty list

    int clicks = 0;
    QObject::connect(Find<Helper::Inline>("link"), &Helper::Inline::clicked, [&] { ++clicks; });
    QMetaObject::invokeMethod(text, "linkActivated", Q_ARG(QString, QStringLiteral("inline:2")));
    // A link that does not name an inline is ignored, so the count stays at one.
    QMetaObject::invokeMethod(text, "linkActivated", Q_ARG(QString, QStringLiteral("https://example.org")));
    EXPECT_EQ(clicks, 1);

    // A placeholder that is not there changes nothing.
    block->SetFormatString(QStringLiteral("{2}"));
    EXPECT_EQ(text->property("text").toString(), filled);
    // A brace that starts no one-digit placeholder is dropped.
    block->SetFormatString(QStringLiteral("Value {10}"));
    EXPECT_EQ(text->property("text").toString(), filled + "Value 10}");
    // Five from before plus two for this format, so the refused "{2}" left nothing behind.
    EXPECT_EQ(block->Inlines().size(), 7u);
}

TEST_F(ItemHelpersTest, RichTextBlockDoesNotRunAgainOnItsOwnClearing) {
    auto* window = Load(R"(
        import QtQuick
        import Orvel.UI
        Window {
            width: 300; height: 200
            Text { objectName: "a"; RichTextBlock.placeholders: [ Inline { text: "x" } ] }
            Text { objectName: "b" }
        })");
    ASSERT_NE(window, nullptr);
    auto* a = Find<QQuickItem>("a");
    auto* b = Find<QQuickItem>("b");
    // A format without placeholders still consumes the list; its clearing must not start it again.
    Helper::RichTextBlock::SetFormatString(a, QStringLiteral("Plain"));
    // A second run caused by the clearing would have appended the format again and given
    // "PlainPlain".
    EXPECT_EQ(a->property("text").toString(), "Plain");
    auto* block = qobject_cast<Helper::RichTextBlock*>(qmlAttachedPropertiesObject<Helper::RichTextBlock>(a, false));
    EXPECT_EQ(block->Inlines().size(), 1u);
    // Each text has its own list: b's is empty and separate from a's.
    EXPECT_NE(Helper::RichTextBlock::GetPlaceholders(b), Helper::RichTextBlock::GetPlaceholders(a));
    EXPECT_EQ(Helper::RichTextBlock::GetPlaceholders(b)->Count(), 0);
    // A placeholder added later updates the text again.
    Helper::RichTextBlock::SetFormatString(b, QStringLiteral("[{0}]"));
    // The list is still empty, so {0} cannot be filled and not even the brackets appear. The
    // format is kept, though, and the Append below completes it.
    EXPECT_EQ(b->property("text").toString(), "");
    Helper::Inline late;
    late.SetText(QStringLiteral("late"));
    Helper::RichTextBlock::GetPlaceholders(b)->Append(&late);
    EXPECT_EQ(b->property("text").toString(), "[late]");
}

TEST_F(ItemHelpersTest, TooltipsFromTheDefaultMap) {
    auto* window = Load(R"(
        import QtQuick
        import QtQuick.Controls
        Window {
            width: 300; height: 200
            Button { objectName: "save"; text: "Save" }
        })");
    ASSERT_NE(window, nullptr);
    auto* save = Find<QQuickItem>("save");
    auto tip = [&] { return QQmlProperty(save, "ToolTip.text", qmlContext(save)).read().toString(); };
    // The id given to SetTooltips is only the first part of the key; "/Label" is added during the
    // lookup.
    Orvel::UI::Testing::TableTranslator texts({{"Resources", "SaveButton/Label", "Save the list"}});
    ResourceLoader::AddTranslator(&texts);
    // The pair with a null item is passed on purpose: it must be skipped without stopping the
    // others.
    UITools::SetTooltips({{save, QStringLiteral("SaveButton")}, {nullptr, QStringLiteral("Ignored")}}, true);
    EXPECT_EQ(tip(), "Save the list");
    UITools::SetTooltips({{save, QStringLiteral("Missing")}}, true);
    EXPECT_EQ(tip(), "");  // the loader's answer for a missing text
    // Sets a tooltip again first; otherwise the text would already be empty and the call with
    // false would have nothing to clear.
    UITools::SetTooltips({{save, QStringLiteral("SaveButton")}}, true);
    UITools::SetTooltips({{save, QStringLiteral("SaveButton")}}, false);
    EXPECT_EQ(tip(), "");
    ResourceLoader::RemoveTranslator(&texts);
}

TEST_F(ItemHelpersTest, ArrowKeysAsDirections) {
    // This test loads no window, so it asks for the application object itself.
    Orvel::UI::Testing::EnsureApplication();
    using D = FocusNavigationDirection;
    const std::vector<std::pair<int, D>> keys = {
        {Qt::Key_Left, D::Left}, {Qt::Key_Up, D::Up}, {Qt::Key_Right, D::Right},
        {Qt::Key_Down, D::Down}, {Qt::Key_Return, D::None}, {Qt::Key_A, D::None},
    };
    for (const auto& [key, direction] : keys) {
        // The event is built by hand and never sent; the helper only reads its key.
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        EXPECT_EQ(Helper::UINavigation::GetFocusNavigationDirection(event), direction) << key;
    }
    // Qt has separate codes for Return and the keypad's Enter; this checks the latter.
    EXPECT_EQ(Helper::UINavigation::FromQtKey(Qt::Key_Enter), Helper::VirtualKey::Enter);
}
