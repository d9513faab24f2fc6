#pragma once

// Text for a caught failure, for diagnostics: its own message, or one line with the failures it
// wraps.

#include <exception>
#include <string>
#include <string_view>

namespace Rivulo::Platform {

// A failure that keeps the one it wraps (the engine's TorrentException does).
class IWrappingFailure {
public:
    virtual ~IWrappingFailure() = default;
    virtual const std::exception_ptr& InnerException() const noexcept = 0;
};

// The failure's what(); `unknown` for a failure that is not a std::exception.
std::string ExceptionMessage(const std::exception_ptr& failure, std::string_view unknown = "unknown exception");

// The failure's message and those of the failures it wraps (an IWrappingFailure's inner one or a
// std::nested_exception's), joined by " <- ", at most 8 deep; "no failure" for none.
std::string DescribeException(const std::exception_ptr& failure);

}  // namespace Rivulo::Platform
