/*
 * Runs a program with its output and error joined in one pipe, which a reader thread splits into
 * lines for the tests that wait on them. The constructor spawns the child and starts the thread;
 * Read fills lines_ and sets ended_ under mutex_, and wakes the waiters through changed_. The exit
 * status travels apart from the output: WaitExit reaps the child and stores exitCode_, which
 * Signal and the destructor check so as not to signal a pid already reaped. No lock guards
 * exitCode_, so those calls belong on one thread.
 */
#include "tests/support/app/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace Rivulo::Testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment) {
    std::map<std::string, std::string> merged;
    for (char** at = environ; *at != nullptr; ++at) {
        std::string entry(*at);
        auto equals = entry.find('=');
        if (equals != std::string::npos) {
            merged[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
    }
    for (const auto& [key, value] : environment) {
        merged[key] = value;
    }
    std::vector<std::string> envStrings;
    for (const auto& [key, value] : merged) {
        envStrings.push_back(key + "=" + value);
    }
    // Taken only once envStrings is complete: a vector that grows moves its strings, and the
    // pointers would dangle.
    std::vector<char*> envp;
    for (auto& entry : envStrings) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& arg : args) {
        argp.push_back(arg.data());
    }
    argp.push_back(nullptr);

    // Close-on-exec keeps both pipe ends out of the child except for the copies dup2 makes as its
    // output and error. The parent closes its own write end after the spawn, or the reader would
    // never see the output end.
    int pipeFds[2];
    if (args.empty() || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int failed = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (failed != 0) {
        ::close(pipeFds[0]);
        return;
    }
    pid_ = pid;
    // Without a stop pipe, -1 makes Read poll the output alone and run until that closes.
    if (::pipe2(stop_, O_CLOEXEC) != 0) {
        stop_[0] = stop_[1] = -1;
    }
    // Started last, since Read uses stop_ without a lock.
    reader_ = std::thread([this, fd = pipeFds[0]] { Read(fd); });
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !exitCode_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // What the child started may hold its output open: the reader stops on its own word.
    if (stop_[1] >= 0) {
        char byte = 0;
        [[maybe_unused]] ssize_t wrote = ::write(stop_[1], &byte, 1);
    }
    // Joined before the stop pipe is closed, because the reader still polls it.
    if (reader_.joinable()) {
        reader_.join();
    }
    for (int fd : stop_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void ChildProcess::Read(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        pollfd entries[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(entries, stop_[0] >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // The stop byte counts only when no output is readable, so what the child had already
        // written is still collected.
        if (stop_[0] >= 0 && (entries[1].revents & POLLIN) != 0 && (entries[0].revents & POLLIN) == 0) {
            break;
        }
        // Also reached when poll reports just a hang-up: read then returns 0 and the loop ends.
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        pending.append(buffer, static_cast<size_t>(got));
        std::vector<std::string> complete;
        // With "ab\ncd" pending, "ab" is moved out and "cd" stays for the next read.
        for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
            complete.push_back(pending.substr(0, newline));
            pending.erase(0, newline + 1);
        }
        if (!complete.empty()) {
            std::lock_guard lock(mutex_);
            lines_.insert(lines_.end(), complete.begin(), complete.end());
            changed_.notify_all();
        }
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    // A last line without a newline becomes visible only here, once reading is over.
    if (!pending.empty()) {
        lines_.push_back(pending);
    }
    ended_ = true;
    changed_.notify_all();
}

std::optional<std::string> ChildProcess::WaitForLine(const std::function<bool(const std::string&)>& accept,
                                                     std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    // Kept across wake-ups, so the predicate sees each line once per call. It runs with mutex_
    // held and must not call Lines() or Output() on this child, which would deadlock.
    size_t checked = 0;
    std::optional<std::string> found;
    changed_.wait_for(lock, deadline, [&] {
        for (; checked < lines_.size(); ++checked) {
            if (accept(lines_[checked])) {
                found = lines_[checked];
                return true;
            }
        }
        // Ends the wait early with nothing found, as no further line can come.
        return ended_;
    });
    return found;
}

std::optional<std::string> ChildProcess::WaitForLine(const std::string& exact, std::chrono::milliseconds deadline) {
    return WaitForLine([&](const std::string& line) { return line == exact; }, deadline);
}

std::vector<std::string> ChildProcess::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string ChildProcess::Output() const {
    std::string all;
    for (const std::string& line : Lines()) {
        all += line + "\n";
    }
    return all;
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0 && !exitCode_) {
        ::kill(pid_, signal);
    }
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds deadline) {
    if (pid_ <= 0) {
        return std::nullopt;
    }
    if (exitCode_) {
        return exitCode_;
    }
    // A pidfd turns readable when the child ends (its own children may keep the output open).
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0) {
        pollfd entry{pidfd, POLLIN, 0};
        int result;
        do {
            result = ::poll(&entry, 1, static_cast<int>(deadline.count()));
        } while (result < 0 && errno == EINTR);
        ::close(pidfd);
    }
    int status = 0;
    // Does not block: a child still running after the poll gives 0 here, hence nothing. If no
    // pidfd could be had, this is an immediate check.
    pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got != pid_) {
        return std::nullopt;
    }
    // A child ended by SIGKILL (9) gives 137. The stored code answers later calls, since a child
    // can be reaped only once.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitCode_;
}

}  // namespace Rivulo::Testing
