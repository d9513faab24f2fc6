#pragma once

// The viewer tests' Qt application, made once for the process on the main thread, and the Qt
// dispatcher that stands for the UI thread's executor (a test marks the main thread with it in an
// ExecutorScope for as long as it uses it).

#include <QGuiApplication>

#include <memory>

#include "lib/utils/bindable/QtDispatcher.h"
#include "platform/core/MainThread.h"

namespace Orvel::UI::Viewer::Testing {

inline Orvel::UI::QtDispatcher& EnsureApplication() {
    static std::shared_ptr<Orvel::UI::QtDispatcher> dispatcher = [] {
        static int argc = 1;
        static char name[] = "viewer_tests";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);  // lives for the process
        auto made = std::make_shared<Orvel::UI::QtDispatcher>();
        Rivulo::Platform::SetMainThreadDispatcher(made);
        return made;
    }();
    return *dispatcher;
}

}  // namespace Orvel::UI::Viewer::Testing
