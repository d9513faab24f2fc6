/*
 * Converts instants to local civil seconds, turns those into text and back, and finds the user's
 * region. The calendar work rests on two inverse helpers that count days from 1970, and kEpochDays
 * shifts between that origin and year 1. Parsing runs a date through both helpers to refuse
 * impossible ones. The region source is shared by the whole process under a mutex and goes before
 * the environment variables.
 */
#include "ads/banners/LocalDateTime.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace Orvel::UniversalBanner::Base {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year starts in March here, so the leap day comes last and one formula fits the month
    // lengths; January and February count to the year before. 1970-01-01 becomes day 306 of 1969,
    // and the result is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2;
}

const int64_t kEpochDays = DaysFromCivil(1, 1, 1);  // 0001-01-01 from 1970-01-01

// Rounds down where plain division rounds toward zero: -1 by 86400 gives -1, so FormatCivil is
// left with 86399 seconds and not a negative time of day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::mutex gRegionMutex;
GeographicRegion::Source gRegionSource;

}  // namespace

std::string FormatCivil(CivilSeconds value) {
    int64_t days = FloorDiv(value, 86400);
    int64_t rest = value - days * 86400;
    int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    CivilFromDays(days + kEpochDays, y, m, d);
    char text[40];
    std::snprintf(text, sizeof text, "%02u/%02u/%04lld %02d:%02d:%02d", m, d, static_cast<long long>(y),
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return text;
}

std::optional<CivilSeconds> ParseCivil(std::string_view text) {
    // MM/dd/yyyy HH:mm:ss
    if (text.size() != 19 || text[2] != '/' || text[5] != '/' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    // A non-digit yields -1, which the range check below refuses for every field.
    auto number = [&](size_t at, size_t length) -> int {
        int value = 0;
        for (size_t i = at; i < at + length; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return -1;
            }
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    int month = number(0, 2);
    int day = number(3, 2);
    int year = number(6, 4);
    int hour = number(11, 2);
    int minute = number(14, 2);
    int second = number(17, 2);
    if (month < 1 || month > 12 || day < 1 || year < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59) {
        return std::nullopt;
    }
    // The day has had no upper check yet; the round trip does it, as 02/30/2023 comes back as
    // 03/02/2023 and no longer matches.
    int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    CivilFromDays(days, y, m, d);
    if (y != year || m != static_cast<unsigned>(month) || d != static_cast<unsigned>(day)) {
        return std::nullopt;  // 02/30 and the like
    }
    return (days - kEpochDays) * 86400 + hour * 3600 + minute * 60 + second;
}

CivilSeconds ToLocalCivil(std::chrono::system_clock::time_point instant) {
    int64_t seconds = std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
    // localtime_r need not look at TZ again by itself; tzset makes a changed zone count.
    tzset();
    time_t t = static_cast<time_t>(seconds);
    std::tm local{};
    int64_t offset = 0;
    if (localtime_r(&t, &local) != nullptr) {
        offset = local.tm_gmtoff;
    }
    // kEpochDays is -719162, so subtracting it adds the days since year 1. The offset includes
    // daylight saving and stays 0, meaning UTC, when localtime_r fails.
    return seconds + offset - kEpochDays * 86400;
}

std::string GeographicRegion::FromLocaleName(std::string_view locale) {
    size_t underscore = locale.find('_');
    if (underscore == std::string_view::npos) {
        return "";
    }
    std::string code;
    for (size_t i = underscore + 1; i < locale.size(); ++i) {
        char c = locale[i];
        if (c == '.' || c == '@') {
            break;
        }
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return "";
        }
        code += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return code;
}

std::string GeographicRegion::Code() {
    {
        std::lock_guard lock(gRegionMutex);
        // The source runs with the mutex held, so it must not call Code or SetSource itself.
        if (gRegionSource) {
            return gRegionSource();
        }
    }
    for (const char* name : {"LC_ALL", "LC_ADDRESS", "LANG"}) {
        const char* value = std::getenv(name);
        // The first variable with a value decides, even if it names no territory: LC_ALL=C gives
        // "" whatever LANG holds.
        if (value != nullptr && *value != '\0') {
            return FromLocaleName(value);
        }
    }
    return "";
}

void GeographicRegion::SetSource(Source source) {
    std::lock_guard lock(gRegionMutex);
    gRegionSource = std::move(source);
}

}  // namespace Orvel::UniversalBanner::Base
