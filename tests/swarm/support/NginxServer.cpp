#include "tests/swarm/support/NginxServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace Rivulo::Swarm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

// A port the system hands out on 127.0.0.1 (free when asked; nginx binds it right after).
uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

bool Accepts(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

}  // namespace

bool NginxServer::Available() { return access(kNginx, X_OK) == 0; }

NginxServer::NginxServer(const fs::path& folder, const fs::path& root, const std::string& locations)
    : folder_(folder) {
    if (!Available()) {
        throw std::runtime_error("nginx is not installed");
    }
    fs::create_directories(folder_ / "temp");
    const passwd* user = getpwuid(getuid());
    const std::string userName = user ? user->pw_name : "root";
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
        port_ = FreePort();
        const auto temp = (folder_ / "temp").string();
        std::ofstream(folder_ / "nginx.conf")
            << "daemon off;\nworker_processes 1;\n"
            << (getuid() == 0 ? "user " + userName + ";\n" : std::string())
            << "pid " << (folder_ / "nginx.pid").string() << ";\n"
            << "error_log " << (folder_ / "error.log").string() << " warn;\n"
            << "events { worker_connections 256; }\n"
            << "http {\n  access_log " << (folder_ / "access.log").string() << ";\n"
            << "  client_body_temp_path " << temp << "/body;\n  proxy_temp_path " << temp << "/proxy;\n"
            << "  fastcgi_temp_path " << temp << "/fastcgi;\n  uwsgi_temp_path " << temp << "/uwsgi;\n"
            << "  scgi_temp_path " << temp << "/scgi;\n  sendfile on;\n  keepalive_timeout 0;\n"
            << "  default_type application/octet-stream;\n"
            << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << root.string() << ";\n"
            << locations << "\n  }\n}\n";
        std::vector<std::string> args{kNginx, "-e", (folder_ / "error.log").string(), "-p", folder_.string(),
                                      "-c", (folder_ / "nginx.conf").string()};
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, kNginx, nullptr, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("nginx could not be started");
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool up = false;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                break;  // it exited: the port was taken meanwhile, or the configuration failed
            }
            if (Accepts(port_)) {
                up = true;
                break;
            }
            // Polling a separate process: there is no event to wait on.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (up) {
            pid_ = pid;
        } else {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    if (pid_ < 0) {
        std::ifstream log(folder_ / "error.log");
        std::stringstream text;
        text << log.rdbuf();
        throw std::runtime_error("nginx did not start: " + text.str());
    }
}

NginxServer::~NginxServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::string NginxServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string NginxServer::AccessLog() const {
    std::ifstream log(folder_ / "access.log");
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
}

}  // namespace Rivulo::Swarm
