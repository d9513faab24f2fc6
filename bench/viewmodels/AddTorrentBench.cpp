// The add page over a torrent of 100 000 files (10 x 100 folders of 100 files), offscreen:
//   - the page's refill of its list and tree (UpdateData's file step: filter, natural order, the
//     file items of their kinds, the folder tree), against the torrent details' own build of the
//     same list and tree (TorrentInfoViewModel::BuildFileList) measured in the same run (aim: <= 1.2x);
//   - CalcSize with every file ticked, which the page runs after each tick (aim: within 10 ms).
// Medians of several runs; a temporary RIVULO_HOME.

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/Model/SettingsManager.h"
#include "app/ViewModels/AddTorrentViewModel.h"
#include "app/ViewModels/TorrentInfoViewModel.h"
#include "engine/metainfo/Torrent.h"
#include "lib/utils/bindable/QtDispatcher.h"
#include "platform/core/Executor.h"
#include "platform/storage/TransactedFile.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Rivulo::ViewModels::AddTorrentViewModel;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Time(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return Millis(Clock::now() - start);
}

std::string Text(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

// A metainfo of `folders` x 100 folders of 100 files of 1000 bytes (piece hashes left zero).
std::string Metainfo(int folders) {
    std::string files = "l";
    int64_t total = 0;
    for (int a = 0; a < folders; ++a) {
        for (int b = 0; b < 100; ++b) {
            for (int c = 0; c < 100; ++c) {
                files += "d6:lengthi1000e4:pathl" + Text("season " + std::to_string(a)) + Text("disc " + std::to_string(b)) +
                         Text("episode " + std::to_string(c) + (c % 2 == 0 ? ".mkv" : ".txt")) + "ee";
                total += 1000;
            }
        }
    }
    files += "e";
    const int64_t pieceLength = 1 << 20;
    const int64_t pieces = (total + pieceLength - 1) / pieceLength;
    return "d4:infod5:files" + files + "4:name5:bench12:piece lengthi" + std::to_string(pieceLength) + "e6:pieces" +
           std::to_string(pieces * 20) + ":" + std::string(static_cast<size_t>(pieces * 20), '\0') + "ee";
}

// The torrent details' build of the same list and tree (vm-info's list-and-tree figure).
size_t DetailsBuild(const Zelvano::Common::Torrent& torrent, QThread* ui) {
    auto [list, tree] = Rivulo::ViewModels::TorrentInfoViewModel::BuildFileList(torrent.Files(), nullptr, ui, {});
    return tree->Count() + list->size();
}

}  // namespace

int main(int argc, char** argv) {
    const int folders = argc > 1 ? std::atoi(argv[1]) : 10;
    constexpr int runs = 7;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path home = fs::temp_directory_path() / ("rivulo-addtorrent-bench-" + std::to_string(::getpid()));
    fs::create_directories(home / "downloads");
    ::setenv("RIVULO_HOME", home.c_str(), 1);
    const fs::path file = home / "bench.torrent";
    Rivulo::Platform::WriteFileTransacted(file, Metainfo(folders));

    int qtArgc = 1;
    char name[] = "rivulo_addtorrent_bench";
    char* qtArgv[] = {name, nullptr};
    QGuiApplication app(qtArgc, qtArgv);
    auto dispatcher = std::make_shared<Orvel::UI::QtDispatcher>();
    int status = 0;
    {
        Rivulo::Platform::ExecutorScope scope(*dispatcher);
        Rivulo::Model::SettingsManager settings;
        settings.SetDownloadFolder(home / "downloads");
        auto services = std::make_shared<Rivulo::ViewModels::ViewModelServices>();
        services->Settings = &settings;
        services->Dispatcher = dispatcher;
        AddTorrentViewModel page(nullptr, services);
        page.OnNavigatedTo(QVariant::fromValue(file), false);
        while (!page.LoadTask()->IsCompleted()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        const size_t count = page.Files() != nullptr ? page.Files()->size() : 0;
        if (count != static_cast<size_t>(folders) * 10000) {
            std::fprintf(stderr, "%zu files shown\n", count);
            return 1;
        }
        std::ifstream in(file, std::ios::binary);
        auto torrent = Zelvano::Common::Torrent::Load(in);

        std::vector<double> refill, details, calc;
        for (int run = 0; run < runs; ++run) {
            size_t built = 0;
            details.push_back(Time([&] { built = DetailsBuild(*torrent, page.thread()); }));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Two filters of blanks only: each trims to none, so each refills every file.
            refill.push_back(Time([&] { page.FilterView(QString(run % 2 == 0 ? 1 : 2, QLatin1Char(' '))); }));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (built == 0 || page.Files()->size() != count) {
                status = 1;
            }
        }
        page.selectAll();
        for (int run = 0; run < runs * 3; ++run) {
            calc.push_back(Time([&] { page.CalcSize(); }));
        }
        const double r = Median(refill);
        const double d = Median(details);
        std::printf("add page, %zu files: list and tree %.1f ms, details' build %.1f ms: %.2fx (aim <= 1.2x)\n", count, r, d,
                    r / d);
        std::printf("CalcSize, all %zu ticked: %.2f ms (aim <= 10 ms)\n", page.SelectedCount(), Median(calc));
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return status;
}
