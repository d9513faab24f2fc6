/*
 * Builds a small tree from five paths, shows it in a real window and judges the result by
 * positions and pixels. The paths become nodes, the form takes them as its source, the core
 * expands two folders and one file is checked. The check box rectangles are then measured in scene
 * coordinates, and the same rectangles are cut from a single grabbed image to be compared. Each
 * stage needs the one before it, so a failed ASSERT ends the test early.
 */
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QQuickItem>

#include <set>
#include <string>
#include <vector>

#include "lib/ui/hierarchy/HierarchyTreeView.h"
#include "lib/ui/hierarchy/QuickForms.h"
#include "lib/ui/hierarchy/core/HierarchyHelper.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP;
using namespace Orvel::UI::UWP::Hierarchy;
using Orvel::UI::Testing::QuickTest;
using Views::HierarchyView::HierarchyTreeViewCore;

namespace {

using Node = HierarchyNode<HierarchySeparator>;

// How many distinct colours the area holds: a drawn check box has several, an empty area one.
size_t Colours(const QImage& image) {
    // A set keeps one entry per value, so its size is the number of distinct colours; an image
    // without pixels gives 0.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            colours.insert(image.pixel(x, y));
        }
    }
    return colours.size();
}

}  // namespace

// The tree drawn: check boxes in the three states look apart, and rows are indented by depth.
// RIVULO_SHOT_DIR keeps the picture (and, under X, a screenshot of the screen).
TEST_F(QuickTest, TreeRowsShowTheThreeStatesAndTheirDepth) {
    // Extras holds two files on purpose: checking just one of them puts the folder between checked
    // and unchecked.
    std::vector<std::string> paths = {"Movie\\Extras\\clip.mkv", "Movie\\Extras\\notes.txt", "Movie\\film.mkv",
                                      "Movie\\poster.jpg", "readme.txt"};
    CollectionPtr tree = HierarchyHelper::CreateHierarchy<Node>(paths, [](const std::string& p) { return p; });
    ASSERT_NE(Load(R"(
        import QtQuick
        import QtQuick.Controls
        import Orvel.UI.UWP.Hierarchy
        Window {
            title: "Hierarchy tree"
            width: 420; height: 260
            color: "white"
            TreeForm {
                objectName: "form"
                anchors.fill: parent
                itemsControl: view
                HierarchyTreeView { id: view; objectName: "view"; anchors.fill: parent }
            }
        })"),
              nullptr);
    auto* form = Find<Forms::QuickTreeForm>("form");
    auto* view = Find<QQuickItem>("view");
    ASSERT_TRUE(form && view);
    auto* core = qobject_cast<HierarchyTreeViewCore*>(view->property("core").value<QObject*>());
    ASSERT_NE(core, nullptr);
    form->SetHierarchySource(tree);
    auto at = [&](std::string_view path) { return HierarchyHelper::FindHierarchyNode<Node>(tree, path); };
    // Extras lies inside Movie, so the outer folder is opened first; the rows measured below need
    // both levels open.
    core->setExpanded(core->FindContainerFromItem(at("Movie").get()), true);
    core->setExpanded(core->FindContainerFromItem(at("Movie\\Extras").get()), true);
    // clip checked: Extras is Indeterminate, notes stays Unchecked.
    std::vector<NodePtr> clip{at("Movie\\Extras\\clip.mkv")};
    form->UpdateToggles({}, clip, {});
    form->ApplyChanges(form->GetToggleNodes());  // no owner here to make the forms show it
    // The state is asserted before pixels are compared, so a failure here points to the toggling
    // and not to the drawing.
    ASSERT_EQ(core->ContainerState(at("Movie\\Extras").get()), ToggleState::Indeterminate);

    // Finds the check box inside the row drawn for a path. A missing row or box is recorded with
    // ADD_FAILURE and an empty rectangle, because the ASSERT macros cannot be used in a function
    // that returns a value.
    auto box = [&](std::string_view path) -> QRect {
        QQuickItem* row = core->RealisedContainer(core->FindContainerFromItem(at(path).get()));
        QQuickItem* toggle = row != nullptr ? FindItem(row, QStringLiteral("ToggleControl")) : nullptr;
        if (toggle == nullptr) {
            ADD_FAILURE() << "no check box for " << path;
            return {};
        }
        // Rounds outwards to whole units, so no edge is lost: x 10.4 with width 16 becomes x 10
        // with width 17.
        return toggle->mapRectToScene(QRectF(0, 0, toggle->width(), toggle->height())).toAlignedRect();
    };
    QRect checked;
    QRect indeterminate;
    QRect unchecked;
    QRect top;
    // Polls while events are processed, for up to two seconds, until the row of notes.txt exists;
    // it sits under both expanded folders, and box() would fail without its row.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return core->RealisedContainer(core->FindContainerFromItem(at("Movie\\Extras\\notes.txt").get())) != nullptr;
        },
        2000));
    checked = box("Movie\\Extras\\clip.mkv");
    indeterminate = box("Movie\\Extras");
    unchecked = box("Movie\\Extras\\notes.txt");
    top = box("Movie");
    // Movie, Extras and clip.mkv are three successive depths, so with Movie's box at x the others
    // must stand at x + 20 and x + 40.
    EXPECT_EQ(checked.x() - indeterminate.x(), 20);  // one level deeper
    EXPECT_EQ(indeterminate.x() - top.x(), 20);

    const QImage image = window_->grabWindow();
    ASSERT_FALSE(image.isNull());
    // Rectangles are in logical units but the grab is in device pixels. An image 840 pixels wide
    // for the 420 wide window gives 2, so a box at x 30 is cut out from pixel 60.
    const double scale = image.width() / static_cast<double>(window_->width());
    auto crop = [&](const QRect& r) {
        return image.copy(QRect(QPoint(r.x() * scale, r.y() * scale), r.size() * scale)).convertToFormat(QImage::Format_RGB32);
    };
    const QImage c = crop(checked);
    const QImage i = crop(indeterminate);
    const QImage u = crop(unchecked);
    // The pairwise comparisons below would still pass if one of the boxes were blank, so the
    // colour counts first show that the checked and unchecked ones are really drawn.
    EXPECT_GT(Colours(c), 2u);
    EXPECT_GT(Colours(u), 1u);
    EXPECT_NE(c, i);
    EXPECT_NE(c, u);
    EXPECT_NE(i, u);

    if (const QByteArray dir = qgetenv("RIVULO_SHOT_DIR"); !dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        image.save(QString::fromLocal8Bit(dir) + "/hierarchy-tree-grab.png");
        if (QGuiApplication::platformName() == "xcb") {
            // Blocks until the external tool ends; its exit code is ignored, so a machine without
            // it does not fail the test.
            QProcess::execute("import", {"-window", "root", QString::fromLocal8Bit(dir) + "/hierarchy-tree-screen.png"});
        }
    }
}
