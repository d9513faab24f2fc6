/*
 * Gives stream encryption failures their own type under TorrentException, so a handler for that
 * base catches them too.
 */
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "engine/metainfo/TorrentException.h"

namespace Zelvano::Client::Encryption {

// A failed stream encryption check or handshake.
class EncryptionException : public TorrentException {
public:
    EncryptionException() : TorrentException("Exception of type 'Zelvano.Client.Encryption.EncryptionException' was thrown.") {}
    explicit EncryptionException(const std::string& message) : TorrentException(message) {}
    // inner is the exception behind this one; the base class receives it with the message.
    EncryptionException(const std::string& message, std::exception_ptr inner)
        : TorrentException(message, std::move(inner)) {}
};

}  // namespace Zelvano::Client::Encryption
