#pragma once

// The viewer control's offscreen fixture: the module's real ViewerControl.qml in a window over a
// view model of type VM (by default the TestViewModel: fake controller; or the concrete one), on a
// ManualClock with settings in a temporary home, the failures it reports counted. BeforeBinding()
// runs on the control before it gets its view model (and so before it loads). And the small helpers
// of the control's tests (running the event loop until a condition holds, items by name through the
// item tree, a menu's texts).

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Executor.h"
#include "viewer/ViewerControl.h"
#include "viewer/tests/support/QtApplication.h"
#include "viewer/tests/support/ViewModelFixture.h"

namespace Orvel::UI::Viewer::Testing {

using Orvel::UI::Controls::ViewerControl::ViewerControl;
using Orvel::UI::Controls::ViewerControl::ViewerMenu;

// The application, and the test's thread marked as the UI thread for the process with the main
// thread's dispatcher (as the app marks its main thread): the control's and the view model's awaits
// come back to it.
inline void EnsureGuiApplication() {
    static Rivulo::Platform::ExecutorScope ui(EnsureApplication());
}

// Runs the event loop until `done` holds (false after 5 s).
inline bool Until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Items named so below root, through the item tree (delegates are no QObject children).
inline std::vector<QQuickItem*> FindItems(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> found;
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == name) found.push_back(child);
        for (QQuickItem* deeper : FindItems(child, name)) found.push_back(deeper);
    }
    return found;
}

inline std::vector<std::string> Texts(const ViewerMenu& menu) {
    std::vector<std::string> texts;
    for (const auto& entry : menu) texts.push_back(entry.Text);
    return texts;
}

template <typename VM = TestViewModel>
class ViewerControlFixture : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureGuiApplication();
        vm_ = std::make_unique<VM>(clock_);
        vm_->ErrorOccured.Add([this](auto&, const std::exception_ptr&) { ++errors_; });
        engine_ = std::make_unique<QQmlEngine>();
        engine_->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(engine_.get());
        component.setData(R"(
import QtQuick
import QtQuick.Window
import Orvel.UI.Viewer
Window {
    width: 960; height: 540; visible: true
    ViewerControl { objectName: "viewer"; anchors.fill: parent }
}
)",
                          QUrl("file:///ViewerControlFixture.qml"));
        window_.reset(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_NE(window_, nullptr) << component.errorString().toStdString();
        control_ = window_->findChild<ViewerControl*>("viewer");
        ASSERT_NE(control_, nullptr);
        control_->SetClock(&clock_);
        BeforeBinding();
        control_->SetDataContext(vm_.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        control_->forceActiveFocus();
    }
    void TearDown() override {
        window_.reset();
        vm_.reset();
        engine_.reset();
        while (clock_.Waiters() > 0) QCoreApplication::processEvents();
    }
    virtual void BeforeBinding() {}

    // Two videos loaded and opened: 100 s long (the fake controller's view model).
    void LoadVideos(std::vector<Contract::ExternalSubtitle> external = {}) {
        C().duration = std::chrono::seconds(100);
        std::vector<VC::ViewerItemPtr> entries;
        for (const char* name : {"a.mkv", "b.mkv"}) {
            auto item = std::make_shared<FakeVideoItem>(std::string("/media/") + name);
            item->streams.PushResult(Bytes(1));
            item->subtitles.PushResult(external);
            entries.push_back(std::make_shared<VC::VideoItem>(item));
        }
        vm_->LoadVideos(entries, 0);
        ASSERT_TRUE(Until([&] { return !C().streams.empty(); }));
        C().Raise(C().MediaOpened);
        ASSERT_TRUE(Until([&] { return vm_->NaturalDuration() == std::chrono::seconds(100); }));
    }
    FakeMediaPlayerController& C() { return vm_->controller; }
    template <typename T = QQuickItem>
    T* Part(const char* name) { return control_->findChild<T*>(QLatin1String(name)); }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(window_.get(), key, modifiers); }

    Rivulo::Testing::TempDir home_;
    Rivulo::Testing::ScopedEnvironment env_{"RIVULO_HOME", home_.Path().c_str()};
    Rivulo::Platform::ManualClock clock_;
    std::unique_ptr<VM> vm_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickWindow> window_;
    ViewerControl* control_ = nullptr;
    int errors_ = 0;
};

using ViewerControlTest = ViewerControlFixture<>;

}  // namespace Orvel::UI::Viewer::Testing
