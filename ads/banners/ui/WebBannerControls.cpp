/*
 * Keeps one process-wide map from banner kind to control factory behind a mutex, filled by
 * Register and looked up by Create; the VAST factory goes into the video ads' default kits
 * instead, so Clear does not remove it.
 */
#include "ads/banners/ui/WebBannerControls.h"

#include <map>
#include <mutex>

#include "ads/banners/IBanner.h"

namespace Orvel::UniversalBanner::UWP {

namespace {

std::mutex gMutex;
std::map<WebBannerKind, WebBannerControls::Factory>& Registry() {
    static std::map<WebBannerKind, WebBannerControls::Factory> registry;
    return registry;
}

}  // namespace

std::unique_ptr<IWebBannerControl> WebBannerControls::Create(WebBannerKind kind) {
    Factory factory;
    {
        // Only the lookup and the copy hold the lock; the factory runs after release, so one that
        // calls Register cannot deadlock on this non-recursive mutex.
        std::lock_guard lock(gMutex);
        if (auto it = Registry().find(kind); it != Registry().end()) {
            factory = it->second;
        }
    }
    if (!factory) {
        throw NotAvailableException("web banners are not available");
    }
    return factory();
}

void WebBannerControls::Register(WebBannerKind kind, Factory factory) {
    std::lock_guard lock(gMutex);
    Registry()[kind] = std::move(factory);
}

void WebBannerControls::RegisterVast(std::function<std::shared_ptr<IVastBanner>(const VastBannerSettings&)> factory) {
    VideoAdKits kits = VideoAdKits::Default();
    kits.Vast = std::move(factory);
    VideoAdKits::SetDefault(std::move(kits));
}

void WebBannerControls::Clear() {
    std::lock_guard lock(gMutex);
    Registry().clear();
}

}  // namespace Orvel::UniversalBanner::UWP
