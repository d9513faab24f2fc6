/*
 * Wraps the banner items in adapters, so that the rotation and the video ads work through
 * interfaces and never touch the QML types. Settings are forwarded down to the item, and the
 * item's events are raised again as events of the adapter. Registration only stores makers; the
 * items and their views come into being when a maker runs, and an adapter deletes its items in its
 * destructor.
 */
#include "ads/webads/ui/WebBannerRegistration.h"

#include <QPointer>

#include "ads/banners/IBanner.h"
#include "ads/banners/ui/WebBannerControls.h"
#include "ads/webads/ui/FullScreenBannerHost.h"
#include "ads/webads/ui/HtmlBanner.h"
#include "ads/webads/ui/LifeStreetBanners.h"
#include "ads/webads/ui/VazErozaveAdBanner.h"

namespace Jorn::UI::UWP::Controls {

namespace UWP = Orvel::UniversalBanner::UWP;
namespace Html = HtmlBanner;

namespace {

// One control behind the rotation's seam; it owns the control item.
template <typename Control>
class WebBannerControl final : public UWP::IWebBannerControl {
public:
    // Fails when no web view can be made: the rotation then shows its next banner.
    WebBannerControl() : control_(new Control()) {
        std::unique_ptr<IWebView> view;
        // A constructor that throws gets no destructor call, and QPointer does not delete what it
        // points to. Both failure paths, an exception from CreateWebView and a null view,
        // therefore delete the control by hand before throwing.
        try {
            view = CreateWebView();
        } catch (...) {
            delete control_.data();
            throw;
        }
        if (!view) {
            delete control_.data();
            throw Orvel::UniversalBanner::UWP::NotAvailableException("web banners are not available");
        }
        control_->ApplyTemplate(std::move(view));
        control_->BannerLoaded.Add([this](Html::HtmlBannerBase&, const Html::BannerLoadedArgs&) {
            BannerLoaded.Raise(*this, UWP::WebBannerLoadedArgs{});
        });
        control_->ErrorOccurred.Add([this](Html::HtmlBannerBase&, const Html::ErrorOccurredArgs& e) {
            ErrorOccurred.Raise(*this, UWP::WebBannerErrorArgs{e.Exception});
        });
        control_->BannerClicked.Add([this](Html::HtmlBannerBase&, const Html::BannerClickedArgs& e) {
            BannerClicked.Raise(*this, UWP::WebBannerClickedArgs{e.Uri});
        });
    }
    ~WebBannerControl() override { delete control_.data(); }

