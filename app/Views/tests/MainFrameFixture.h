#pragma once

// The real main frame (MainFrame.qml with the real pages) over the real model and engine on
// loopback, offscreen, for the views' frame tests: the frame made with a loopback list, a held
// save, a loopback seeder of one torrent, the page shown and its list view model.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <fstream>
#include <filesystem>
#include <memory>
#include <mutex>

#include "ads/analytics/AppAnalytics.h"
#include "ads/promotion/ui/tests/PromotionTestSupport.h"
#include "app/ViewModels/MainViewModel.h"
#include "app/ViewModels/tests/ViewModelTestSupport.h"
#include "app/Views/ViewRules.h"
#include "app/shell/QmlMainFrame.h"
#include "app/shell/frame/AppMainFrame.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "tests/support/app/LoopbackSwarm.h"

namespace Rivulo {

namespace fs = std::filesystem;
using ViewModels::Testing::FakeServices;

inline QQuickItem* FindItem(QQuickItem* root, const QString& name) {
    if (root == nullptr) {
        return nullptr;
    }
    if (root->objectName() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = FindItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// A save the test holds: the model's Saved hook waits on the saving thread until released.
class HeldSaves {
public:
    void Hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    void OnSaved() {
        std::unique_lock lock(mutex_);
        ++saved_;
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++onUiThread_;  // never held there: the test's own thread would stop
            return;
        }
        changed_.wait(lock, [&] { return !held_; });
    }
    int OnUiThread() {
        std::lock_guard lock(mutex_);
        return onUiThread_;
    }
    int Saved() {
        std::lock_guard lock(mutex_);
        return saved_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int saved_ = 0;
    int onUiThread_ = 0;
};

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ViewModels::Testing::EnsureApplication();
        analytics = std::make_shared<Testing::RecordingAnalytics>();
        Orvel::Analytics::AppAnalytics::SetCurrent(analytics);
        settings.SetIsDhtEnabled(false);
        settings.SetIsEnabledUPNP(false);
        settings.SetIsShowWhatsNewNeedV13150(false);
        settings.SetShowSplitViewPane(false);  // the tests click at the compact pane's layout
        downloads = fs::path(std::getenv("RIVULO_HOME")) / "chosen";
        fs::create_directories(downloads);
        settings.SetDownloadFolder(downloads);
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        ViewModels::ViewModelServices::SetCurrent(fakes.Make(&settings));
    }
    void TearDown() override {
        // The list lives as long as the app; its pages' and the add stand-in's work awaiting it
        // finishes before it goes.
        if (frame) {
            EXPECT_TRUE(QTest::qWaitFor([&] {
                auto* vm = frame->FrameWindow() && frame->FrameWindow()->Content() ? ListViewModel() : nullptr;
                const bool navigated = vm == nullptr || vm->NavigationTask().IsCompleted();
                const bool added = frame->AddPage() == nullptr || frame->AddPage()->LastWork().IsCompleted();
                return navigated && added;
            }, 10000));
            QCoreApplication::processEvents();
        }
        frame.reset();
        engine.reset();
        ViewModels::ViewModelServices::SetCurrent(nullptr);
        Views::ViewRules::SetModifiersForTesting(std::nullopt);
    }

    // With the background work's needs when given (else none: the test has no app object).
    void Make(std::optional<FrameBackground::Needs> background = std::nullopt) {
        AppMainFrame::Options options;
        options.Background = std::move(background);
        Model::TorrentsManager::Options list;
        list.ListenHost = "127.0.0.1";
        list.Engine.LocalPeerDiscovery = false;
        list.Saved = [this](Model::SaveKind) { saves.OnSaved(); };
        options.Torrents = std::move(list);
        options.Exit = [this](int code) {
            exits.push_back(code);
            savedAtExit = saves.Saved();
        };
        frame = std::make_unique<AppMainFrame>(std::make_unique<QmlMainFrame>(*engine), std::move(options));
    }
    // A loopback seeder of one torrent; the torrent's file, or empty with the reason in `why`.
    fs::path Seed(Testing::LoopbackSwarm& swarm, const std::string& name, std::vector<Swarm::FileSpec> files,
                  uint64_t seed, std::string* why) {
        Swarm::TorrentSpec spec;
        spec.name = name;
        spec.files = std::move(files);
        spec.pieceLength = 32 * 1024;
        spec.seed = seed;
        if (!swarm.AddSeeder(spec, why)) {
            return {};
        }
        return swarm.WriteTorrentFile(0, fs::path(std::getenv("RIVULO_HOME")) / (name + ".torrent"));
    }
    QQuickWindow* Window() const { return frame->Window().Window(); }
    QQuickItem* Page() const { return frame->FrameWindow()->Content(); }
    ViewModels::MainViewModel* ListViewModel() const {
        return qobject_cast<ViewModels::MainViewModel*>(Page()->property("viewModel").value<QObject*>());
    }
    bool WaitForEngine() {
        return QTest::qWaitFor([&] { return frame->ViewModel().Torrents().IsTorrentsLoaded(); }, 10000);
    }

    Testing::ShellEnvironment environment;
    Model::SettingsManager settings;
    FakeServices fakes;
    std::shared_ptr<Testing::RecordingAnalytics> analytics;
    fs::path downloads;
    std::unique_ptr<QQmlEngine> engine;
    HeldSaves saves;
    std::vector<int> exits;
    int savedAtExit = -1;
    std::unique_ptr<AppMainFrame> frame;
};

// The add page over the real frame, list and AddTorrentViewModel.
class AddTorrentPageTest : public MainFrameTest {
protected:
    // Shows the add page for a generated torrent of three files in two folders (or of the files
    // given), every file ticked.
    QQuickItem* OpenPage(std::vector<Swarm::FileSpec> files = {{"docs/a.bin", 40000}, {"docs/b.bin", 30000}, {"media/c.bin", 50000}}) {
        const int count = static_cast<int>(files.size());
        Swarm::TorrentSpec spec;
        spec.name = "paged";
        spec.files = std::move(files);
        spec.pieceLength = 16 * 1024;
        spec.seed = 651;
        const fs::path file = fs::path(std::getenv("RIVULO_HOME")) / "paged.torrent";
        const auto torrent = Swarm::Describe(spec);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(torrent.metainfo.data()),
                                                    static_cast<std::streamsize>(torrent.metainfo.size()));
        Make();
        frame->Navigate(std::string("launchatstartup:"));
        EXPECT_TRUE(WaitForEngine());
        frame->Navigate(std::vector<fs::path>{file});
        EXPECT_TRUE(QTest::qWaitFor([&] { return frame->FrameWindow()->CurrentPageName() == QStringLiteral("AddTorrentPage"); }, 10000));
        QQuickItem* page = Page();
        EXPECT_TRUE(QTest::qWaitFor([&] { return Core(page) && Core(page)->property("fileCount").toInt() == count; }, 10000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return Core(page)->property("selectedCount").toInt() == count; }, 5000));
        return page;
    }
    static QObject* Core(QQuickItem* page) { return page->property("core").value<QObject*>(); }
    static int Selected(QQuickItem* page) { return Core(page)->property("selectedCount").toInt(); }
    QObject* ViewModel(QQuickItem* page) { return page->property("viewModel").value<QObject*>(); }
};

}  // namespace Rivulo
