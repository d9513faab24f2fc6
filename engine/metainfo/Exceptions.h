#pragma once

// The engine's argument, lookup, cast and format failures. Each keeps its message as what(); the
// argument kinds also name the parameter they are about.

#include <stdexcept>
#include <string>
#include <utility>

namespace Zelvano {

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
        std::string paramName,
        const std::string& message = "Specified argument was out of the range of valid values.")
        : ArgumentException(message, std::move(paramName)) {}
};

// Reading or writing past the end of a buffer.
class IndexOutOfRangeException : public std::out_of_range {
public:
    IndexOutOfRangeException() : std::out_of_range("Index was outside the bounds of the array.") {}
    explicit IndexOutOfRangeException(const std::string& message) : std::out_of_range(message) {}
};

class KeyNotFoundException : public std::out_of_range {
public:
    KeyNotFoundException() : std::out_of_range("The given key was not present in the dictionary.") {}
    explicit KeyNotFoundException(const std::string& message) : std::out_of_range(message) {}
};

// A value of another kind than the one asked for.
class InvalidCastException : public std::runtime_error {
public:
    explicit InvalidCastException(const std::string& message) : std::runtime_error(message) {}
};

// Text that does not parse as the number or code it should be.
class FormatException : public std::invalid_argument {
public:
    FormatException() : std::invalid_argument("Input string was not in a correct format.") {}
    explicit FormatException(const std::string& message) : std::invalid_argument(message) {}
};

class NotSupportedException : public std::logic_error {
public:
    NotSupportedException() : std::logic_error("Specified method is not supported.") {}
    explicit NotSupportedException(const std::string& message) : std::logic_error(message) {}
};

}  // namespace Zelvano
