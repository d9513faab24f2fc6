#pragma once

// The app's start of the web banners, before its application object: the ad pages' user agent
// (UserAgentHelper::InitUserAgent), then, with the web engine built in
// (RIVULO_WEBENGINE) and able to run here, it prepares QtWebEngine and registers the web banner
// controls; otherwise it does nothing and the web banners stay "not available". As root the
// engine runs only with its sandbox switched off (QTWEBENGINE_DISABLE_SANDBOX=1), which the app
// never does itself: as root without it, no web engine.

namespace Jorn::UI::UWP::Controls {

// True when the web banners were registered.
bool StartWebBanners();

}  // namespace Jorn::UI::UWP::Controls
