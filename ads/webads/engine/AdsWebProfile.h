#pragma once

// The one browser profile of the ad pages: off the record (nothing on disk: cache and cookies in
// memory), the user agent of UserAgentHelper (kept up to date), and a request interceptor that
// blocks every load that is not http or https (so no page reaches file:, qrc:, data: and the like).
// It is made with the first web view; the engine's processes start with it.
//
// UI thread only.

#include <QWebEngineUrlRequestInterceptor>

#include <atomic>
#include <cstddef>

class QQuickWebEngineProfile;

namespace Jorn::UI::UWP::Controls {

class WebOnlyInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

class AdsWebProfile {
public:
    static QQuickWebEngineProfile* Get();
    // False until the first web view made the profile.
    static bool Exists();
    // Loads the interceptor refused so far.
    static size_t BlockedRequests();
};

}  // namespace Jorn::UI::UWP::Controls
