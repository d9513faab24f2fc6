// rivulo_views_list_bench: the real list page (MainFrame.qml, MainPage.qml over MainViewModel and
// a real TorrentsManager of 10 000 loaded entries, all shown, table layout) in a 1280 × 800
// offscreen window drawn by the software renderer. Each measure is the time from the step's start
// until the frame after it has been drawn; medians of 15 runs after a warm one. The yardstick of
// the same run is one tick of the once-a-second refresh in which a single torrent changed.
// Aims: a tick in which every torrent changed ≤ 2× the yardstick; a sort change and one letter
// typed into the filter ≤ 3×. Also shown: a filter switch and a page of scrolling.

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentsManager.h"
#include "app/ViewModels/MainViewModel.h"
#include "app/ViewModels/ViewModelServices.h"
#include "app/shell/frame/AppMainFrame.h"
#include "app/shell/QmlMainFrame.h"
#include "bench/support/ModelEngine.h"
#include "bench/support/TorrentList.h"
#include "lib/utils/bindable/QtDispatcher.h"
#include "platform/core/MainThread.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/TransactedFile.h"

Q_IMPORT_QML_PLUGIN(Rivulo_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_ViewModelsPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_Views_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UIPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_ViewerPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UniversalBanner_UWPPlugin)
Q_IMPORT_QML_PLUGIN(AppPromotion_UWPPlugin)

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Rivulo::ViewModels::MainViewModel;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The time from the step's start until the window has drawn the frame after it.
double UntilNextFrame(QQuickWindow* window, const std::function<void()>& step) {
    bool drawn = false;
    const auto connection = QObject::connect(window, &QQuickWindow::afterFrameEnd, window, [&] { drawn = true; }, Qt::DirectConnection);
    const auto start = Clock::now();
    step();
    window->requestUpdate();
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (!drawn && Clock::now() < limit) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    if (!drawn) {
        std::fprintf(stderr, "no frame within 30 s\n");
        std::exit(1);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    QObject::disconnect(connection);
    return ms;
}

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

void Report(const char* what, double ms, double yardstick, double aim) {
    const double ratio = ms / yardstick;
    if (aim > 0) {
        std::printf("%-32s %8.2f ms  ratio %5.2fx  (aim <= %.0fx)%s\n", what, ms, ratio, aim, ratio <= aim ? "" : "  MISSED");
    } else {
        std::printf("%-32s %8.2f ms  ratio %5.2fx\n", what, ms, ratio);
    }
}

QQuickItem* FindItem(QQuickItem* root, const QString& name) {
    if (root == nullptr || root->objectName() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = FindItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

// rivulo_views_list_bench [entries] [only: one measure's name, "letter" ..., run 60 times, for perf]
int main(int argc, char** argv) {
    const int torrents = argc > 1 ? std::atoi(argv[1]) : 10000;
    const std::string only = argc > 2 ? argv[2] : "";
    const int runs = only.empty() ? 15 : 60;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path home = fs::temp_directory_path() / ("rivulo-views-list-bench-" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("RIVULO_HOME", home.c_str(), 1);
    const fs::path data = home / "data";
    fs::create_directories(data);
    const RivuloBench::TorrentList list = RivuloBench::MakeTorrentList(torrents, data);
    Rivulo::Platform::WriteFileTransacted(Rivulo::Platform::LocalFolder() / Rivulo::Model::TorrentsManager::TorrentsFileName,
                                          std::string_view(list.text));

    int qtArgc = 1;
    char name[] = "rivulo_views_list_bench";
    char* qtArgv[] = {name, nullptr};
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(qtArgc, qtArgv);
    QQuickStyle::setStyle(QStringLiteral("Universal"));
    auto dispatcher = std::make_shared<Orvel::UI::QtDispatcher>();
    Rivulo::Platform::ExecutorScope scope(*dispatcher);
    Rivulo::Platform::SetMainThreadDispatcher(dispatcher);

    Rivulo::Model::SettingsManager settings;
    RivuloBench::QuietSettings(settings);
    settings.SetDownloadFolder(data);
    settings.SetTorrentFilter(0);
    settings.SetSortingMode(0);
    settings.SetViewMode(0);  // the table: the most rows on screen
    settings.SetIsShowWhatsNewNeedV13150(false);
    auto services = std::make_shared<Rivulo::ViewModels::ViewModelServices>();
    services->Settings = &settings;
    services->Dispatcher = dispatcher;
    Rivulo::ViewModels::ViewModelServices::SetCurrent(services);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    Rivulo::AppMainFrame::Options options;
    Rivulo::Model::TorrentsManager::Options model;
    model.ListenHost = "127.0.0.1";
    model.Engine.LocalPeerDiscovery = false;
    model.Dht.MakeListener = [](Zelvano::Client::EndPoint e) { return std::make_shared<RivuloBench::QuietListener>(std::move(e)); };
    model.Dht.MakeEngine = [](std::shared_ptr<Zelvano::Client::Listener>) -> std::shared_ptr<Zelvano::IDhtEngine> {
        return std::make_shared<Zelvano::Client::NullDhtEngine>();
    };
    options.Torrents = std::move(model);
    options.Exit = [](int) {};
    {
        auto frame = std::make_unique<Rivulo::AppMainFrame>(std::make_unique<Rivulo::QmlMainFrame>(engine), std::move(options));
        frame->Navigate(std::string("launchatstartup:"));
        QQuickWindow* window = frame->Window().Window();
        window->resize(1280, 800);
        window->show();
        QQuickItem* page = frame->FrameWindow()->Content();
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
    Rivulo::ViewModels::ViewModelServices::SetCurrent(nullptr);
    std::error_code error;
    fs::remove_all(home, error);
    return 0;
}
