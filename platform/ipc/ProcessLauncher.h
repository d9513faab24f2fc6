#pragma once

// Starting a program of the package: the app and its helper sit in one folder and start each other
// by file name in that folder, never through PATH.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Rivulo::Platform::Ipc {

struct LaunchResult {
    bool Success = false;
    std::string Error;  // why it failed
};

// The running executable (/proc/self/exe); empty when it cannot be read.
std::filesystem::path CurrentExecutablePath();

// Starts `executable` with `arguments` (argv[1]...) in a session of its own, with default signal
// handling and every descriptor but the standard three closed. Does not wait for it (a background
// thread reaps it when it ends). Fails when the program cannot be executed.
LaunchResult LaunchProcess(const std::filesystem::path& executable,
                           const std::vector<std::string>& arguments);

// The program `fileName` in `folder`; the name must be a plain file name.
LaunchResult LaunchProgramIn(const std::filesystem::path& folder, std::string_view fileName,
                             const std::vector<std::string>& arguments);

}  // namespace Rivulo::Platform::Ipc
