#pragma once

// A scripted HTTP(S) server on 127.0.0.1 for tests: scripted_http_server.py run as a child process
// with a port chosen by the system. The script maps paths to answers (see the Python file); every
// request is logged, as one JSON line, before it is answered.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Rivulo::Testing {

struct ServerCertificate {
    std::filesystem::path Certificate;  // PEM; also the CA file that trusts it
    std::filesystem::path Key;
};

// A self-signed certificate for the IP address, made with the openssl command.
ServerCertificate MakeCertificate(const std::filesystem::path& folder, const std::string& ip,
                                  const std::string& name = "server");

class ScriptedHttpServer {
public:
    ScriptedHttpServer(const std::filesystem::path& folder, const nlohmann::json& script,
                       std::optional<ServerCertificate> tls = std::nullopt);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    uint16_t Port() const noexcept { return port_; }
    // Replaces the script; requests that arrive afterwards follow the new one.
    void SetScript(const nlohmann::json& script);
    // "http://127.0.0.1:<port>" + path ("https" with a certificate).
    std::string Url(const std::string& path) const;

    // The log so far: requests, and the server's own events.
    std::vector<nlohmann::json> Log() const;
    // The logged requests of a path.
    std::vector<nlohmann::json> Requests(const std::string& path) const;
    // Waits (reading the log file) for an entry the predicate accepts; nothing after the timeout.
    std::optional<nlohmann::json> WaitForLog(const std::function<bool(const nlohmann::json&)>& predicate,
                                             std::chrono::milliseconds timeout) const;

private:
    std::filesystem::path script_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    bool tls_ = false;
};

}  // namespace Rivulo::Testing
