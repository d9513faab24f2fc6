#pragma once

#include <stdexcept>
#include <string>

namespace Zelvano {

// A call that the object's current state does not allow.
class InvalidOperationException : public std::logic_error {
public:
    InvalidOperationException() : std::logic_error("Operation is not valid due to the current state of the object.") {}
    explicit InvalidOperationException(const std::string& message) : std::logic_error(message) {}
};

}  // namespace Zelvano
