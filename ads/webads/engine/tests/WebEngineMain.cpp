// The web engine tests' main: QtWebEngine must be prepared before the application object, and as
// root its sandbox must be off (the engine aborts otherwise). Runs under Xvfb (webengine_test.sh).

#include <unistd.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <cstdlib>
#include <memory>

#include "lib/utils/bindable/QtDispatcher.h"
#include "platform/core/Executor.h"
#include "platform/core/MainThread.h"

int main(int argc, char** argv) {
    if (::geteuid() == 0) {
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    QtWebEngineQuick::initialize();
    QGuiApplication application(argc, argv);
    auto dispatcher = std::make_shared<Orvel::UI::QtDispatcher>(&application);
    Rivulo::Platform::ExecutorScope uiThread(*dispatcher);
    Rivulo::Platform::SetMainThreadDispatcher(dispatcher);
    int code = RUN_ALL_TESTS();
    Rivulo::Platform::SetMainThreadDispatcher(nullptr);
    return code;
}
