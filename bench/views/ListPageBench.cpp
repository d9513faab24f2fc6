// rivulo_views_list_bench: the real list page (MainFrame.qml, MainPage.qml over MainViewModel and
// a real TorrentsManager of 10 000 loaded entries, all shown, table layout) in a 1280 × 800
// offscreen window drawn by the software renderer. Each measure is the time from the step's start
// until the frame after it has been drawn; medians of 15 runs after a warm one. The yardstick of
// the same run is one tick of the once-a-second refresh in which a single torrent changed.
// Aims: a tick in which every torrent changed ≤ 2× the yardstick; a sort change and one letter
// typed into the filter ≤ 3×. Also shown: a filter switch and a page of scrolling.

#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/Model/TorrentsManager.h"
#include "app/ViewModels/MainViewModel.h"
#include "bench/support/TorrentList.h"
#include "bench/views/FrameBench.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/TransactedFile.h"

namespace {

using namespace RivuloViewsBench;
using Rivulo::ViewModels::MainViewModel;

double Measure(QQuickWindow* window, int runs, const std::function<void()>& before, const std::function<void()>& step) {
    std::vector<double> times;
    for (int run = 0; run <= runs; ++run) {
        before();
        UntilNextFrame(window, [] {});  // what `before` changed is drawn first
        const double ms = UntilNextFrame(window, step);
        if (run > 0) {
            times.push_back(ms);
        }
    }
    return Median(times);
}

}  // namespace

// rivulo_views_list_bench [entries] [only: one measure's name, "letter" ..., run 60 times, for perf]
int main(int argc, char** argv) {
    const int torrents = argc > 1 ? std::atoi(argv[1]) : 10000;
    const std::string only = argc > 2 ? argv[2] : "";
    const int runs = only.empty() ? 15 : 60;
    const fs::path home = Prepare("rivulo-views-list-bench");
    const fs::path data = home / "data";
    const RivuloBench::TorrentList list = RivuloBench::MakeTorrentList(torrents, data);
    Rivulo::Platform::WriteFileTransacted(Rivulo::Platform::LocalFolder() / Rivulo::Model::TorrentsManager::TorrentsFileName,
                                          std::string_view(list.text));
    {
        Session session(home, [](Rivulo::Model::SettingsManager& settings) {
            settings.SetTorrentFilter(0);
            settings.SetSortingMode(0);
            settings.SetViewMode(0);  // the table: the most rows on screen
        });
        QQuickWindow* window = session.Window();
        QQuickItem* page = session.Page();
        auto* vm = qobject_cast<MainViewModel*>(page->property("viewModel").value<QObject*>());
        const auto deadline = Clock::now() + std::chrono::minutes(3);
        while ((vm->Torrents()->Count() != torrents || !vm->NavigationTask().IsCompleted()) && Clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        if (vm->Torrents()->Count() != torrents) {
            std::fprintf(stderr, "%d of %d entries shown\n", vm->Torrents()->Count(), torrents);
            return 1;
        }
        QQuickItem* grid = FindItem(page, QStringLiteral("ItemGridView"));
        UntilNextFrame(window, [] {});
        std::printf("%d entries loaded and shown, %d rows on screen\n", torrents,
                    grid ? static_cast<int>(grid->property("height").toDouble() / 44) : -1);

        auto& rows = vm->OrderedTorrents();
        const auto wanted = [&](const char* measure) { return only.empty() || only == measure; };
        const double one = Measure(window, only.empty() ? runs : 1, [&] { rows.front()->ForgetValues(); }, [&] { vm->Refresh(); });
        std::printf("%-32s %8.2f ms  (the yardstick)\n", "tick, one torrent changed", one);
        if (wanted("all")) Report("tick, every torrent changed", Measure(window, runs, [&] {
                   for (auto* item : vm->OrderedTorrents()) {
                       item->ForgetValues();
                   }
               }, [&] { vm->Refresh(); }), one, 2);
        bool ascending = vm->Ascending();
        if (wanted("sort")) Report("sort change (direction)", Measure(window, runs, [] {}, [&] {
                   ascending = !ascending;
                   vm->SetAscending(ascending);
               }), one, 3);
        int letter = 0;
        if (wanted("letter")) Report("one filter letter", Measure(window, runs, [&] { vm->Filters()->FilterView(QString()); }, [&] {
                   vm->Filters()->FilterView(QString(QChar('1' + (letter++ % 9))));
               }), one, 3);
        vm->Filters()->FilterView(QString());
        int filter = 0;
        if (wanted("switch")) Report("filter switch", Measure(window, runs, [] {}, [&] { vm->Filters()->SetSelectedFilter((filter++ % 2) == 0 ? 3 : 0); }), one, 0);
        vm->Filters()->SetSelectedFilter(0);
        if (wanted("scroll")) Report("a page of scrolling", Measure(window, runs, [] {}, [&] {
                   grid->setProperty("contentY", grid->property("contentY").toDouble() + grid->height());
               }), one, 0);
    }
    return 0;
}
