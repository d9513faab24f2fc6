#pragma once

// A peer connection that could not be made or broke down.

#include <exception>
#include <string>
#include <utility>

#include "engine/metainfo/TorrentException.h"

namespace Zelvano::Client {

class ConnectionException : public TorrentException {
public:
    ConnectionException()
        : TorrentException("Exception of type 'Zelvano.Client.ConnectionException' was thrown.") {}
    explicit ConnectionException(const std::string& message) : TorrentException(message) {}
    ConnectionException(const std::string& message, std::exception_ptr inner)
        : TorrentException(message, std::move(inner)) {}
};

}  // namespace Zelvano::Client
