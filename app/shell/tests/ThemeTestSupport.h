#pragma once

// The Qt side of the theme and page tests: one application for the program (shared with the
// main-frame tests), the main thread marked as the UI dispatcher so that tasks resume there, and
// a wait that runs the event loop until a task has finished.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

#include <memory>
#include <string>

#include "app/shell/RivuloApplication.h"
#include "lib/utils/bindable/QtDispatcher.h"
#include "platform/core/Executor.h"
#include "platform/core/MainThread.h"
#include "platform/core/Task.h"

namespace Rivulo::Testing {

// While it lives, the main thread is the UI dispatcher's (tasks resume there); the application is
// made once for the program.
class UiThread {
public:
    UiThread() : scope_(*Dispatcher()) { Platform::SetMainThreadDispatcher(Dispatcher()); }
    ~UiThread() { Platform::SetMainThreadDispatcher(nullptr); }
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

private:
    static std::shared_ptr<Orvel::UI::QtDispatcher>& Dispatcher() {
        static int argc = 1;
        static char name[] = "app_shell_tests";
        static char* argv[] = {name, nullptr};
        if (QGuiApplication::instance() == nullptr) {
            QQuickStyle::setStyle(QStringLiteral("Universal"));
            new RivuloApplication(argc, argv);  // lives for the test program
        }
        static auto dispatcher = std::make_shared<Orvel::UI::QtDispatcher>();
        return dispatcher;
    }
    Platform::ExecutorScope scope_;
};

// A window made from QML text with the app's modules (qrc:/) in that engine, relative addresses
// resolved against `base`; null when it cannot be made, with the component's errors in `why`.
inline QQuickWindow* CreateWindow(QQmlEngine& engine, const QByteArray& qml, const QUrl& base, std::string* why) {
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(qml, base);
    auto* window = qobject_cast<QQuickWindow*>(component.create());
    if (window == nullptr && why != nullptr) {
        *why = component.errorString().toStdString();
    }
    return window;
}

// Runs the event loop until the task has finished (at most ten seconds).
template <typename T>
bool Finish(const Platform::Task<T>& task) {
    return QTest::qWaitFor([&] { return task.IsCompleted(); }, 10000);
}

}  // namespace Rivulo::Testing
