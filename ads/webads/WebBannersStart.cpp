/*
 * Chooses the user agent first, then starts the web engine banners, or returns false in a build
 * without the engine.
 */
#include "ads/webads/WebBannersStart.h"

#include "ads/webads/UserAgentHelper.h"

#if RIVULO_WEBENGINE
#include "ads/webads/engine/WebEngineSupport.h"
#endif

namespace Jorn::UI::UWP::Controls {

bool StartWebBanners() {
    WebUtils::UserAgentHelper::InitUserAgent();
#if RIVULO_WEBENGINE
    return StartWebEngineBanners(CurrentWebEngineEnvironment());
#else
    return false;
#endif
}

}  // namespace Jorn::UI::UWP::Controls
