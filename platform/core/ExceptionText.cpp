/*
 * Reads the text of a stored exception by rethrowing it and catching it again, once for a single
 * message or repeatedly along a chain of wrapped failures.
 */
#include "platform/core/ExceptionText.h"

namespace Rivulo::Platform {

namespace {

constexpr int kMaxDepth = 8;

}  // namespace

// `failure` must not be null, because std::rethrow_exception requires a real exception;
// DescribeException() checks for null itself.
std::string ExceptionMessage(const std::exception_ptr& failure, std::string_view unknown) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return std::string(unknown);
    }
}

std::string DescribeException(const std::exception_ptr& failure) {
    std::string text;
    std::exception_ptr current = failure;
    for (int depth = 0; current && depth < kMaxDepth; ++depth) {
        if (depth > 0) {
            text += " <- ";
        }
        // A copy of the inner pointer, taken while `current` still keeps the outer exception
        // alive. Failure A wrapping B gives "A <- B".
        std::exception_ptr next;
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            text += e.what();
            if (const auto* wrapping = dynamic_cast<const IWrappingFailure*>(&e)) {
                next = wrapping->InnerException();
            } else if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) {
                next = nested->nested_ptr();
            }
        } catch (...) {
            text += "unknown exception";
        }
        current = next;
    }
    return text.empty() ? "no failure" : text;
}

}  // namespace Rivulo::Platform
