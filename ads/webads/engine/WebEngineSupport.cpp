/*
 * Reads the process's user and sandbox switch into a plain value, decides from it whether the
 * engine may run, and if so initialises QtWebEngine before registering the factory of engine
 * views. When refused, neither call is made.
 */
#include "ads/webads/engine/WebEngineSupport.h"

#include <unistd.h>

#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <cstdlib>
#include <cstring>

#include "ads/webads/engine/WebEngineWebView.h"
#include "ads/webads/ui/WebBannerRegistration.h"

namespace Jorn::UI::UWP::Controls {

WebEngineEnvironment CurrentWebEngineEnvironment() {
    const char* sandbox = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
    // Only the exact text "1" counts: an unset variable, "0" or "true" leaves SandboxDisabled
    // false.
    return WebEngineEnvironment{::geteuid() == 0, sandbox != nullptr && std::strcmp(sandbox, "1") == 0};
}

bool CanRunWebEngine(const WebEngineEnvironment& environment) { return !environment.IsRoot || environment.SandboxDisabled; }

bool StartWebEngineBanners(const WebEngineEnvironment& environment) {
    if (!CanRunWebEngine(environment)) {
        return false;
    }
    QtWebEngineQuick::initialize();
    RegisterWebBannerControls([] { return std::make_unique<WebEngineWebView>(); });
    return true;
}

}  // namespace Jorn::UI::UWP::Controls
