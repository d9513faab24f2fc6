/*
 * Runs UI operations behind one failure boundary, turns a caught failure into dialog text and
 * builds link addresses. The link builders share PercentEncode for the parts that callers supply
 * as free text.
 */
#include "lib/utils/SafeOperations.h"

#include <cstdint>
#include <span>
#include <stdexcept>

#include "platform/core/Hex.h"

namespace Orvel::UI {

Rivulo::Platform::Task<void> DoSafelyAsync(UnsafeOperationAsync operation, OnError onError, OnError fallback) {
    std::exception_ptr error;
    try {
        if (!operation) {
            // Thrown inside the try block, so an empty operation reaches the handlers like any
            // other failure.
            throw std::invalid_argument("No operation");
        }
        co_await operation();
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        co_return;
    }
    // The handlers run after the try block, so what they throw leaves through the returned task.
    // Only one of them is called; with neither given, the failure ends here.
    if (onError) {
        onError(error);
    } else if (fallback) {
        fallback(error);
    }
}

namespace {

std::string MessageOf(const std::exception_ptr& error, std::exception_ptr* inner) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        if (inner != nullptr) {
            // std::nested_exception does not derive from std::exception, so finding it takes a
            // cast across the thrown object's dynamic type. The pointer it holds may be null,
            // which ErrorText checks.
            if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) {
                *inner = nested->nested_ptr();
            }
        }
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace

std::string ErrorText(const std::exception_ptr& error) {
    if (!error) {
        return {};
    }
    std::exception_ptr inner;
    std::string text = MessageOf(error, &inner);
    if (inner) {
        text += ' ';
        // Passing null stops the descent after one level: A wrapping B wrapping C gives the
        // messages of A and B.
        text += MessageOf(inner, nullptr);
    }
    return text;
}

std::string PercentEncode(std::string_view text) {
    const auto unreserved = [](uint8_t c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~';
    };
    return Rivulo::Platform::Hex::PercentEscape(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), unreserved);
}

std::string StoreReviewUri(std::string_view packageFamilyName) {
    return "ms-windows-store:REVIEW?PFN=" + PercentEncode(packageFamilyName);
}

std::string ProblemReportMailUri(std::string_view address, std::string_view subject, std::string_view body) {
    // '&' is not an unreserved character, so one inside the subject or body is escaped and cannot
    // start another field.
    return "mailto:" + std::string(address) + "?subject=" + PercentEncode(subject) + "&body=" + PercentEncode(body);
}

std::string PublisherSearchUri(std::string_view publisher) {
    return "ms-windows-store://publisher/?name=" + PercentEncode(publisher);
}

std::string StoreSearchUri(std::string_view query) { return "ms-windows-store:Search?query=" + PercentEncode(query); }

}  // namespace Orvel::UI
