/*
 * Starts other programs without waiting for them and reports failure in a LaunchResult.
 * LaunchProgramIn checks a file name and a folder, then hands the joined path to LaunchProcess.
 * That spawns the program in a new session, with default signal handling and only the standard
 * descriptors, and leaves a detached thread to collect its exit status.
 */
#include "platform/ipc/ProcessLauncher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace Rivulo::Platform::Ipc {

std::filesystem::path CurrentExecutablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // The empty path returned on failure has an empty parent as well, which LaunchProgramIn
    // refuses as a folder.
    return error ? std::filesystem::path() : path;
}

LaunchResult LaunchProcess(const std::filesystem::path& executable,
                           const std::vector<std::string>& arguments) {
    if (executable.empty() || !executable.is_absolute()) {
        return {false, "not an absolute path: \"" + executable.string() + "\""};
    }
    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.push_back(executable.string());
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings, so the pointers are taken only once storage is complete;
    // growing it later could move them.
    for (auto& text : storage) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec, and the signal mask is inherited too. Resetting
    // both keeps this process's choices, such as an ignored SIGPIPE, out of the child.
    for (int signal : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
        sigaddset(&defaults, signal);
    }
    sigset_t noMask;
    sigemptyset(&noMask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &noMask);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // Only the standard three: a held lock or socket must not live on in the child.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, hence strerror(result) below.
    int result = ::posix_spawn(&pid, storage.front().c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        return {false, executable.string() + ": " + std::strerror(result)};
    }
    // Nobody waits for the program, so reap it when it ends rather than leave a zombie.
    std::thread([pid] {
        int status = 0;
        // Waits for this pid alone, so it takes no other child's exit status. Only an interrupted
        // wait is repeated.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    // Success means that the program was started; how it ends is not reported.
    return {true, {}};
}

LaunchResult LaunchProgramIn(const std::filesystem::path& folder, std::string_view fileName,
                             const std::vector<std::string>& arguments) {
    // A slash or a dot name could lead out of the given folder or name the folder itself.
    if (fileName.empty() || fileName == "." || fileName == ".." ||
        fileName.find('/') != std::string_view::npos) {
        return {false, "not a plain file name: \"" + std::string(fileName) + "\""};
    }
    if (folder.empty()) {
        return {false, "the program's folder is unknown"};
    }
    return LaunchProcess(folder / std::string(fileName), arguments);
}

}  // namespace Rivulo::Platform::Ipc
