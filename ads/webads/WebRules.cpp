/*
 * Builds the addresses that web banners load, tests hosts and schemes by their text, and keeps a
 * deadline on a clock. Case folding covers ASCII letters alone, so no result depends on the
 * locale. Alarmclock computes its deadline once, when constructed, and afterwards just compares it
 * with the clock, which it does not own and which must outlive it.
 */
#include "ads/webads/WebRules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "lib/utils/SafeOperations.h"

namespace Jorn::UI::UWP::WebUtils {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = Lower(c);
    }
    return out;
}

}  // namespace

std::string FormatBannerNumber(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    // to_chars ignores the locale: 320.0 gives "320" and 300.5 gives "300.5". The longest
    // shortest-form double takes 24 characters, so the buffer has ample room.
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("NaN");
}

std::string BannerPageAddress(std::string_view source, std::string_view appId, std::string_view adKey,
                              std::string_view slotName, double width, double height) {
    using Orvel::UI::PercentEncode;
    std::string address(source);
    // The question mark is added unconditionally, so source must not bring a query of its own.
    address += "?appid=" + PercentEncode(appId);
    address += "&adkey=" + PercentEncode(adKey);
    address += "&slot=" + PercentEncode(slotName);
    address += "&width=" + FormatBannerNumber(width);
    address += "&height=" + FormatBannerNumber(height);
    return address;
}

bool IsInsideMakerDomain(std::string_view host, std::string_view domain) {
    if (host.empty() || domain.empty()) {
        return false;
    }
    const std::string h = ToLower(host);
    const std::string d = ToLower(domain);
    if (h == d) {
        return true;
    }
    // The dot test keeps out hosts that merely end in the same letters. For "maker.com",
    // "a.maker.com" has a dot at index 1 and matches, while "notmaker.com" has a "t" at index 2
    // and does not. The size test comes first so that the subtractions cannot wrap.
    return h.size() > d.size() && h.compare(h.size() - d.size(), d.size(), d) == 0 && h[h.size() - d.size() - 1] == '.';
}

bool IsWebScheme(std::string_view scheme) {
    const std::string s = ToLower(scheme);
    return s == "http" || s == "https";
}

std::string PackageFileUrl(std::string_view assemblyName, std::string_view folder, std::string_view fileName) {
    if (assemblyName.empty() || fileName.empty()) {
        throw std::invalid_argument("a package file needs its assembly and file name");
    }
    std::string path(assemblyName);
    if (!folder.empty()) {
        path += "/";
        path += folder;
    }
    path += "/";
    path += fileName;
    size_t start = 0;
    // start may equal the size, so a trailing slash yields a last, empty segment and is refused.
    // Checking the joined path also covers a folder of several levels: "a/b" passes, "a//b" does
    // not.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string_view segment(path.data() + start, end - start);
        if (segment.empty() || segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos) {
            throw std::invalid_argument("a package file's path may not leave the package: " + path);
        }
        start = end + 1;
    }
    return "qrc:/" + path;
}

}  // namespace Jorn::UI::UWP::WebUtils

namespace Jorn::UI::UWP::Controls::HtmlBanner::Common {

Alarmclock::Alarmclock(Rivulo::Platform::IClock& clock, double milliseconds) : clock_(&clock) {
    // Negative or NaN: due at once; far too large: never before the clock's own end.
    double ms = std::isnan(milliseconds) || milliseconds < 0 ? 0 : milliseconds;
    // NaN has to be replaced before this line: std::min would return it unchanged, and the cast to
    // the clock's duration would have no valid result.
    ms = std::min(ms, 1e12);  // about 31 years, well inside the clock's range
    alarmTime_ = clock.Now() + std::chrono::duration_cast<Rivulo::Platform::IClock::Duration>(
                                   std::chrono::duration<double, std::milli>(ms));
}

bool Alarmclock::IsTime() const { return clock_->Now() > alarmTime_; }

}  // namespace Jorn::UI::UWP::Controls::HtmlBanner::Common
