#pragma once

// The failure kinds of the number code. Argument and index errors are the engine's own
// (engine/metainfo/Exceptions.h); arithmetic failures (a result that would be negative, no inverse)
// and division by zero are added here.

#include <stdexcept>

#include "engine/metainfo/Exceptions.h"

namespace Zelvano {

class ArithmeticException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DivideByZeroException : public ArithmeticException {
public:
    DivideByZeroException() : ArithmeticException("Attempted to divide by zero.") {}
};

}  // namespace Zelvano
