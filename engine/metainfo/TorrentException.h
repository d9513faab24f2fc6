#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/core/ExceptionText.h"

namespace Zelvano {

// The engine's general failure. A failure that wraps another keeps it as InnerException.
class TorrentException : public std::runtime_error, public Rivulo::Platform::IWrappingFailure {
public:
    TorrentException() : std::runtime_error("Exception of type 'Zelvano.TorrentException' was thrown.") {}
    explicit TorrentException(const std::string& message) : std::runtime_error(message) {}
    TorrentException(const std::string& message, std::exception_ptr inner)
        : std::runtime_error(message), inner_(std::move(inner)) {}

    const std::exception_ptr& InnerException() const noexcept override { return inner_; }

private:
    std::exception_ptr inner_;
};

}  // namespace Zelvano
