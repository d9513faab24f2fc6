#pragma once

// The stored form of a wall-clock time: local civil time as "MM/dd/yyyy HH:mm:ss" (the invariant
// culture's general form), years 1 to 9999 (no time_t range limit). The zone is the process's (TZ),
// read at every call.
//
// Also the user's home region, which Linux has only as the territory of the locale.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Orvel::UniversalBanner::Base {

// Seconds since 0001-01-01 00:00:00 of a civil (zone-less) date and time.
using CivilSeconds = int64_t;

std::string FormatCivil(CivilSeconds value);
// Nothing for text that is not exactly that form or names no valid date.
std::optional<CivilSeconds> ParseCivil(std::string_view text);
// The local civil time of a wall-clock instant.
CivilSeconds ToLocalCivil(std::chrono::system_clock::time_point instant);

class GeographicRegion {
public:
    using Source = std::function<std::string()>;

    // Upper-case territory code ("DE" for "de_DE.UTF-8") of LC_ALL, else LC_ADDRESS, else LANG; ""
    // when none names one.
    static std::string Code();
    // An empty source restores the locale's.
    static void SetSource(Source source);
    static std::string FromLocaleName(std::string_view locale);
};

}  // namespace Orvel::UniversalBanner::Base
