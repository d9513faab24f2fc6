#pragma once

// The X display of the test ($DISPLAY, an Xvfb): finds top-level windows by their title and asks
// one to close as a window manager would (WM_DELETE_WINDOW), so that the program's own close
// path runs.

#include <chrono>
#include <string>

namespace Rivulo::Testing {

// Windows of one process only, when `pid` is given (its _NET_WM_PID): tests that run at the same
// time may share a display.
// Waits until a window with this title is mapped.
bool WaitForWindowNamed(const std::string& title, std::chrono::milliseconds deadline, int pid = 0);
// The number of mapped windows with this title (WM_NAME or _NET_WM_NAME); -1 without a display.
int CountWindowsNamed(const std::string& title, int pid = 0);
// Sets the first such window's size, as a window manager would; true once the server has taken
// it. (xdotool's search gives up when a window it looks at goes meanwhile, as at a start-up.)
bool ResizeWindowNamed(const std::string& title, int width, int height, int pid = 0);
// Sends WM_DELETE_WINDOW to the first such window; true once the server has taken it. False when
// no such window or no display.
bool CloseWindowNamed(const std::string& title, int pid = 0);
// Gives the first such window the keyboard focus, as a window manager does when it activates a
// window; with an empty title, no window has it (the app's windows are deactivated). True once
// the server has taken it.
bool FocusWindowNamed(const std::string& title, int pid = 0);

}  // namespace Rivulo::Testing
