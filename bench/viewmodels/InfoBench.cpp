// The torrent details' heavy steps, medians of several runs, each against a yardstick measured in
// the same run:
//  - the piece map of 100 000 pieces, in order (60 % present), alternating (50 000 runs) and half
//    at random, against the copy of the bit field that GetBitfield() makes (aim for in order:
//    <= 1.5x) and against a per-bit scan making the same runs (aim for alternating: <= 1.2x); each
//    within 5 ms;
//  - the file tree of 100 000 files (1 000 folders of 100, and all at the top): ConvertToHierarchy
//    against the UI library's CreateHierarchy of the same paths (aim <= 1.2x; flat <= 1.5x nested),
//    then ConvertTreeToFileItemsWithoutNull over all against a plain pre-order walk (aim <= 3x);
//    each within 1 s; the whole list build (natural sort, 100 000 items, the tree) within 2 s.
// Runs offscreen; nothing touches the disk.

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/ViewModels/Items/FileItem.h"
#include "app/ViewModels/Items/HierarchyConverter.h"
#include "app/ViewModels/TorrentInfoViewModel.h"
#include "app/ViewModels/rules/PieceMapRules.h"
#include "bench/support/Timing.h"
#include "engine/metainfo/TorrentFile.h"
#include "lib/ui/hierarchy/core/HierarchyHelper.h"

namespace {

using Rivulo::ViewModels::FileItem;
using Rivulo::ViewModels::HierarchyConverter;
using Rivulo::Views::Controls::Data::Chunk;
using Zelvano::Common::BitField;
namespace Tree = Orvel::UI::UWP::Hierarchy;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Time(const std::function<void()>& work) {
    const auto start = RivuloBench::Clock::now();
    work();
    return RivuloBench::Millis(RivuloBench::Clock::now() - start);
}

struct Result {
    double measured;
    double yardstick;
};

// Median of the runs after a warm one, the work and its yardstick timed in turn.
Result Measure(int runs, const std::function<void()>& work, const std::function<void()>& yardstick) {
    std::vector<double> measured, yard;
    for (int run = 0; run <= runs; ++run) {
        const double m = Time(work);
        const double y = Time(yardstick);
        if (run > 0) {
            measured.push_back(m);
            yard.push_back(y);
        }
    }
    return {Median(measured), Median(yard)};
}

bool missed = false;

void Report(const char* what, Result r, double ratioAim, double msAim) {
    const double ratio = r.measured / r.yardstick;
    const bool met = (ratioAim <= 0 || ratio <= ratioAim) && r.measured <= msAim;
    missed = missed || !met;
    if (ratioAim > 0) {
        std::printf("%-44s %9.4f ms  yardstick %9.4f ms  ratio %5.2fx  (aims <= %.1fx, <= %.0f ms)%s\n", what, r.measured,
                    r.yardstick, ratio, ratioAim, msAim, met ? "" : "  MISSED");
    } else {
        std::printf("%-44s %9.4f ms  yardstick %9.4f ms  ratio %5.2fx  (aim <= %.0f ms)%s\n", what, r.measured, r.yardstick,
                    ratio, msAim, met ? "" : "  MISSED");
    }
}

// The runs as a scan testing every bit makes them.
std::vector<Chunk> PerBitChunks(const BitField& bits) {
    std::vector<Chunk> chunks;
    const int n = bits.Length();
    int start = -1;
    for (int i = 0; i < n; ++i) {
        const bool set = bits.Get(i);
        if (set && start < 0) {
            start = i;
        } else if (!set && start >= 0) {
            chunks.push_back({static_cast<double>(start) / n, static_cast<double>(i) / n});
            start = -1;
        }
    }
    if (start >= 0) {
        chunks.push_back({static_cast<double>(start) / n, 1.0});
    }
    return chunks;
}

size_t sink = 0;  // keeps results alive

void PieceMaps(int runs) {
    constexpr int n = 100000;
    BitField inOrder(n), alternating(n), random(n);
    std::mt19937 generator(7);
    for (int i = 0; i < n; ++i) {
        inOrder.Set(i, i < n * 6 / 10);
        alternating.Set(i, i % 2 == 0);
        random.Set(i, (generator() & 1) != 0);
    }
    struct Case {
        const char* copyName;
        const char* scanName;
        const BitField* bits;
        double copyAim;
        double scanAim;
    } cases[] = {
        {"piece map, in order (60 %) vs copy", "piece map, in order (60 %) vs per-bit scan", &inOrder, 1.5, 0},
        {"piece map, alternating vs copy", "piece map, alternating vs per-bit scan", &alternating, 0, 1.2},
        {"piece map, half at random vs copy", "piece map, half at random vs per-bit scan", &random, 0, 0},
    };
    for (const Case& c : cases) {
        const auto map = Rivulo::ViewModels::Rules::BuildPieceMap(c.bits);
        if (map->Chunks != PerBitChunks(*c.bits)) {
            std::printf("%s: the runs differ from the per-bit scan\n", c.copyName);
            missed = true;
        }
        // Each timed step runs `repeat` times (a copy takes microseconds); the figures are per step.
        constexpr int repeat = 200;
        auto build = [&] {
            for (int i = 0; i < repeat; ++i) {
                sink += Rivulo::ViewModels::Rules::BuildPieceMap(c.bits)->Chunks.size();
            }
        };
        auto copy = [&] {
            for (int i = 0; i < repeat; ++i) {
                BitField copied = c.bits->Clone();
                asm volatile("" : : "g"(&copied) : "memory");  // the copy is made, not elided
                sink += static_cast<size_t>(copied.Get(n - 1));
            }
        };
        auto scan = [&] {
            for (int i = 0; i < repeat; ++i) {
                sink += PerBitChunks(*c.bits).size();
            }
        };
        auto perStep = [](Result r) { return Result{r.measured / repeat, r.yardstick / repeat}; };
        Report(c.copyName, perStep(Measure(runs, build, copy)), c.copyAim, 5);
        Report(c.scanName, perStep(Measure(runs, build, scan)), c.scanAim, 5);
    }
}

std::vector<std::shared_ptr<Zelvano::Common::TorrentFile>> Files(bool nested) {
    std::vector<std::shared_ptr<Zelvano::Common::TorrentFile>> files;
    files.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        std::string path = nested ? "folder" + std::to_string(i / 100) + "\\file" + std::to_string(i) + ".bin"
                                  : "file" + std::to_string(i) + ".bin";
        files.push_back(std::make_shared<Zelvano::Common::TorrentFile>(path, 1000, i, i));
    }
    return files;
}

