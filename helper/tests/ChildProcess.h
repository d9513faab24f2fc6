/*
 * Spawns a program and gathers its standard output and error, through one pipe, into a single
 * text. Nothing reads in the background: output is pulled in by Drain while the caller waits, asks
 * for the text or asks whether the child runs. Reap collects the exit status into exit_, and once
 * that is set the methods here stop calling waitpid. There is no locking, so an object belongs to
 * one thread at a time.
 */
#pragma once

// A program the test starts with its own environment, its standard output and error read through
// a pipe. The destructor kills it (by its pid) if it is still running.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Rivulo::Testing {

class ChildProcess {
public:
    // environment: "NAME=value" entries, the whole environment of the child (sanitizer options of
    // this process are passed on as well).
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 std::vector<std::string> environment) {
        // The child gets only the entries in this list, so these options would otherwise be lost.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                environment.push_back(std::string(name) + "=" + value);
            }
        }
        int pipe[2];
        // Close-on-exec leaves the child only the copies made on descriptors 1 and 2. Another
        // child that inherited the write end would hold back end of file.
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // The child would inherit the signal mask of the calling thread; with SIGTERM blocked
        // there, Terminate() would have no effect.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

        std::vector<std::string> argvStorage{program};
        argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of argvStorage, which must not change until the spawn
        // is done.
        for (auto& a : argvStorage) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : environment) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        int result = ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(pipe[1]);
        output_ = pipe[0];
        // posix_spawn returns the error number itself. The destructor does not run when a
        // constructor throws, so the read end is closed here.
        if (result != 0) {
            ::close(output_);
            throw std::runtime_error("cannot start " + program);
        }
    }

    ~ChildProcess() {
        if (!exit_) {
            ::kill(pid_, SIGKILL);
            // Waits for the killed child so that no zombie is left.
            Reap(true);
        }
        ::close(output_);
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }

    // The exit code (128 + signal when killed by one), or nothing while it still runs after timeout.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exit_) {
            // Reading while waiting matters: a child that fills the pipe would block in its write
            // and never exit.
            Drain(10);
            if (Reap(false)) {
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return std::nullopt;
            }
        }
        // Picks up what was written between the last read and the exit.
        Drain(0);
        return exit_;
    }

    // Not a plain query: it also takes in output and, if the child has ended, records its exit
    // code.
    bool Running() {
        Drain(0);
        return !exit_ && !Reap(false);
    }

    // Everything it has written so far.
    const std::string& Output() {
        Drain(0);
        return text_;
    }

    bool WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // Searches the whole text, so output that came before the call counts and a needle split
        // over two reads is found.
        while (text_.find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            Drain(10);
        }
        return true;
    }

    void Terminate() { ::kill(pid_, SIGTERM); }

private:
    // Only the first poll waits, for up to waitMs; after a read the wait is 0, so the loop takes
    // what is there and returns.
    void Drain(int waitMs) {
        pollfd p{output_, POLLIN, 0};
        while (::poll(&p, 1, waitMs) > 0) {
            char buffer[4096];
            ssize_t n = ::read(output_, buffer, sizeof(buffer));
            if (n <= 0) {
                // At end of file poll returns at once. The pause keeps the waiting loops from
                // spinning when a child has closed its output but still runs.
                if (!exit_) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
                }
                return;
            }
            text_.append(buffer, static_cast<size_t>(n));
            waitMs = 0;
        }
    }

    bool Reap(bool block) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (r == pid_) {
            // A child killed by SIGKILL, signal 9, gives 137.
            exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        return false;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    std::string text_;
    std::optional<int> exit_;
};

}  // namespace Rivulo::Testing
