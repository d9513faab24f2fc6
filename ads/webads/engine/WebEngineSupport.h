#pragma once

// Whether QtWebEngine may run in this process, and its start. The engine aborts a process running
// as root unless its sandbox is switched off (QTWEBENGINE_DISABLE_SANDBOX=1): tests that run as
// root set it, the app never does. The check takes the environment as a value, so tests decide it.
//
// UI thread; StartWebEngineBanners before the application object.

namespace Jorn::UI::UWP::Controls {

struct WebEngineEnvironment {
    bool IsRoot = false;
    bool SandboxDisabled = false;
};

WebEngineEnvironment CurrentWebEngineEnvironment();
bool CanRunWebEngine(const WebEngineEnvironment& environment);

// When it can run: QtWebEngineQuick::initialize() and the web banner controls on engine web views.
// No engine process starts here: the ads profile and its processes come with the first web view.
bool StartWebEngineBanners(const WebEngineEnvironment& environment);

}  // namespace Jorn::UI::UWP::Controls
