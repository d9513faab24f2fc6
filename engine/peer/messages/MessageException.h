#pragma once

// The failures of building, decoding and exchanging messages.

#include <exception>
#include <string>
#include <utility>

#include "engine/metainfo/TorrentException.h"

namespace Zelvano::Client {

// A message the engine cannot build or decode.
class MessageException : public TorrentException {
public:
    MessageException() : TorrentException("Exception of type 'Zelvano.Client.MessageException' was thrown.") {}
    explicit MessageException(const std::string& message) : TorrentException(message) {}
    MessageException(const std::string& message, std::exception_ptr inner)
        : TorrentException(message, std::move(inner)) {}
};

// A peer that broke the protocol.
class ProtocolException : public TorrentException {
public:
    ProtocolException() : TorrentException("Exception of type 'Zelvano.Client.ProtocolException' was thrown.") {}
    explicit ProtocolException(const std::string& message) : TorrentException(message) {}
    ProtocolException(const std::string& message, std::exception_ptr inner)
        : TorrentException(message, std::move(inner)) {}
};

}  // namespace Zelvano::Client
