// rivulo_views_info_bench: one torrent of 100 000 files ("dir<k>/file<i>.bin", folders of 100)
// in the real frame, model and engine on loopback, 1280 × 800 offscreen, software renderer. The
// yardstick is the add page's first frame for that torrent: from the request to open the
// .torrent file until the first frame drawn with the page shown and its file tree filled. The
// measure is the same for the torrent's info page once it is in the list: from the list's request
// (the row's click) until the first frame with its file tree filled. Medians of 5 runs after a
// warm one, each page left again between runs. Aim: the info page ≤ 1.5× the add page.
// Both pages show the files as the tree (the stored files view mode 2), or in another mode given.

#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/ViewModels/AddTorrentViewModel.h"
#include "app/ViewModels/MainViewModel.h"
#include "bench/views/FrameBench.h"
#include "bench/views/BenchTorrent.h"
#include "tests/swarm/support/TorrentFixture.h"

namespace {

using namespace RivuloViewsBench;
using Rivulo::ViewModels::MainViewModel;

QObject* ViewModelOf(QQuickItem* page) { return page ? page->property("viewModel").value<QObject*>() : nullptr; }

// The files view of the mode: the tree, or the flat list of the other modes.
QString FilesView(int mode) { return mode == 2 ? QStringLiteral("FilesTreeItemView") : QStringLiteral("FilesGridView"); }

// The page shown is `name` and its files view has rows.
bool Shows(Session& session, const QString& name, int mode) {
    if (session.Pages()->CurrentPageName() != name) {
        return false;
    }
    QQuickItem* view = FindItem(session.Page(), FilesView(mode));
    return view != nullptr && view->property("count").toInt() > 0;
}

double Measure(Session& session, int runs, int mode, const std::function<void()>& open, const QString& page,
               const std::function<void()>& leave) {
    std::vector<double> times;
    for (int run = 0; run <= runs; ++run) {
        const double ms = UntilNextFrame(session.Window(), open, [&] { return Shows(session, page, mode); });
        if (run > 0) {
            times.push_back(ms);
        }
        leave();
        if (!PumpUntil([&] { return session.Pages()->CurrentPageName() == QStringLiteral("MainPage"); }, std::chrono::seconds(30))) {
            std::fprintf(stderr, "the list did not come back\n");
            std::exit(1);
        }
        UntilNextFrame(session.Window(), [] {});
    }
    return Median(times);
}

}  // namespace

// rivulo_views_info_bench [files] [runs] [files view mode: 0 table, 1 medium, 2 tree (default), 3 large]
int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const int mode = argc > 3 ? std::atoi(argv[3]) : 2;
    const fs::path home = Prepare("rivulo-views-info-bench");

    const fs::path file = WriteBenchTorrent(home, "many", Rivulo::Swarm::ManyFiles(files, 16));

    Session session(home, [mode](Rivulo::Model::SettingsManager& settings) {
        settings.SetFilesViewMode(mode);  // the same on both pages
        settings.SetGlobalMaxDownloadSpeed(1);  // nothing is fetched meanwhile
    });
    auto* list = qobject_cast<MainViewModel*>(ViewModelOf(session.Page()));
    if (list == nullptr || !PumpUntil([&] { return list->NavigationTask().IsCompleted(); }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "the list page did not start\n");
        return 1;
    }
    UntilNextFrame(session.Window(), [] {});

    const double add = Measure(session, runs, mode, [&] { session.Frame().Navigate(std::vector<fs::path>{file}); },
                               QStringLiteral("AddTorrentPage"),
                               [&] { QMetaObject::invokeMethod(session.Page(), "onBackButton"); });
    std::printf("%d files, files view mode %d\n", files, mode);
    std::printf("%-32s %8.2f ms  (the yardstick)\n", "add page, first frame", add);

    // Added once, for the info page.
    session.Frame().Navigate(std::vector<fs::path>{file});
    if (!PumpUntil([&] { return Shows(session, QStringLiteral("AddTorrentPage"), mode); }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "the add page did not show\n");
        return 1;
    }
    auto* adding = qobject_cast<Rivulo::ViewModels::AddTorrentViewModel*>(ViewModelOf(session.Page()));
    adding->startTorrent();
    // The add page goes to the list (a page of its own, maybe a new one).
    const auto shown = [&] { return qobject_cast<MainViewModel*>(ViewModelOf(session.Page())); };
    if (!PumpUntil([&] { return shown() != nullptr && shown()->Torrents()->Count() == 1; }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "the torrent was not added\n");
        return 1;
    }
    UntilNextFrame(session.Window(), [] {});
    const double info = Measure(
        session, runs, mode,
        [&] {
            QMetaObject::invokeMethod(session.Page(), "openDetails", Q_ARG(QVariant, QVariant::fromValue(shown()->Torrents()->get(0))));
        },
        QStringLiteral("TorrentInfoPage"), [&] { session.Pages()->GoBack(); });
    Report("info page, first frame", info, add, 1.5);
    return 0;
}
