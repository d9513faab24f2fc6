/*
 * Keeps one process-wide user agent text and one listener behind a mutex. A new text is checked,
 * stored and then handed to the listener. Registering a listener does not replay the current text,
 * so a late one has to read it with GetDefaultUserAgent.
 */
#include "ads/webads/UserAgentHelper.h"

#include <cerrno>
#include <mutex>
#include <system_error>

#include "lib/utils/uwp/Helper.h"

namespace Jorn::UI::UWP::WebUtils {

namespace {

std::mutex gMutex;
std::string gUserAgent;
std::function<void(const std::string&)> gListener;

}  // namespace

void UserAgentHelper::SetDefaultUserAgent(const std::string& userAgent) {
    bool refused = userAgent.empty();
    // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would be negative
    // and count as control characters.
    for (unsigned char c : userAgent) {
        refused = refused || c < 0x20 || c == 0x7f;
    }
    if (refused) {
        throw std::system_error(EINVAL, std::generic_category(), "the user agent is refused");
    }
    // Copied under the lock but called after its release: gMutex is not recursive, so a listener
    // calling GetDefaultUserAgent would otherwise deadlock.
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard lock(gMutex);
        gUserAgent = userAgent;
        listener = gListener;
    }
    if (listener) {
        listener(userAgent);
    }
}

std::string UserAgentHelper::GetDefaultUserAgent() {
    std::lock_guard lock(gMutex);
    return gUserAgent;
}

void UserAgentHelper::InitUserAgent() {
    using Orvel::Utils::UWP::DeviceFamilyType;
    const bool mobile = Orvel::Utils::UWP::Helper::GetDeviceFormFactorType() == DeviceFamilyType::Mobile;
    const std::string_view agent = mobile ? MobileUserAgent : DesktopUserAgent;
    if (!agent.empty()) {
        SetDefaultUserAgent(std::string(agent));
    }
}

void UserAgentHelper::SetListener(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(gMutex);
    gListener = std::move(listener);
}

}  // namespace Jorn::UI::UWP::WebUtils
