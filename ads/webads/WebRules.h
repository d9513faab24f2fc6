#pragma once

// The rules of the web-page ad controls that need no web view: the LifeStreet page address, the
// maker-domain test of the VazErozave-ad banner, the package address of a script, the load and
// refresh alarms, and which addresses a banner may launch or load at all.
//
// Qt-free. Alarmclock runs on an injected IClock's steady Now(): a change of the wall clock moves
// no alarm.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/core/Clock.h"

namespace Jorn::UI::UWP::WebUtils {

// The shortest decimal text that reads back as the same value, "." as the separator; "NaN",
// "Infinity", "-Infinity" for the others (an unset size is NaN).
std::string FormatBannerNumber(double value);

// source + "?" + "appid={0}&adkey={1}&slot={2}&width={3}&height={4}"; the three texts are
// percent-encoded, so "&" or "#" in a value stays inside it.
std::string BannerPageAddress(std::string_view source, std::string_view appId, std::string_view adKey,
                              std::string_view slotName, double width, double height);

// The host is the domain or below it ("a.maker.com" for "maker.com"), without regard to case; an
// empty host or an empty domain matches nothing.
bool IsInsideMakerDomain(std::string_view host, std::string_view domain);

// "http" or "https", without regard to case.
bool IsWebScheme(std::string_view scheme);

// "qrc:/" + assembly + "/" + folder + "/" + file; throws std::invalid_argument when a part is
// empty where it must not be, or any path segment is "." or "..".
std::string PackageFileUrl(std::string_view assemblyName, std::string_view folder, std::string_view fileName);

}  // namespace Jorn::UI::UWP::WebUtils

namespace Jorn::UI::UWP::Controls::HtmlBanner::Common {

class Alarmclock {
public:
    Alarmclock(Rivulo::Platform::IClock& clock, double milliseconds);

    // True once the clock's now is past the alarm time.
    bool IsTime() const;

private:
    Rivulo::Platform::IClock* clock_;
    Rivulo::Platform::IClock::TimePoint alarmTime_;
};

}  // namespace Jorn::UI::UWP::Controls::HtmlBanner::Common
