/*
 * Runs a Python HTTP server as a child process and talks to it through files: a JSON script that
 * the server reads and a log that it appends to. The constructor writes the script, starts the
 * child and blocks until it reports its port on standard output. After that, tests replace the
 * script and poll the log, and the destructor kills the child.
 */
#include "tests/support/ScriptedHttpServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace Rivulo::Testing {

namespace fs = std::filesystem;

namespace {

fs::path ScriptPath() { return fs::path(RIVULO_SOURCE_DIR) / "tests" / "support" / "scripted_http_server.py"; }

// Runs a program to its end with its output discarded, and returns its exit code, or -1 when it
// could not start or was ended by a signal. The argv pointers refer into args, which must stay
// unchanged until the spawn.
int Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Makes a self-signed certificate with an unencrypted key. The address goes into subjectAltName
// because clients match an IP address there. A different name keeps a second pair in the same
// folder apart.
ServerCertificate MakeCertificate(const fs::path& folder, const std::string& ip, const std::string& name) {
    ServerCertificate made{folder / (name + "-cert.pem"), folder / (name + "-key.pem")};
    const int status = Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-days", "2", "-subj", "/CN=" + ip, "-addext", "subjectAltName=IP:" + ip,
                            "-keyout", made.Key.string(), "-out", made.Certificate.string()});
    if (status != 0) {
        throw std::runtime_error("openssl could not make a certificate");
    }
    return made;
}

ScriptedHttpServer::ScriptedHttpServer(const fs::path& folder, const nlohmann::json& script,
                                       std::optional<ServerCertificate> tls)
    : script_(folder / "server-script.json"), log_(folder / "server-log.jsonl"), tls_(tls.has_value()) {
    // Written before the spawn, so the script exists when the server starts.
    SetScript(script);
    const auto& scriptFile = script_;
    // Creates the log, or empties one left in the folder, so old entries cannot satisfy a wait.
    std::ofstream(log_).flush();
    // Debian's own interpreter starts faster than a shim on PATH.
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::vector<std::string> args{python, ScriptPath().string(), scriptFile.string(), log_.string()};
    if (tls) {
        args.push_back(tls->Certificate.string());
        args.push_back(tls->Key.string());
    }
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int pipeFds[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copy made on descriptor 1
    // does survive the exec.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    const int result = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this end open, a child that died early would never give the read below
    // an end of file.
    close(pipeFds[1]);
    if (result != 0) {
        close(pipeFds[0]);
        throw std::runtime_error("could not start the test server");
    }
    std::string line;
    char c = 0;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    close(pipeFds[0]);
    // The expected line looks like "PORT 40123", and the number starts at index 5.
    if (line.rfind("PORT ", 0) != 0) {
        // A throwing constructor gets no destructor call, so the child is killed and reaped here.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the test server did not start: " + line);
    }
    port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
}

ScriptedHttpServer::~ScriptedHttpServer() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Reaping the killed child keeps it from staying behind as a zombie.
        waitpid(pid_, nullptr, 0);
    }
}

void ScriptedHttpServer::SetScript(const nlohmann::json& script) {
    // Renamed into place, so that the server never reads half a script.
    const auto next = script_.string() + ".next";
    // The temporary stream closes at the end of this statement, so the whole text is written
    // before the rename.
    std::ofstream(next) << script.dump();
    fs::rename(next, script_);
}

std::string ScriptedHttpServer::Url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<nlohmann::json> ScriptedHttpServer::Log() const {
    std::vector<nlohmann::json> entries;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
        // A line still being written has no end yet.
        if (in.eof()) {
            break;
        }
        // With exceptions turned off, a malformed line comes back as discarded and is skipped.
        auto entry = nlohmann::json::parse(line, nullptr, false);
        if (!entry.is_discarded()) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

std::vector<nlohmann::json> ScriptedHttpServer::Requests(const std::string& path) const {
    std::vector<nlohmann::json> requests;
    for (auto& entry : Log()) {
        // Entries without a path are passed over; the check also keeps the lookup from adding a
        // null member.
        if (entry.contains("path") && entry["path"] == path) {
            requests.push_back(std::move(entry));
        }
    }
    return requests;
}

// Each round reads the log from its start, so an entry from before the call can match. The log is
// checked before the deadline, so even a zero timeout gets one look.
std::optional<nlohmann::json> ScriptedHttpServer::WaitForLog(const std::function<bool(const nlohmann::json&)>& predicate,
                                                             std::chrono::milliseconds timeout) const {
    // The server is another process: its log file is the only signal there is.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (const auto& entry : Log()) {
            if (predicate(entry)) {
                return entry;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace Rivulo::Testing
