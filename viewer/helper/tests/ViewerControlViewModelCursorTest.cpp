#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>

#include <memory>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/storage/tests/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "viewer/helper/ViewerControlViewModel.h"

namespace {

namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;

// The screen's own view model on the application's thread: the pointer is the application's.
TEST(ViewerControlViewModelCursor, ThePointerGoesOnceWithTheOverlayAndComesBackWithATap) {
    Rivulo::Testing::TempDir home;
    Rivulo::Testing::ScopedEnvironment env{"RIVULO_HOME", home.Path().c_str()};
    int argc = 1;
    char name[] = "viewer_helper_tests";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    Rivulo::Platform::ManualClock clock;
    {
        VC::ViewerControlViewModel vm(clock, [] { return VC::PlayerController::Sinks{nullptr, nullptr}; });
        ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
        vm.HideCursor();
        vm.HideCursor();  // never two blank pointers on the stack
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
        EXPECT_TRUE(vm.IsCursorHidden());
        vm.ShowCursor();
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(vm.IsCursorHidden());

        // a list of pictures: the overlay goes with the pointer, a tap brings both back
        vm.LoadImages({}, 0);
        vm.ShowInfo(true);
        EXPECT_TRUE(vm.IsInfoVisible());
        vm.HideCursor();
        EXPECT_FALSE(vm.IsInfoVisible());
        EXPECT_TRUE(vm.IsCursorHidden());
        vm.OnTapped();
        EXPECT_TRUE(vm.IsInfoVisible());
        EXPECT_FALSE(vm.IsCursorHidden());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

        // music has nothing to uncover: hiding does nothing
        vm.LoadAudios({}, 0);
        ASSERT_TRUE(vm.IsAudios());
        vm.HideCursor();
        EXPECT_FALSE(vm.IsCursorHidden());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

        // a hidden pointer is given back when the view model goes
        vm.LoadImages({}, 0);
        vm.HideCursor();
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // the timers' waits leave the clock before the clock goes
    while (clock.Waiters() > 0) std::this_thread::yield();
}

}  // namespace
