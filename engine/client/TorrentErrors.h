#pragma once

// A torrent's failures: the last error it ran into, and the failure kinds of its lifecycle.

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "engine/client/disk/StorageErrors.h"
#include "engine/metainfo/TorrentException.h"

namespace Zelvano::Client {

enum class Reason : int32_t {
    ReadFailure = 0,
    WriteFailure = 1,
};

// The failure that put a torrent into its error state, and what it was doing.
class Error {
public:
    Error(Client::Reason reason, std::exception_ptr exception) : exception_(std::move(exception)), reason_(reason) {}

    const std::exception_ptr& Exception() const noexcept { return exception_; }
    Client::Reason Reason() const noexcept { return reason_; }

private:
    std::exception_ptr exception_;
    Client::Reason reason_;
};

// A start without a folder to save into. The message is empty: the app words it.
class InvalidSaveFolderException : public TorrentException {
public:
    explicit InvalidSaveFolderException(std::string torrentName)
        : TorrentException(""), torrentName_(std::move(torrentName)) {}

    const std::string& TorrentName() const noexcept { return torrentName_; }

private:
    std::string torrentName_;
};

// Metainfo that cannot be loaded.
class TorrentLoadException : public TorrentException {
public:
    using TorrentException::TorrentException;
};

}  // namespace Zelvano::Client
