#pragma once

// The user agent of the ad pages' web views. The text set here is kept until the ads profile is
// made with the first web view, and passed on to it from then on (the engine listens through
// SetListener). A text the engine would refuse (empty or with a control character) throws
// std::system_error with EINVAL and changes nothing.
//
// UI thread (the listener is called on the setter's thread).

#include <functional>
#include <string>
#include <string_view>

namespace Jorn::UI::UWP::WebUtils {

class UserAgentHelper {
public:
    static constexpr std::string_view DesktopUserAgent =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/52.0.2743.116 "
        "Safari/537.36 Edge/15.15063";
    static constexpr std::string_view MobileUserAgent =
        "Mozilla/5.0 (Windows Phone 10.0; Android 6.0.1; Xbox; Xbox One) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/52.0.2743.116 Mobile Safari/537.36 Edge/15.15063";
    static constexpr std::string_view XboxUserAgent =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64; Xbox; Xbox One) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/52.0.2743.116 Safari/537.36 Edge/15.15063";
    static constexpr unsigned URLMON_OPTION_USERAGENT = 0x10000001;
    static constexpr int GET_USERAGENT_RESULT = -2147024882;

    static void SetDefaultUserAgent(const std::string& userAgent);
    // "" until one was set.
    static std::string GetDefaultUserAgent();
    // The app's start-up choice: the mobile text on the Mobile device family, the desktop one
    // otherwise.
    static void InitUserAgent();
    // Called with every accepted text; null removes it.
    static void SetListener(std::function<void(const std::string&)> listener);
};

}  // namespace Jorn::UI::UWP::WebUtils