void FileTrees(int runs) {
    double conversion[2] = {0, 0};
    for (const bool nested : {true, false}) {
        const auto files = Files(nested);
        std::vector<std::string> paths;
        for (const auto& file : files) {
            paths.emplace_back(file->Path());
        }
        // The whole build as the pool makes it: keys, natural sort, items, tree.
        Result list{0, 0};
        HierarchyConverter::FileList items;
        {
            std::vector<double> times;
            for (int run = 0; run < 3; ++run) {
                times.push_back(Time([&] {
                    auto built = Rivulo::ViewModels::TorrentInfoViewModel::BuildFileList(files, nullptr, nullptr, {});
                    items = *built.first;
                    sink += built.second->Count();
                }));
            }
            list.measured = Median(times);
        }
        Result convert = Measure(
            runs, [&] { sink += HierarchyConverter::ConvertToHierarchy(items)->Count(); },
            [&] {
                sink += Tree::HierarchyHelper::CreateHierarchy<Tree::HierarchyNode<>>(paths, [](const std::string& p) -> const std::string& {
                            return p;
                        })->Count();
            });
        conversion[nested ? 0 : 1] = convert.measured;
        const auto tree = HierarchyConverter::ConvertToHierarchy(items);
        Result flatten = Measure(
            runs, [&] { sink += HierarchyConverter::ConvertTreeToFileItemsWithoutNull(tree).size(); },
            [&] {
                size_t count = 0;
                Tree::HierarchyHelper::ForBranch(tree, [&](const Tree::NodePtr& node) { count += node->HasContent() ? 1 : 0; });
                sink += count;
            });
        const char* shape = nested ? "1 000 x 100" : "flat";
        Report((std::string("ConvertToHierarchy, ") + shape).c_str(), convert, 1.2, 1000);
        Report((std::string("ConvertTreeToFileItemsWithoutNull, ") + shape).c_str(), flatten, 3, 1000);
        list.yardstick = convert.yardstick;
        Report((std::string("list build with tree, ") + shape).c_str(), list, 0, 2000);
        items.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const double ratio = conversion[1] / conversion[0];
    const bool met = ratio <= 1.5;
    missed = missed || !met;
    std::printf("%-44s %5.2fx  (aim <= 1.5x)%s\n", "ConvertToHierarchy flat vs nested", ratio, met ? "" : "  MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    char name[] = "rivulo_viewmodels_info_bench";
    char* qtArgv[] = {name, nullptr};
    QGuiApplication app(qtArgc, qtArgv);
    PieceMaps(runs * 3);
    FileTrees(runs);
    std::printf("%s\n", missed ? "some aims MISSED" : "all aims met");
    return sink == 0 ? 1 : 0;
}
