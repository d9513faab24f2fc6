#pragma once

// Hands the web-page ad controls to the banner rotation: RegisterWebBannerControls puts the HTML,
// LifeStreet and VazErozave-ad controls into WebBannerControls and the VAST page in its full-screen
// host into the video ads' kits, each over the web views of the given factory. The app calls it
// only when the web engine can run (see engine/WebEngineSupport.h); without it the registry stays
// empty and the web banners are "not available".
//
// UI thread only.

#include "ads/webads/ui/IWebView.h"

namespace Jorn::UI::UWP::Controls {

void RegisterWebBannerControls(WebViewFactory factory);

}  // namespace Jorn::UI::UWP::Controls
