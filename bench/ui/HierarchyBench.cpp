// 100 000 files: one root, 10 x 100 folders of 100 files, and one flat folder. Each figure is a
// ratio to a yardstick of the same run:
//   A  a byte-order std::sort of the paths;
//   B  a pre-order walk setting every node's state;
//   C  a reset of a QStringListModel of 100 000 names under a ListView in the same window.
// Aims: CreateHierarchy <= 5 A; with a TreeForm and a ListForm attached <= 10 A and <= 768 bytes a
// node; expand, then collapse, the flat folder <= 5 C each; check the root (all folders expanded,
// the list holding every file) <= 20 B; uncheck one file <= 1/100 of that; select all in the list
// <= 2x the check.

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStringListModel>
#include <QtQml/qqmlextensionplugin.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/ui/controls/ListViewBase.h"
#include "lib/ui/hierarchy/HierarchyControl.h"
#include "lib/ui/hierarchy/HierarchyListView.h"
#include "lib/ui/hierarchy/HierarchyTreeView.h"
#include "lib/ui/hierarchy/core/AcceptorForms.h"
#include "lib/ui/hierarchy/core/HierarchyHelper.h"
#include "lib/utils/Tools.h"

// Builds a nested and a flat set of paths, times the yardsticks and the hierarchy operations in
// one process, and prints each time with its ratio. The sort, creation and walk figures come
// first, before a window exists. One window with a tree form and a list form then serves the rest
// in a fixed order: attach, expand, check, uncheck, select all, then the flat source. Each step
// starts from the state the one before it left, so moving one changes what the next one measures.
// Environment variables select shorter runs that return early.
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_HierarchyPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_InteractionsPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UIPlugin)

using namespace Orvel::UI::UWP;
using namespace Orvel::UI::UWP::Hierarchy;
using Clock = std::chrono::steady_clock;
using Node = HierarchyNode<HierarchySeparator>;
using Forms::ListForm;

