#pragma once

// Debian's nginx as a static file server for tests and benches: its own process on 127.0.0.1, a
// free port, a generated configuration (no daemon, prefix, pid and logs in the given folder, the
// running user), stopped by its PID. Extra "location" blocks may be given as configuration text.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace Rivulo::Swarm {

class NginxServer {
public:
    // Serves the files below root. Throws std::runtime_error when nginx is missing or does not start.
    NginxServer(const std::filesystem::path& folder, const std::filesystem::path& root,
                const std::string& locations = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    static bool Available();
    uint16_t Port() const noexcept { return port_; }
    // "http://127.0.0.1:<port>" + path.
    std::string Url(const std::string& path) const;
    // The access log so far.
    std::string AccessLog() const;

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

}  // namespace Rivulo::Swarm
