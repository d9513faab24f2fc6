/*
 * Runs child processes with their output on pipes and puts a deadline on waiting for them.
 * RunCommand runs one command to its end and collects its output, while LineProcess keeps a child
 * open for an exchange of lines. Both fork, redirect and exec in the same way and leave the exit
 * to Reap, which kills a child that outlasts its time. In a LineProcess, Finish closes the child's
 * input, so writing has to be done before it.
 */
#include "tests/support/nat/NamespaceProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Rivulo::Testing {

namespace {

using Clock = std::chrono::steady_clock;

// Borrows the strings and does not copy them: the vector passed in must outlive the result. The
// null at the end is what execvp stops at.
std::vector<char*> Argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& arg : argv) {
        out.push_back(const_cast<char*>(arg.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

// Waits for the child until the deadline; kills it after that.
int Reap(pid_t pid, Clock::time_point deadline) {
    int status = 0;
    while (true) {
        // Checked before the deadline, so a child that has already exited gives its real code even
        // when no time is left. A child ended by a signal, or killed here, gives -1.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(2000);
    }
}

// Clamped at 0 because poll takes a negative timeout as waiting without limit.
int Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// Standard output and error share one pipe, so Output holds both in the order they were written.
// An empty argv or a failed pipe or fork returns the result as constructed.
CommandResult RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds deadline) {
    CommandResult result;
    int pipeFds[2];
    if (argv.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) {
        return result;
    }
    const auto args = Argv(argv);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        execvp(args[0], args.data());
        // Reached when execvp fails; 127 is the code shells use for a command that was not found.
        _exit(127);
    }
    // While the parent held this end open, read would never report end of file.
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return result;
    }
    const auto end = Clock::now() + deadline;
    char chunk[4096];
    // The output is drained before the child is reaped, since a child that fills the pipe would
    // block and never exit. The loop ends at end of file, on an error or at the deadline, and what
    // was read so far is kept.
    while (true) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        const int ready = poll(&fd, 1, Remaining(end));
        if (ready <= 0) {
            break;
        }
        const ssize_t got = read(pipeFds[0], chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        result.Output.append(chunk, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    // The same end time covers reading and exiting, so a child that used it up while printing is
    // killed here.
    result.ExitCode = Reap(pid, end);
    return result;
}

std::vector<std::string> InNamespace(const std::string& ns, std::vector<std::string> argv) {
    std::vector<std::string> out{"ip", "netns", "exec", ns};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

// One pipe leads to the child's input and one from its output; its error output stays that of the
// test. pid_, in_ and out_ are set at the very end, so after a failure the other methods find no
// child to work with.
LineProcess::LineProcess(const std::vector<std::string>& argv) {
    int input[2];
    int output[2];
    if (argv.empty() || pipe2(input, O_CLOEXEC) != 0) {
        return;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return;
    }
    const auto args = Argv(argv);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    if (pid < 0) {
        close(input[1]);
        close(output[0]);
        return;
    }
    pid_ = pid;
    in_ = input[1];
    out_ = output[0];
}

// Finish runs while out_ is still open, so a child that writes during its last moments does not
// hit a closed pipe.
LineProcess::~LineProcess() {
    if (pid_ > 0 && !exitCode_) {
        Finish(std::chrono::seconds(3));
    }
    if (out_ >= 0) {
        close(out_);
    }
}

void LineProcess::WriteLine(const std::string& line) {
    if (in_ < 0) {
        return;
    }
    const std::string text = line + "\n";
    size_t written = 0;
    // A child that died closes the pipe: the write fails instead of raising SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // A pipe may take just part of the text, so the loop goes on from where the last write
    // stopped.
    while (written < text.size()) {
        const ssize_t n = write(in_, text.data() + written, text.size() - written);
        if (n <= 0) {
            return;
        }
        written += static_cast<size_t>(n);
    }
}

// Bytes after a newline stay in buffer_: if "a\nb\nc" arrives at once, the first call returns "a",
// the next "b" without polling, and "c" waits for its newline. The deadline covers the whole call.
// Nothing is returned on timeout, error or end of file, and an unfinished line remains in the
// buffer.
std::optional<std::string> LineProcess::ReadLine(std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    while (true) {
        if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        if (out_ < 0) {
            return std::nullopt;
        }
        pollfd fd{out_, POLLIN, 0};
        if (poll(&fd, 1, Remaining(end)) <= 0) {
            return std::nullopt;
        }
        char chunk[4096];
        const ssize_t got = read(out_, chunk, sizeof chunk);
        if (got <= 0) {
            return std::nullopt;
        }
        buffer_.append(chunk, static_cast<size_t>(got));
    }
}

// Closing the input tells a child that reads to end of file to stop. The exit code is kept because
// a child can be reaped just once, so further calls return the stored value; without a child the
// result is -1.
int LineProcess::Finish(std::chrono::milliseconds deadline) {
    if (exitCode_) {
        return *exitCode_;
    }
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
    if (pid_ <= 0) {
        return -1;
    }
    exitCode_ = Reap(pid_, Clock::now() + deadline);
    return *exitCode_;
}

}  // namespace Rivulo::Testing