    QQuickItem* Item() override { return control_; }
    void SetSource(const QUrl& source) override { control_->SetSource(source); }
    void SetForcedLink(const QUrl& link) override {
        // The test is for the exact type: VazErozaveAd::Banner derives from HtmlBanner, yet its
        // adapter ignores the forced link, and IsHtmlBanner answers false for it.
        if constexpr (std::is_same_v<Control, Html::HtmlBanner>) {
            control_->SetForcedLink(link);
        }
    }
    void SetIsAutoLinkOpenEnabled(bool value) override { control_->SetIsAutoLinkOpenEnabled(value); }
    void SetRefreshInterval(int seconds) override { control_->SetRefreshInterval(seconds); }
    void SetLoadingTimeout(int seconds) override { control_->SetLoadingTimeout(seconds); }
    void SetLifeStreet(const std::string& appId, const std::string& adKey, const std::string& slotName) override {
        // Other controls ignore these values. Banner calls Create for each value that changes, so
        // three new values mean three calls, and only the last one sees the complete set.
        if constexpr (std::is_same_v<Control, LifeStreetMedia::Banner>) {
            control_->SetAppID(QString::fromStdString(appId));
            control_->SetAdKey(QString::fromStdString(adKey));
            control_->SetSlotName(QString::fromStdString(slotName));
        }
    }
    bool IsHtmlBanner() const override { return std::is_same_v<Control, Html::HtmlBanner>; }
    bool IsVazErozaveBanner() const override { return std::is_same_v<Control, VazErozaveAd::Banner>; }

private:
    // Not an owner by itself: the destructor deletes the item. If Qt has deleted it earlier,
    // through a QObject parent for example, the pointer is null and that delete does nothing.
    QPointer<Control> control_;
};

// The VAST page in its host, for the video ads.
class VastBannerInHost final : public UWP::IVastBanner {
public:
    explicit VastBannerInHost(const UWP::VastBannerSettings& settings) : host_(new Html::FullScreenBannerHost()) {
        banner_ = new LifeStreetMedia::VastBanner();
        banner_->SetIsRefreshOn(settings.IsRefreshOn);
        banner_->SetLoadingTimeout(settings.LoadingTimeout);
        // Both sides must be positive. With 640 x 0 the source size stays empty, and
        // VastBanner::OnCreate takes the item's own width and height.
        if (settings.Width > 0 && settings.Height > 0) {
            banner_->SetVastBannerSourceSize(QSizeF(settings.Width, settings.Height));
        }
        // The VastBanner's setters only store and announce these values, so their order does not
        // matter and none of them loads a page.
        banner_->SetSource(QUrl(QString::fromStdString(settings.Source)));
        banner_->SetAdKey(QString::fromStdString(settings.AdKey));
        banner_->SetAppID(QString::fromStdString(settings.AppID));
        banner_->SetSlotName(QString::fromStdString(settings.SlotName));
        std::unique_ptr<IWebView> view = CreateWebView();
        if (!view) {
            delete banner_.data();
            delete host_.data();
            throw Orvel::UniversalBanner::UWP::NotAvailableException("web banners are not available");
        }
        banner_->ApplyTemplate(std::move(view));
        // For this banner the loaded event means that the page sent "done" and after it an
        // "impression", not merely that the page was fetched.
        banner_->BannerLoaded.Add([this](Html::HtmlBannerBase&, const Html::BannerLoadedArgs&) {
            BannerLoaded.Raise(*this, UWP::KitEventArgs{});
        });
        banner_->BannerClicked.Add([this](Html::HtmlBannerBase&, const Html::BannerClickedArgs&) {
            BannerClicked.Raise(*this, UWP::KitEventArgs{});
        });
        banner_->ErrorOccurred.Add([this](Html::HtmlBannerBase&, const Html::ErrorOccurredArgs& e) {
            ErrorOccurred.Raise(*this, UWP::KitErrorArgs{e.Exception});
        });
        banner_->VastBannerClosed.Add([this](LifeStreetMedia::VastBanner&, const LifeStreetMedia::VastBannerClosedArgs&) {
            VastBannerClosed.Raise(*this, UWP::KitEventArgs{});
        });
    }
    ~VastBannerInHost() override {
        // The host is closed while the banner still exists, and only then are the two deleted. The
        // handlers on the banner capture this, so the banner must not outlive the adapter.
        if (host_) {
            host_->Close();
        }
        delete banner_.data();
        delete host_.data();
    }

    void Show() override {
        // The banner is handed to the host only here, so it can load and report errors before
        // anything is shown full screen.
        host_->SetContent(banner_);
        host_->Show();
    }
    void Close() override { host_->Close(); }

private:
    QPointer<Html::FullScreenBannerHost> host_;
    QPointer<LifeStreetMedia::VastBanner> banner_;
};

}  // namespace

void RegisterWebBannerControls(WebViewFactory factory) {
    // The factory is stored before the makers are registered, since each maker needs a view from
    // CreateWebView. Nothing is created yet: a view that cannot be made shows up as an exception
    // when a maker runs, not in this call.
    SetWebViewFactory(std::move(factory));
    UWP::WebBannerControls::Register(UWP::WebBannerKind::Html, [] { return std::make_unique<WebBannerControl<Html::HtmlBanner>>(); });
    UWP::WebBannerControls::Register(UWP::WebBannerKind::LifeStreet,
                                     [] { return std::make_unique<WebBannerControl<LifeStreetMedia::Banner>>(); });
    UWP::WebBannerControls::Register(UWP::WebBannerKind::VazErozaveAd,
                                     [] { return std::make_unique<WebBannerControl<VazErozaveAd::Banner>>(); });
    UWP::WebBannerControls::RegisterVast(
        [](const UWP::VastBannerSettings& settings) { return std::make_shared<VastBannerInHost>(settings); });
}

}  // namespace Jorn::UI::UWP::Controls
