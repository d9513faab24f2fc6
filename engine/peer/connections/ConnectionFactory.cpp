/*
 * Keeps a process-wide table from URI scheme to a function that makes a connection, filled with
 * the built-in schemes on first use. RegisterTypeForProtocol adds to it and Create looks a scheme
 * up; both take the table's lock, and Create lets go of it before it calls the function it found.
 * A scheme that is not in the table and a creator that throws both end in a null result.
 */
#include "engine/peer/connections/ConnectionFactory.h"

#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include "engine/metainfo/Exceptions.h"
#include "engine/peer/connections/HttpConnection.h"
#include "engine/peer/connections/TCPConnection.h"
#include "platform/core/Log.h"

namespace Zelvano::Client::Connections {

namespace {

constexpr Rivulo::Platform::Logger log{"ConnectionFactory"};

struct Registry {
    std::mutex locker;
    std::map<std::string, ConnectionFactory::ConnectionCreator> trackerTypes;

    Registry() {
        auto tcp = [](const Client::Uri& uri,
                      const std::string& localAddress) -> std::shared_ptr<IConnection> {
            return std::make_shared<TCPConnection>(uri, localAddress);
        };
        trackerTypes.emplace("tcp", tcp);
        trackerTypes.emplace("ipv6", tcp);
        trackerTypes.emplace("http", [](const Client::Uri& uri, const std::string&) -> std::shared_ptr<IConnection> {
            return std::make_shared<HttpConnection>(uri);
        });
    }
};

// Allocated once and not deleted, so code that still makes connections while static objects are
// being destroyed finds a live table and mutex.
Registry& TheRegistry() {
    static auto* registry = new Registry();
    return *registry;
}

}  // namespace

void ConnectionFactory::RegisterTypeForProtocol(const std::string& protocol,
                                                ConnectionCreator connectionType) {
    if (protocol.empty()) {
        throw ArgumentException("cannot be null or empty", "protocol");
    }
    if (!connectionType) {
        throw ArgumentNullException("connectionType");
    }
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.locker);
    // emplace leaves an existing entry as it is, so a second creator for "tcp" throws here and the
    // first one stays in use.
    if (!registry.trackerTypes.emplace(protocol, std::move(connectionType)).second) {
        throw ArgumentException("An item with the same key has already been added.", "protocol");
    }
}

std::shared_ptr<IConnection> ConnectionFactory::Create(const Client::Uri& connectionUri,
                                                       const std::string& localAddress) {
    ConnectionCreator creator;
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.locker);
        auto found = registry.trackerTypes.find(connectionUri.Scheme());
        if (found == registry.trackerTypes.end()) {
            return nullptr;
        }
        // Copied so that the creator runs without the lock: a slow one holds up no other caller,
        // and one that registers a scheme does not deadlock.
        creator = found->second;
    }
    try {
        return creator(connectionUri, localAddress);
    } catch (const std::exception& e) {
        log.Write("no connection for {}: {}", connectionUri.ToString(), e.what());
    } catch (...) {
        log.Write("no connection for {}", connectionUri.ToString());
    }
    return nullptr;
}

}  // namespace Zelvano::Client::Connections
