#pragma once

// The component a failure came from. An exception type of a component that the app must treat
// apart (the advertising component's unobserved failures are not reported) also derives from
// ExceptionSource and names it.

#include <exception>
#include <string>
#include <string_view>

namespace Rivulo::Common {

// The advertising component's name as a failure source.
inline constexpr std::string_view kAdvertisingSource = "MicrosoftAdvertising";

class ExceptionSource {
public:
    virtual ~ExceptionSource() = default;
    virtual std::string_view Source() const noexcept = 0;
};

// The source a failure names; empty when it names none.
inline std::string SourceOf(const std::exception_ptr& error) {
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const ExceptionSource& sourced) {
        return std::string(sourced.Source());
    } catch (...) {
        return {};
    }
}

}  // namespace Rivulo::Common
