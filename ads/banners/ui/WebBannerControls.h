#pragma once

// The seam to the web-page ad controls. A web banner wrapper sets an IWebBannerControl up and hears
// its three events; WebBannerControls is the registry of the controls the web ads provide (HTML,
// LifeStreet, VazErozave-ad; the VAST page and its full-screen host go to the video ads' kits).
// While it is empty, the web wrappers fail their construction with "web banners are not available"
// (the rotation reports it and shows the next entry) and the VAST adapter is never ready.
//
// UI thread only.

#include <QQuickItem>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ads/videoads/VideoAdKits.h"
#include "lib/utils/Event.h"

namespace Orvel::UniversalBanner::UWP {

struct WebBannerClickedArgs {
    QUrl Uri;
};
struct WebBannerErrorArgs {
    std::exception_ptr Ex;
};
struct WebBannerLoadedArgs {};

class IWebBannerControl {
public:
    virtual ~IWebBannerControl() = default;

    Orvel::Utils::Event<IWebBannerControl, WebBannerLoadedArgs> BannerLoaded;
    Orvel::Utils::Event<IWebBannerControl, WebBannerErrorArgs> ErrorOccurred;
    Orvel::Utils::Event<IWebBannerControl, WebBannerClickedArgs> BannerClicked;

    // The item hosted by the banner control; owned by the web control.
    virtual QQuickItem* Item() = 0;
    virtual void SetSource(const QUrl& source) = 0;
    virtual void SetForcedLink(const QUrl&) {}
    virtual void SetIsAutoLinkOpenEnabled(bool value) = 0;
    virtual void SetRefreshInterval(int seconds) = 0;
    virtual void SetLoadingTimeout(int seconds) = 0;
    // LifeStreet only.
    virtual void SetLifeStreet(const std::string& /*appId*/, const std::string& /*adKey*/, const std::string& /*slotName*/) {}
    // True for the HTML banner control (the one whose link opening follows the wrapper's flag).
    virtual bool IsHtmlBanner() const { return false; }
    virtual bool IsVazErozaveBanner() const { return false; }
};

enum class WebBannerKind { Html, LifeStreet, VazErozaveAd };

class WebBannerControls {
public:
    using Factory = std::function<std::unique_ptr<IWebBannerControl>()>;

    static std::unique_ptr<IWebBannerControl> Create(WebBannerKind kind);
    static void Register(WebBannerKind kind, Factory factory);
    // The VAST page in its full-screen host; also becomes the video ads' default.
    static void RegisterVast(std::function<std::shared_ptr<IVastBanner>(const VastBannerSettings&)> factory);
    static void Clear();
};

}  // namespace Orvel::UniversalBanner::UWP