namespace {

// Converts to a floating-point count, so fractions survive: 1500 microseconds give 1.5, where an
// integer count of milliseconds would give 1.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Times all of f, so any preparation that must not count has to happen before the call. With 5
// runs the result is the third smallest time, index 5 / 2 = 2, which one slow run cannot shift
// far. runs must be at least 1, since an empty vector has no middle element.
template <typename F>
double Median(int runs, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        times.push_back(Ms(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Only differences between two readings mean anything here, as the value covers the whole process.
// mallinfo2 is a glibc call.
size_t HeapInUse() { return mallinfo2().uordblks; }

// Lets the window lay out and draw what changed.
void Settle(QQuickWindow* window) {
    // Queued events run before the frame, so that the changes they make are in the picture that is
    // drawn. Timings that include Settle therefore cover the visible result and not just the
    // model's work.
    QCoreApplication::processEvents();
    if (window != nullptr) {
        window->grabWindow();  // a full frame: polish, sync and render
    }
}

// Gives 10 x 100 x 100 = 100 000 paths, matching the reserve. The numbers are not padded, so the
// generated order is not byte order: "file 10.bin" sorts before "file 2.bin", and the yardstick
// sort has elements to move. The lookup of a single file in main spells out one of these paths and
// must follow any change of format.
std::vector<std::string> NestedPaths() {
    std::vector<std::string> paths;
    paths.reserve(100000);
    for (int a = 0; a < 10; ++a) {
        for (int b = 0; b < 100; ++b) {
            for (int f = 0; f < 100; ++f) {
                paths.push_back("root\\folder " + std::to_string(a) + "\\sub " + std::to_string(b) + "\\file " +
                                std::to_string(f) + ".bin");
            }
        }
    }
    return paths;
}

// Puts every file under a single folder, so expanding one row brings in 100 000 rows at once.
std::vector<std::string> FlatPaths() {
    std::vector<std::string> paths;
    paths.reserve(100000);
    for (int f = 0; f < 100000; ++f) {
        paths.push_back("flat\\file " + std::to_string(f) + ".bin");
    }
    return paths;
}

// The content of each file is a pointer to its record, as the app's file items keep.
CollectionPtr Create(const std::vector<std::string>& paths) {
    // The pointers lead into paths, so the caller's vector must outlive the tree and must not be
    // resized meanwhile.
    std::vector<const std::string*> records;
    records.reserve(paths.size());
    for (const std::string& path : paths) {
        records.push_back(&path);
    }
    // The return type is written out because a lambda without it would return std::string by value
    // and copy every path, adding that cost to the timing.
    return HierarchyHelper::CreateHierarchy<Node>(records, [](const std::string* p) -> const std::string& { return *p; });
}

// Owns the engine and the QML window; the other pointers are borrowed from objects inside that
// window and end with it.
struct Window {
    QQmlEngine engine;
    QQuickWindow* window = nullptr;
    Controls::HierarchyControlCore* control = nullptr;
    Views::HierarchyView::HierarchyTreeViewCore* tree = nullptr;
    Views::HierarchyListViewCore* list = nullptr;
    QQuickItem* plain = nullptr;

    Window() {
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        // The order of the forms matters to main: TreeForm is entry 0 and ListForm entry 1, which
        // is what FormList()[0] and navigateTo rely on. The plain ListView sits in the same
        // window, so yardstick C pays for the same frame as the tree does.
        component.setData(R"(
            import QtQuick
            import Orvel.UI.UWP.Hierarchy
            Window {
                width: 800; height: 600
                HierarchyControl {
                    objectName: "control"
                    width: 400; height: 600
                    forms: [
                        TreeForm { itemsControl: treeView; HierarchyTreeView { id: treeView; objectName: "tree"; anchors.fill: parent } },
                        ListForm { acceptor: BaseForm.List; itemsControl: listView
                                   HierarchyListView { id: listView; objectName: "list"; anchors.fill: parent } }
                    ]
                }
                ListView {
                    objectName: "plain"
                    x: 400; width: 400; height: 600
                    delegate: Text { required property string display; text: display; height: 28 }
                }
            })",
                          QUrl(QStringLiteral("file:///bench.qml")));
        // create() hands ownership to the caller. A QML error gives null here, and the process
        // stops with the error text instead of going on without a window.
        window = qobject_cast<QQuickWindow*>(component.create());
        if (window == nullptr) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::exit(1);
        }
        window->show();
        control = window->findChild<Controls::HierarchyControlCore*>("control");
        // The C++ object behind each view is read from the item's "core" property; an item that is
        // not found gives null.
        auto core = [&](const char* name) {
            auto* item = window->findChild<QQuickItem*>(name);
            return item != nullptr ? item->property("core").value<QObject*>() : nullptr;
        };
        tree = qobject_cast<Views::HierarchyView::HierarchyTreeViewCore*>(core("tree"));
        list = qobject_cast<Views::HierarchyListViewCore*>(core("list"));
        plain = window->findChild<QQuickItem*>("plain");
        Settle(window);
    }
    // The destructor body runs before the members are destroyed, so the QML objects go while their
    // engine still exists.
    ~Window() { delete window; }
};

}  // namespace

int main(int argc, char** argv) {
    // Must come before QGuiApplication, which reads the variable when constructed. The final 0
    // keeps a platform already set by the caller.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    // Both vectors live until the end of main because the trees point into their strings.
    const std::vector<std::string> nested = NestedPaths();
    const std::vector<std::string> flat = FlatPaths();
    if (std::getenv("RIVULO_BENCH_CREATE_ONLY") != nullptr) {  // for profiling
        for (int i = 0; i < 20; ++i) {
            CollectionPtr tree = Create(nested);
        }
        return 0;
    }

    // A: the byte-order sort.
    std::vector<std::vector<std::string>> copies(5, nested);
    // Each run sorts its own unsorted copy, made outside the timing; sorting one vector repeatedly
    // would time sorted input after the first run. The number of copies must match the number of
    // runs.
    size_t next = 0;
    const double a = Median(5, [&] { std::sort(copies[next].begin(), copies[next].end()), ++next; });
    copies.clear();
    std::vector<CollectionPtr> kept;  // freed after the timing
    const double create = Median(5, [&] { kept.push_back(Create(nested)); });
    kept.clear();

    // B: a pre-order walk setting every node's state.
    CollectionPtr sample = Create(nested);
    // Counts folders as well as files: 1 + 10 + 1000 + 100 000 = 101 011. The tree attached later
    // is built from the same paths, so this is also the divisor for bytes per node.
    size_t nodes = 0;
    HierarchyHelper::ForBranch(sample, [&](const NodePtr&) { ++nodes; });
    // Alternates the state, Checked on odd runs and Unchecked on even ones, so a run never sets
    // the state the previous one left.
    int flip = 0;
    const double b = Median(5, [&] {
        const ToggleState state = (++flip % 2) ? ToggleState::Checked : ToggleState::Unchecked;
        HierarchyHelper::ForBranch(sample, [&](const NodePtr& node) { node->Toggle()->SetState(state); });
    });
    sample.reset();

    if (std::getenv("RIVULO_BENCH_PHASES") != nullptr) {  // where attaching goes, form by form
        CollectionPtr t = Create(nested);
        Views::HierarchyView::HierarchyTreeViewCore treeView;
        Views::HierarchyListViewCore listView;
        Forms::TreeForm treeForm;
        Forms::ListForm listForm;
        listForm.SetAcceptor(std::make_shared<ListAcceptor>());
        treeForm.SetItemsControl(&treeView);
        listForm.SetItemsControl(&listView);
        // The forms attach to the same tree one after another and stay attached, so each later
        // figure is taken with the earlier forms still following it.
        auto start = Clock::now();
        treeForm.SetHierarchySource(t);
        std::printf("tree form %.1f ms\n", Ms(Clock::now() - start));
        start = Clock::now();
        listForm.SetHierarchySource(t);
        std::printf("list form %.1f ms\n", Ms(Clock::now() - start));
        Forms::ToggleForm plain;
        start = Clock::now();
        plain.SetHierarchySource(t);
        std::printf("following alone %.1f ms\n", Ms(Clock::now() - start));
        Forms::AcceptorForm acceptor;
        acceptor.SetAcceptor(std::make_shared<ListAcceptor>());
        start = Clock::now();
        acceptor.SetHierarchySource(t);
        std::printf("following and deciding %.1f ms\n", Ms(Clock::now() - start));
        std::vector<NodePtr> all = HierarchyHelper::ForBranchWhere(t).ToVector();
        start = Clock::now();
        // Summing and printing the key sizes gives the computed keys a use, so the loop cannot be
        // dropped as dead code.
        size_t keyBytes = 0;
        for (const NodePtr& node : all) {
            keyBytes += Orvel::Utils::Tools::AlphaNumericSortKey(node->Path()).size();
        }
        std::printf("keys alone %.1f ms (%zu bytes)\n", Ms(Clock::now() - start), keyBytes);
        start = Clock::now();
        ListForm::SortByPath(all);
        std::printf("sort by keys %.1f ms\n", Ms(Clock::now() - start));
        return 0;
    }
    Window w;
    if (std::getenv("RIVULO_BENCH_ATTACH_ONLY") != nullptr) {  // for profiling
        for (int i = 0; i < 5; ++i) {
            w.control->SetHierarchySource(Create(nested));
        }
        return 0;
    }
    // Built and attached to both forms (the tree sorted, the list sorted by natural order).
    const size_t heapBefore = HeapInUse();
    // Covers building and attaching but not the first frame, as Settle comes after both readings.
    // Delegates created for that frame are thus left out of the time and of the heap growth.
    const auto attachStart = Clock::now();
    CollectionPtr tree = Create(nested);
    w.control->SetHierarchySource(tree);
    const double attached = Ms(Clock::now() - attachStart);
    const double bytesPerNode = static_cast<double>(HeapInUse() - heapBefore) / static_cast<double>(nodes);
    Settle(w.window);

    // Every folder expanded in the tree.
    for (int row = 0; row < w.tree->Model()->Count(); ++row) {
        const auto* r = w.tree->Model()->RowAt(row);
        if (r->node->HasChildren() && !r->expanded) {
            w.tree->setExpanded(row, true);
        }
    }
    Settle(w.window);
    const NodePtr root = (*tree)[0];
    size_t reported = 0;
    // Adds up over every later toggle, unchecks included, so the printed total is not the size of
    // a single check.
    w.control->ToggleStateChanged.Add([&](auto&, const Controls::ToggleStateChangedEventArgs& e) { reported += e.Items.size(); });
    // UpdateToggles takes the nodes to uncheck in its first list and those to check in its second.
    // The frame is part of the call, so the timed check includes drawing.
    auto checkRoot = [&](ToggleState state) {
        std::vector<NodePtr> items{root};
        auto* form = dynamic_cast<Forms::ToggleForm*>(w.control->FormList()[0]);
        if (state == ToggleState::Checked) {
            form->UpdateToggles({}, items, {});
        } else {
            form->UpdateToggles(items, {}, {});
        }
        Settle(w.window);
    };
    double check = 0;
    {
        // Median is not used here because each run needs an untimed uncheck first; otherwise the
        // later runs would check a root that is already checked.
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            checkRoot(ToggleState::Unchecked);
            const auto start = Clock::now();
            checkRoot(ToggleState::Checked);
            times.push_back(Ms(Clock::now() - start));
        }
        std::sort(times.begin(), times.end());
        check = times[2];
    }
    // Read while the nested folders are still expanded, before the flat source replaces them.
    const size_t rowsListed = static_cast<size_t>(w.tree->Model()->Count());
    const NodePtr oneFile = HierarchyHelper::FindHierarchyNode<Node>(tree, "root\\folder 4\\sub 50\\file 7.bin");
    // Each run unchecks the file, draws, then checks it again, so the next run starts from a
    // checked root as well. The time covers both updates.
    const double uncheckOne = Median(5, [&] {
        std::vector<NodePtr> items{oneFile};
        auto* form = dynamic_cast<Forms::ToggleForm*>(w.control->FormList()[0]);
        form->UpdateToggles(items, {}, {});
        Settle(w.window);
        form->UpdateToggles({}, items, {});
    });
    double selectAll = 0;
    {
        w.control->navigate(QString());  // no-op: names nothing
        // Shows the list form, and the Settle after it keeps the first display out of the timing.
        w.control->navigateTo(1);
        Settle(w.window);
        Controls::ListViewBase* base = w.list->Base();
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            checkRoot(ToggleState::Unchecked);
            const auto start = Clock::now();
            base->SelectAll();
            Settle(w.window);
            times.push_back(Ms(Clock::now() - start));
        }
        std::sort(times.begin(), times.end());
        selectAll = times[2];
        // Goes back to the tree, so that the expand and collapse figures are measured with it on
        // show.
        w.control->navigateTo(0);
    }

    // The flat folder in the real tree, against resetting a plain list of as many names.
    CollectionPtr flatTree = Create(flat);
    w.control->SetHierarchySource(flatTree);
    Settle(w.window);
    QStringList names;
    for (const std::string& path : flat) {
        names << QString::fromStdString(path);
    }
    QStringListModel plainModel;
    w.plain->setProperty("model", QVariant::fromValue<QObject*>(&plainModel));
    // A run fills the list and empties it, with a frame after each, so half of it stands for one
    // reset: 40 ms a run would give C = 20 ms.
    const double c = Median(5, [&] {
        plainModel.setStringList(names);
        Settle(w.window);
        plainModel.setStringList({});
        Settle(w.window);
    }) / 2;
    if (std::getenv("RIVULO_BENCH_EXPAND_ONLY") != nullptr) {  // for profiling
        // Splits the cost of expanding: the first figure stops before the frame, the second
        // includes it. The collapse only restores the start state.
        for (int i = 0; i < 30; ++i) {
            auto start = Clock::now();
            w.tree->setExpanded(0, true);
            const double model = Ms(Clock::now() - start);
            Settle(w.window);
            std::printf("expand: model %.2f ms, with the frame %.2f ms\n", model, Ms(Clock::now() - start));
            w.tree->setExpanded(0, false);
            Settle(w.window);
        }
        return 0;
    }
    double expand = 0;
    double collapse = 0;
    {
        // Row 0 is the flat folder. Expanding and collapsing alternate, so each timed call really
        // changes the rows, and both include a frame as C does.
        std::vector<double> e;
        std::vector<double> k;
        for (int i = 0; i < 5; ++i) {
            auto start = Clock::now();
            w.tree->setExpanded(0, true);
            Settle(w.window);
            e.push_back(Ms(Clock::now() - start));
            start = Clock::now();
            w.tree->setExpanded(0, false);
            Settle(w.window);
            k.push_back(Ms(Clock::now() - start));
        }
        std::sort(e.begin(), e.end());
        std::sort(k.begin(), k.end());
        expand = e[2];
        collapse = k[2];
    }

    std::printf("nodes %zu (files 100000), rows listed with every folder expanded %zu\n", nodes, rowsListed);
    std::printf("A  sort of the paths            %8.2f ms\n", a);
    std::printf("B  walk setting every state     %8.2f ms\n", b);
    std::printf("C  QStringListModel reset       %8.2f ms\n", c);
    std::printf("CreateHierarchy                 %8.2f ms  %5.2f A (aim <= 5)\n", create, create / a);
    std::printf("  with TreeForm and ListForm    %8.2f ms  %5.2f A (aim <= 10), %.0f bytes a node (aim <= 768)\n",
                attached, attached / a, bytesPerNode);
    std::printf("expand the flat folder          %8.2f ms  %5.2f C (aim <= 5)\n", expand, expand / c);
    std::printf("collapse it                     %8.2f ms  %5.2f C (aim <= 5)\n", collapse, collapse / c);
    std::printf("check the root                  %8.2f ms  %5.2f B (aim <= 20), %zu nodes reported in all\n", check,
                check / b, reported);
    std::printf("uncheck one file and back       %8.2f ms  %5.4f of the check (aim <= 0.01 each way)\n", uncheckOne,
                uncheckOne / check);
    std::printf("select all in the list          %8.2f ms  %5.2f of the check (aim <= 2)\n", selectAll, selectAll / check);
    // The aims are only printed beside the ratios; missing one does not change the exit code.
    return 0;
}
