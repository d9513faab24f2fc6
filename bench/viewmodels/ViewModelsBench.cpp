// The torrent list's view model over a real TorrentsManager of 10 000 loaded entries, all shown;
// medians of several runs, each against a yardstick measured in the same run:
//  - one refresh (the once-a-second step on the UI thread), nothing changed and all changed,
//    against the same engine reads into an array (aims: unchanged <= 8x and within 16 ms, changed
//    within 50 ms);
//  - a sort by name, reversed, by status, against std::stable_sort of the key snapshots plus the
//    replace pass (aims: <= 2x, within 50 ms);
//  - a text and a status filter, against TorrentsManager::FilterTorrents with the predicate
//    (aims: <= 5x, within 100 ms).
// Runs offscreen in a temporary RIVULO_HOME; the data files are sparse.

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentsManager.h"
#include "app/ViewModels/MainViewModel.h"
#include "app/ViewModels/rules/SortRules.h"
#include "bench/support/ModelEngine.h"
#include "bench/support/TorrentList.h"
#include "engine/core/ConnectionMonitor.h"
#include "lib/utils/bindable/QtDispatcher.h"
#include "platform/core/MainThread.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/TransactedFile.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Rivulo::ViewModels::MainViewModel;
using Rivulo::ViewModels::TorrentItem;

// Builds a real manager from a generated list, shows it through MainViewModel, and times
// refreshes, sorts and filters on the main thread. Each case goes through Measure, which prepares
// the state untimed, times the view model, then times a plainer version of the same work; Report
// prints the two medians and their ratio. The cases share one view model, so each restores the
// order or filter it starts from. The manager must be loaded before the view model navigates, and
// must outlive it.
double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; 15 values
// give index 7, the middle one, and an even count gives the upper of the two middle values.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Time(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return Millis(Clock::now() - start);
}

// Two medians in milliseconds, each picked on its own, so they need not come from the same run.
struct Result {
    double measured;
    double yardstick;
};

// Median of the runs after a warm one, each run timing the work and its yardstick.
Result Measure(int runs, const std::function<void()>& before, const std::function<void()>& work,
               const std::function<void()>& yardstick) {
    std::vector<double> measured, yard;
    // The bound is inclusive: 15 runs make 16 passes, and pass 0 is timed but dropped.
    for (int run = 0; run <= runs; ++run) {
        // Outside both timers, so a case can undo the previous pass here at no cost to its figure.
        // The yardstick comes last and sees the state the work has left, which the filter cases
        // depend on.
        before();
        const double m = Time(work);
        const double y = Time(yardstick);
        if (run > 0) {
            measured.push_back(m);
            yard.push_back(y);
        }
    }
    return {Median(measured), Median(yard)};
}

