#pragma once

// The utility library's argument failures. Each keeps its message as what() and names the
// parameter it is about.

#include <stdexcept>
#include <string>
#include <utility>

namespace Orvel::Utils {

class ArgumentException : public std::invalid_argument {
public:
    explicit ArgumentException(const std::string& message, std::string paramName = {})
        : std::invalid_argument(message), paramName_(std::move(paramName)) {}

    const std::string& ParamName() const noexcept { return paramName_; }

private:
    std::string paramName_;
};

// An absent argument.
class ArgumentNullException : public ArgumentException {
public:
    explicit ArgumentNullException(std::string paramName)
        : ArgumentException("Value cannot be null.", std::move(paramName)) {}
};

class ArgumentOutOfRangeException : public ArgumentException {
public:
    explicit ArgumentOutOfRangeException(
        std::string paramName, const std::string& message = "Specified argument was out of the range of valid values.")
        : ArgumentException(message, std::move(paramName)) {}
};

// An operation that the object's state does not allow.
class InvalidOperationException : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

}  // namespace Orvel::Utils
