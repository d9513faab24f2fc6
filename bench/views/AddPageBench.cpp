// rivulo_views_add_bench: the add page over one torrent of 100 000 files in two folders of
// 50 000 ("half0/file<i>.bin", "half1/…"), in the real frame, model and engine on loopback,
// 1280 × 800 offscreen, software renderer, the files shown as the tree. The yardstick is the page's
// first frame: from the request to open the .torrent file until the first frame drawn with the
// page shown and its tree filled. The measures: one folder unchecked by its row's check box (the
// tree's toggle), then checked again, each until the next frame, the selection checked after each.
// Medians of 5 runs after a warm one. No aim: the figures are for comparing builds.

#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ViewModels/AddTorrentViewModel.h"
#include "app/ViewModels/MainViewModel.h"
#include "bench/views/FrameBench.h"
#include "bench/views/BenchTorrent.h"
#include "tests/swarm/support/TorrentFixture.h"

namespace {

using namespace RivuloViewsBench;
using Rivulo::ViewModels::AddTorrentViewModel;

QObject* ViewModelOf(QQuickItem* page) { return page ? page->property("viewModel").value<QObject*>() : nullptr; }

QQuickItem* Tree(Session& session) { return FindItem(session.Page(), QStringLiteral("FilesTreeItemView")); }

bool Shows(Session& session) {
    if (session.Pages()->CurrentPageName() != QStringLiteral("AddTorrentPage")) {
        return false;
    }
    QQuickItem* tree = Tree(session);
    return tree != nullptr && tree->property("count").toInt() > 0;
}

void BackToList(Session& session) {
    QMetaObject::invokeMethod(session.Page(), "onBackButton");
    if (!PumpUntil([&] { return session.Pages()->CurrentPageName() == QStringLiteral("MainPage"); }, std::chrono::seconds(30))) {
        std::fprintf(stderr, "the list did not come back\n");
        std::exit(1);
    }
    UntilNextFrame(session.Window(), [] {});
}

// The folder's row (the first one) takes the state as its check box gives it: 0 unchecked, 2 checked.
double Toggle(Session& session, int state, size_t expected) {
    QObject* core = Tree(session)->property("core").value<QObject*>();
    const double ms = UntilNextFrame(session.Window(), [&] { QMetaObject::invokeMethod(core, "toggle", Q_ARG(int, 0), Q_ARG(int, state)); });
    auto* vm = qobject_cast<AddTorrentViewModel*>(ViewModelOf(session.Page()));
    if (vm == nullptr || vm->SelectedCount() != expected) {
        std::fprintf(stderr, "after the toggle to %d: %zu files selected, %zu expected\n", state,
                     vm != nullptr ? vm->SelectedCount() : size_t{0}, expected);
        std::exit(1);
    }
    return ms;
}

}  // namespace

// rivulo_views_add_bench [files] [runs]
int main(int argc, char** argv) {
    const int files = argc > 1 ? std::max(2, std::atoi(argv[1])) : 100000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const fs::path home = Prepare("rivulo-views-add-bench");

    std::vector<Rivulo::Swarm::FileSpec> halves;
    for (int i = 0; i < files; ++i) {
        halves.push_back({"half" + std::to_string(i * 2 / files) + "/file" + std::to_string(i) + ".bin", 16});
    }
    const fs::path file = WriteBenchTorrent(home, "halves", std::move(halves));

    Session session(home, [](Rivulo::Model::SettingsManager& settings) {
        settings.SetFilesViewMode(2);
        settings.SetGlobalMaxDownloadSpeed(1);
    });
    auto* list = qobject_cast<Rivulo::ViewModels::MainViewModel*>(ViewModelOf(session.Page()));
    if (list == nullptr || !PumpUntil([&] { return list->NavigationTask().IsCompleted(); }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "the list page did not start\n");
        return 1;
    }
    UntilNextFrame(session.Window(), [] {});

    const size_t all = static_cast<size_t>(files);
    const size_t half = static_cast<size_t>(files - files / 2);  // what stays when "half0" goes
    std::vector<double> opened;
    std::vector<double> unchecked;
    std::vector<double> checked;
    for (int run = 0; run <= runs; ++run) {
        const double open = UntilNextFrame(session.Window(), [&] { session.Frame().Navigate(std::vector<fs::path>{file}); },
                                           [&] { return Shows(session); });
        // Everything is ticked once the tree shows.
        if (!PumpUntil([&] {
                auto* vm = qobject_cast<AddTorrentViewModel*>(ViewModelOf(session.Page()));
                return vm != nullptr && vm->SelectedCount() == all;
            }, std::chrono::seconds(30))) {
            std::fprintf(stderr, "the page did not select every file\n");
            return 1;
        }
        const double off = Toggle(session, 0, half);
        const double on = Toggle(session, 2, all);
        if (run > 0) {
            opened.push_back(open);
            unchecked.push_back(off);
            checked.push_back(on);
        }
        BackToList(session);
    }
    const double yardstick = Median(opened);
    std::printf("%d files in two folders, tree\n", files);
    std::printf("%-32s %8.2f ms  (the yardstick)\n", "add page, first frame", yardstick);
    Report("a folder unchecked", Median(unchecked), yardstick, 0);
    Report("the folder checked again", Median(checked), yardstick, 0);
    return 0;
}
