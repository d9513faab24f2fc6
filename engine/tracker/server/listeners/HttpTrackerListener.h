#pragma once

// The tracker server's HTTP transport: GET "/announce" and "/scrape" on the host and port given.
// Other methods are answered 405, other paths 404. Every answer of the tracker, failures included,
// goes out as a bencoded text/plain body with status 200; a request the tracker cannot handle (a
// repeated query key, a scrape hash that is not 20 bytes) is answered {"failure reason": why}.

#include <memory>
#include <string>

#include "engine/tracker/server/ListenerBase.h"
#include "platform/net/HttpServer.h"
#include "platform/net/IoThreadPool.h"

namespace Zelvano::Tracker::Listeners {

class HttpTrackerListener final : public ListenerBase {
public:
    // At most MaxConnectionsPerAddress open connections from one address by default.
    static constexpr size_t MaxConnectionsPerAddress = 16;
    static Rivulo::Platform::Net::HttpServerOptions DefaultOptions() {
        Rivulo::Platform::Net::HttpServerOptions options;
        options.MaxConnectionsPerAddress = MaxConnectionsPerAddress;
        return options;
    }

    // Options: read deadline, connection and request caps, header limit.
    HttpTrackerListener(std::string host, uint16_t port,
                        Rivulo::Platform::Net::HttpServerOptions options = DefaultOptions(),
                        Rivulo::Platform::Net::IoThreadPool& pool = Rivulo::Platform::Net::IoThreadPool::Shared());
    ~HttpTrackerListener() override;

    bool Running() const override;
    // Binds; TrackerException with the system's reason when it cannot.
    void Start() override;
    void Stop() override;

    // The bound port (the system's choice when 0 was given).
    uint16_t Port() const;
    size_t OpenConnections() const;

    // What the HTTP server answers a request with; public for the benchmark's yardstick.
    Rivulo::Platform::Net::HttpServerResponse Answer(const Rivulo::Platform::Net::HttpServerRequest& request);

private:
    std::string host_;
    uint16_t port_;
    Rivulo::Platform::Net::HttpServerOptions options_;
    Rivulo::Platform::Net::IoThreadPool& pool_;
    std::unique_ptr<Rivulo::Platform::Net::HttpServer> server_;
};

}  // namespace Zelvano::Tracker::Listeners