void Report(const char* what, Result r, double ratioAim, double msAim) {
    // 6 ms against 2 ms gives 3.00x. Both aims must hold, or the line ends in MISSED; that mark is
    // text only and leaves the exit code at 0.
    const double ratio = r.measured / r.yardstick;
    std::printf("%-34s %7.2f ms  yardstick %7.2f ms  ratio %5.2fx  (aims <= %.0fx, <= %.0f ms)%s\n", what, r.measured,
                r.yardstick, ratio, ratioAim, msAim, ratio <= ratioAim && r.measured <= msAim ? "" : "  MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    const int torrents = argc > 1 ? std::atoi(argv[1]) : 10000;
    constexpr int runs = 15;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The process id keeps runs going on at the same time in separate folders.
    const fs::path home = fs::temp_directory_path() / ("rivulo-viewmodels-bench-" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("RIVULO_HOME", home.c_str(), 1);
    const fs::path data = home / "data";
    fs::create_directories(data);
    const RivuloBench::TorrentList list = RivuloBench::MakeTorrentList(torrents, data);

    Rivulo::Model::SettingsManager settings;
    RivuloBench::QuietSettings(settings);
    settings.SetDownloadFolder(data);
    // Filter 0 has to let every entry through, as the count of shown rows is checked against the
    // full list below.
    settings.SetTorrentFilter(0);
    settings.SetSortingMode(0);
    auto manager = RivuloBench::MakeManager(settings);
    manager->EnsureEngineStartedAsync().Get();  // an empty list, then the generated one
    Rivulo::Platform::WriteFileTransacted(Rivulo::Platform::LocalFolder() / Rivulo::Model::TorrentsManager::TorrentsFileName,
                                          std::string_view(list.text));
    manager->LoadTorrentsAsync().Get();
    // A short list would make every later figure look better than it is, so the bench stops here.
    if (manager->TorrentsCount() != torrents) {
        std::fprintf(stderr, "only %d of %d entries loaded\n", manager->TorrentsCount(), torrents);
        return 1;
    }

    // QGuiApplication keeps a reference to the count and the pointer to the arguments, so these
    // locals must live as long as it does. Qt gets only a name, not the bench's own argument.
    int qtArgc = 1;
    char name[] = "rivulo_viewmodels_bench";
    char* qtArgv[] = {name, nullptr};
    QGuiApplication app(qtArgc, qtArgv);
    auto dispatcher = std::make_shared<Orvel::UI::QtDispatcher>();
    {
        Rivulo::Platform::ExecutorScope scope(*dispatcher);
        auto services = std::make_shared<Rivulo::ViewModels::ViewModelServices>();
        services->Settings = &settings;
        // A raw pointer, like the settings above: the enclosing block ends, and the view model
        // with it, before the manager is reset.
        services->Torrents = manager.get();
        services->Dispatcher = dispatcher;
        MainViewModel vm(nullptr, services);
        vm.OnNavigatedTo(QVariant(), true);
        // The main thread goes on handling events while it waits, so that work posted to it can
        // run.
        while (!vm.NavigationTask().IsCompleted()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        if (vm.Torrents()->Count() != torrents) {
            std::fprintf(stderr, "%d of %d entries shown\n", vm.Torrents()->Count(), torrents);
            return 1;
        }
        std::printf("%d entries loaded and shown\n", torrents);

        // ---- refresh: the yardstick reads what Update reads, into an array
        std::vector<Rivulo::ViewModels::Rules::ItemValues> values(static_cast<size_t>(torrents));
        auto reads = [&] {
            size_t i = 0;
            for (TorrentItem* item : vm.OrderedTorrents()) {
                const auto& m = item->Data()->Manager();
                auto& v = values[i++];
                v.Progress = m->Progress();
                v.State = m->State();
                v.Seeds = m->Seeds();
                v.Leeches = m->Leeches();
                const auto& monitor = m->Monitor();
                v.DownloadSpeed = static_cast<int32_t>(monitor.DownloadSpeed());
                v.UploadSpeed = static_cast<int32_t>(monitor.UploadSpeed());
                v.DataBytesDownloaded = monitor.DataBytesDownloaded();
                v.DataBytesUploaded = monitor.DataBytesUploaded();
            }
        };
        // Needs no preparation; the dropped first pass can take up any difference left from
        // loading.
        Report("refresh, nothing changed", Measure(runs, [] {}, [&] { vm.Refresh(); }, reads), 8, 16);
        Report("refresh, all changed",
               Measure(
                   runs,
                   [&] {
                       // Makes each row forget its values before every pass, so that the refresh
                       // finds all of them changed. The ratio aim of 1e9 below in effect switches
                       // that test off and leaves the 50 ms limit.
                       for (TorrentItem* item : vm.OrderedTorrents()) {
                           item->ForgetValues();
                       }
                   },
                   [&] { vm.Refresh(); }, reads),
               1e9, 50);

        // ---- sorts: the yardstick sorts ready key snapshots and makes the replace pass
        auto sortYardstick = [&](Rivulo::ViewModels::Rules::SortKind kind, bool ascending) {
            std::vector<Rivulo::ViewModels::Rules::SortKey> keys;
            // A copy, so the view model's own sorting cannot disturb the order the yardstick
            // starts from.
            std::vector<TorrentItem*> rows = vm.OrderedTorrents();
            keys.reserve(rows.size());
            for (TorrentItem* item : rows) {
                // Keys and rows run in parallel: keys[i] belongs to rows[i], and the index sort
                // below depends on it.
                keys.push_back(item->MakeSortKey(kind));
            }
            // Good for one call: the swap at its end reorders the rows but not the keys. The
            // preparation step therefore makes a new one for every pass.
            return [keys = std::move(keys), rows = std::move(rows), kind, ascending]() mutable {
                const Rivulo::ViewModels::Rules::Comparer comparer(kind, ascending);
                std::vector<size_t> order(keys.size());
                std::iota(order.begin(), order.end(), size_t{0});
                // Sorts indices and leaves the keys in place: names c, a, b give the order 1, 2,
                // 0. Being stable, it keeps rows with equal keys, such as the same status, in
                // their earlier order.
                std::stable_sort(order.begin(), order.end(),
                                 [&](size_t a, size_t b) { return comparer.Less(keys[a], keys[b]); });
                std::vector<TorrentItem*> sorted(rows.size());
                for (size_t i = 0; i < order.size(); ++i) {
                    sorted[i] = rows[order[i]];
                }
                size_t replaced = 0;
                for (size_t i = 0; i < sorted.size(); ++i) {
                    // Counts the positions whose row changes; c, a, b turned into a, b, c counts
                    // 3.
                    replaced += sorted[i] != rows[i] ? 1 : 0;
                }
                rows.swap(sorted);
                // The count cannot exceed the number of rows, so this never prints; it uses the
                // result, which keeps the compiler from dropping the pass.
                if (replaced == SIZE_MAX) {
                    std::puts("");
                }
            };
        };
        // The type is both the value given to SetSelectedSortingType and the index into
        // SortingTypes(); kind must name the same sort for the yardstick.
        struct SortCase {
            const char* what;
            int type;
            bool ascending;
            Rivulo::ViewModels::Rules::SortKind kind;
        } sorts[] = {{"sort by name", 1, true, Rivulo::ViewModels::Rules::SortKind::Name},
                     {"sort by name, reversed", 1, false, Rivulo::ViewModels::Rules::SortKind::Name},
                     {"sort by status", 3, true, Rivulo::ViewModels::Rules::SortKind::Status}};
        for (const SortCase& c : sorts) {
            // Shared by two of the lambdas: the preparation fills it and the last one calls it.
            std::function<void()> yardstick;
            Report(c.what,
                   Measure(
                       runs,
                       [&] {
                           // From the queue order each time, so that every run moves the rows.
                           vm.SetAscending(true);
                           vm.SetSelectedSortingType(0);
                           // For the reversed case the ascending sort is done here, untimed, so
                           // that only the change of direction is measured.
                           if (!c.ascending) {
                               vm.SetSelectedSortingType(c.type);
                           }
                           // Taken after the rows are back in their starting order, so both sides
                           // sort from the same arrangement. Making the keys is not part of the
                           // yardstick's time.
                           yardstick = sortYardstick(c.kind, c.ascending);
                       },
                       [&] {
                           // The menu entry's own step (storing the choice is the option's cost).
                           if (c.ascending) {
                               vm.SortingTypes()[static_cast<size_t>(c.type)]->invoke();
                           } else {
                               vm.SetAscending(false);
                           }
                       },
                       [&] { yardstick(); }),
                   2, 50);
        }
        // The last sort leaves its order behind; this puts back the starting one for the filters.
        vm.SetAscending(true);
        vm.SetSelectedSortingType(0);

        // ---- filters: the yardstick is the model's own filtering with the same predicate
        auto filters = vm.Filters();
        auto predicateYardstick = [&] {
            // Runs after the timed filter step, so the predicate tests against the text or status
            // just set.
            auto found = manager->FilterTorrents([&](const Rivulo::Model::TorrentData& d) {
                return filters->IsAcceptable(const_cast<Rivulo::Model::TorrentData&>(d));
            });
            if (found.size() == SIZE_MAX) {
                std::puts("");
            }
        };
        // Clearing the text before each pass makes the timed step go from all rows to the matching
        // ones, not from a filter to itself.
        Report("text filter \"file12\"",
               Measure(
                   runs, [&] { filters->FilterView(QString()); }, [&] { filters->FilterView(QStringLiteral("file12")); },
                   predicateYardstick),
               5, 100);
        // The text must be gone, or the status filter would be measured on top of it.
        filters->FilterView(QString());
        Report("status filter \"ShowInactive\"",
               Measure(
                   runs, [&] { filters->SetSelectedFilter(0); }, [&] { filters->SetSelectedFilter(5); },
                   predicateYardstick),
               5, 100);
        filters->SetSelectedFilter(0);
        vm.OnNavigatedFrom();
    }
    // Destroyed before the folder is removed, so that it is no longer using files there. The
    // removal reports through an error code and does not throw.
    manager.reset();
    std::error_code error;
    fs::remove_all(home, error);
    return 0;
}
