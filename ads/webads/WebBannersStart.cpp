#include "ads/webads/WebBannersStart.h"

#if RIVULO_WEBENGINE
#include "ads/webads/engine/WebEngineSupport.h"
#endif

namespace Jorn::UI::UWP::Controls {

bool StartWebBanners() {
#if RIVULO_WEBENGINE
    return StartWebEngineBanners(CurrentWebEngineEnvironment());
#else
    return false;
#endif
}

}  // namespace Jorn::UI::UWP::Controls
