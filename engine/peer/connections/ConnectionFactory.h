#pragma once

// Makes the connection object for a peer address, by the address's scheme: "tcp" and "ipv6" give
// a TCPConnection. Further kinds (web seeds) register themselves.

#include <functional>
#include <memory>
#include <string>

#include "engine/core/peers/Uri.h"
#include "engine/peer/connections/IConnection.h"

namespace Zelvano::Client::Connections {

class ConnectionFactory {
public:
    // Makes a connection for the URI; localAddress is the address outgoing connects bind (empty:
    // any).
    using ConnectionCreator =
        std::function<std::shared_ptr<IConnection>(const Client::Uri& uri, const std::string& localAddress)>;

    // ArgumentException "cannot be null or empty" (naming "protocol") for an empty scheme,
    // ArgumentNullException ("connectionType") for an empty creator, ArgumentException for a scheme
    // registered already. Schemes compare exactly as stored.
    static void RegisterTypeForProtocol(const std::string& protocol, ConnectionCreator connectionType);

    // The connection for the URI's scheme, not connected yet; null for a scheme nobody registered
    // or when making it fails.
    static std::shared_ptr<IConnection> Create(const Client::Uri& connectionUri,
                                               const std::string& localAddress = {});
};

}  // namespace Zelvano::Client::Connections
