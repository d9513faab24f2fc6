/*
 * Defines the exception for malformed bencoding, a runtime_error that can also carry the exception
 * behind it.
 */
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace Zelvano::BEncoding {

// Bytes that are not valid bencoding.
class BEncodingException : public std::runtime_error {
public:
    BEncodingException()
        : std::runtime_error("Exception of type 'Zelvano.BEncoding.BEncodingException' was thrown.") {}
    explicit BEncodingException(const std::string& message) : std::runtime_error(message) {}
    BEncodingException(const std::string& message, std::exception_ptr inner)
        : std::runtime_error(message), inner_(std::move(inner)) {}

    // Null unless the two-argument constructor was given one; check before passing it to
    // std::rethrow_exception.
    const std::exception_ptr& InnerException() const noexcept { return inner_; }

private:
    std::exception_ptr inner_;
};

}  // namespace Zelvano::BEncoding
