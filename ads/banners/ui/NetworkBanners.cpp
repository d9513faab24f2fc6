/*
 * Implements two families of wrapper on BannerWrapperBase, which has already picked the resource
 * when their constructor bodies run. A kit wrapper checks its attributes and then always throws. A
 * web wrapper reads and checks its settings, creates its control, passes the settings on,
 * subscribes to the control's events and gives its item to the base. Unload removes those
 * subscriptions, and the destructor calls it as well.
 */
#include "ads/banners/ui/NetworkBanners.h"

#include <algorithm>

#include "ads/banners/AdsAddresses.h"

namespace Orvel::UniversalBanner::UWP {

KitBanner::KitBanner(BannerInfo info, Size size, std::initializer_list<const char*> required, const char* kit)
    : BannerWrapperBase(std::move(info), size, 0, true) {
    // The values are dropped; the reads are there for their failure. They come first so that a
    // missing attribute is reported in preference to the unavailable kit.
    for (const char* name : required) {
        resource_->GetAttribute(name);
    }
    throw NotAvailableException(std::string(kit) + " is not available on this system");
}

PubCenterBanner::PubCenterBanner(BannerInfo info, Size size)
    : KitBanner(std::move(info), size, {"ApplicationId", "UnitId"}, "Microsoft Advertising") {}

AdDuplexBanner::AdDuplexBanner(BannerInfo info, Size size)
    : KitBanner(std::move(info), size, {"AppKey", "AdUnitId"}, "AdDuplex") {}

MiracleGamesBanner::MiracleGamesBanner(BannerInfo info, Size size)
    : KitBanner(std::move(info), size, {"AppKey", "AdUnitId"}, "MiracleGames") {}

bool IsRefusedAdDuplexLink(const std::optional<std::string>& link) {
    // An ad without a link is not refused. A present link is lowered in a copy to match the
    // lower-case list, and only a match of the whole text counts.
    if (!link) {
        return false;
    }
    std::string lower = *link;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto refused = AdsAddresses::AdDuplexRefusedLinks();
    return std::find(refused.begin(), refused.end(), lower) != refused.end();
}

WebBannerWrapper::WebBannerWrapper(BannerInfo info, Size size, WebBannerKind kind)
    : BannerWrapperBase(std::move(info), size, 0, false), kind_(kind) {
    std::string appId;
    std::string adKey;
    std::string slotName;
    if (kind == WebBannerKind::LifeStreet) {
        appId = resource_->GetAttribute("app_id");
        adKey = resource_->GetAttribute("ad_key");
        slotName = resource_->GetAttribute("slot_name");
    }
    const QUrl source = RequireWebUrl(resource_->GetAttribute("src"), "src");
    std::string forced;
    // The kind is tested first, so the other kinds never look for this attribute. When it is
    // present it must pass the same address check as the source, or construction fails.
    const bool hasForced = kind == WebBannerKind::Html && resource_->TryGetString("forced_link", "", forced);
    const QUrl forcedLink = hasForced ? RequireWebUrl(forced, "forced_link") : QUrl();
    int32_t refresh = 0;
    int32_t timeout = 0;
    // An entry that lacks these hands 0 to the control.
    resource_->TryGetInt("refresh_interval", 0, refresh);
    resource_->TryGetInt("loading_timeout", 0, timeout);

    web_ = WebBannerControls::Create(kind);
    web_->SetSource(source);
    if (hasForced) {
        web_->SetForcedLink(forcedLink);
    }
    if (kind == WebBannerKind::LifeStreet) {
        web_->SetLifeStreet(appId, adKey, slotName);
    }
    web_->SetIsAutoLinkOpenEnabled(isAutoOpenEnable_);
    web_->SetRefreshInterval(refresh);
    web_->SetLoadingTimeout(timeout);
    // Unload removes the handlers by position, so the order loaded, error, clicked must stay the
    // same in both places. The handlers capture this and must be gone before the wrapper is.
    tokens_ = {
        web_->BannerLoaded.Add([this](IWebBannerControl&, const WebBannerLoadedArgs&) { RaiseRefreshed(); }),
        web_->ErrorOccurred.Add([this](IWebBannerControl&, const WebBannerErrorArgs&) { RaiseFailed(); }),
        web_->BannerClicked.Add([this](IWebBannerControl&, const WebBannerClickedArgs& e) {
            Clicked.Raise(*this, BannerClickedArgs(e.Uri.toString().toStdString(), BannerClickedArgs::Target::Web));
        }),
    };
    SetControl(web_->Item());
}

// The base destructor deletes whatever control_ still holds, so the pointer is cleared here,
// before that destructor runs.
WebBannerWrapper::~WebBannerWrapper() {
    Unload();
    // The web control owns its item.
    control_ = nullptr;
}

// The flag is always stored, but only an HTML control receives the change; other controls keep the
// value the constructor gave them.
void WebBannerWrapper::SetIsAutoOpenEnable(bool value) {
    isAutoOpenEnable_ = value;
    if (web_ && web_->IsHtmlBanner()) {
        web_->SetIsAutoLinkOpenEnabled(value);
    }
}

void WebBannerWrapper::Unload() {
    // Clearing the tokens makes a second call stop here, so an explicit Unload followed by the
    // destructor removes nothing twice.
    if (!web_ || tokens_.size() != 3) {
        return;
    }
    if (kind_ == WebBannerKind::VazErozaveAd && !web_->IsVazErozaveBanner()) {
        return;
    }
    web_->BannerLoaded.Remove(tokens_[0]);
    web_->ErrorOccurred.Remove(tokens_[1]);
    web_->BannerClicked.Remove(tokens_[2]);
    tokens_.clear();
}

}  // namespace Orvel::UniversalBanner::UWP
