/*
 * Creates the ad pages' web engine profile on first use, ties it to the shared user agent text and
 * blocks requests whose scheme is neither http nor https. Get applies the text stored so far and
 * then registers a listener, so later changes reach the same profile.
 */
#include "ads/webads/engine/AdsWebProfile.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

#include "ads/webads/UserAgentHelper.h"
#include "ads/webads/WebRules.h"

namespace Jorn::UI::UWP::Controls {

namespace {

QPointer<QQuickWebEngineProfile> gProfile;
bool gMade = false;
std::atomic<size_t> gBlocked{0};

}  // namespace

void WebOnlyInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (!WebUtils::IsWebScheme(info.requestUrl().scheme().toStdString())) {
        // Relaxed order is enough, as the counter guards no other data.
        gBlocked.fetch_add(1, std::memory_order_relaxed);
        info.block(true);
    }
}

QQuickWebEngineProfile* AdsWebProfile::Get() {
    // The QPointer turns null when the application object, the profile's parent, destroys it, so
    // no dangling pointer is returned.
    if (gProfile) {
        return gProfile;
    }
    // No storage name: off the record.
    auto* profile = new QQuickWebEngineProfile(QCoreApplication::instance());
    profile->setHttpCacheType(QQuickWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QQuickWebEngineProfile::NoPersistentCookies);
    profile->setSpellCheckEnabled(false);
    profile->setUrlRequestInterceptor(new WebOnlyInterceptor(profile));
    const std::string agent = WebUtils::UserAgentHelper::GetDefaultUserAgent();
    if (!agent.empty()) {
        profile->setHttpUserAgent(QString::fromStdString(agent));
    }
    QPointer<QQuickWebEngineProfile> weak(profile);
    // The listener is kept in a static and can outlive the profile, hence the QPointer and the
    // test before use.
    WebUtils::UserAgentHelper::SetListener([weak](const std::string& text) {
        if (weak) {
            weak->setHttpUserAgent(QString::fromStdString(text));
        }
    });
    gProfile = profile;
    gMade = true;
    return profile;
}

bool AdsWebProfile::Exists() { return gMade; }

size_t AdsWebProfile::BlockedRequests() { return gBlocked.load(std::memory_order_relaxed); }

}  // namespace Jorn::UI::UWP::Controls
