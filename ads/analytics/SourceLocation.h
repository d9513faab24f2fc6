#pragma once

// Where a call comes from, captured as a default argument (SourceLocation::current()).

#include <cstdint>
#include <string>
#include <string_view>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace Orvel::Analytics {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang 14 has no std::source_location; the same surface from the compiler's builtins.
class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            const char* function = __builtin_FUNCTION(),
                                            uint_least32_t line = __builtin_LINE()) noexcept {
        SourceLocation where;
        where.file_ = file;
        where.function_ = function;
        where.line_ = line;
        return where;
    }
    constexpr SourceLocation() noexcept = default;
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr uint_least32_t line() const noexcept { return line_; }
    constexpr uint_least32_t column() const noexcept { return 0; }

private:
    const char* file_ = "";
    const char* function_ = "";
    uint_least32_t line_ = 0;
};
#endif

// The bare name of a function from the compiler's description of it: "OnActivated" from
// "void Rivulo::App::OnActivated(const Args&)". Inside a lambda it is the enclosing function's
// name; operators keep their symbol ("operator=="). A name without a parameter list comes back
// unchanged.
std::string BareFunctionName(std::string_view description);

}  // namespace Orvel::Analytics
