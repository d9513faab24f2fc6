/*
 * Decides for each starting navigation whether it is a click that leaves the maker's domain or a
 * page of the banner's own. A click is offered to TryOpenLink; a page gets a fresh shared object,
 * whose NoAd message becomes an error event.
 */
#include "ads/webads/ui/VazErozaveAdBanner.h"

#include "ads/AdsConfig.h"
#include "ads/webads/MessageExtension.h"
#include "ads/webads/WebRules.h"

namespace Jorn::UI::UWP::Controls::VazErozaveAd {

namespace Communication = Component::Communication;

Banner::Banner(QQuickItem* parent)
    : Controls::HtmlBanner::HtmlBanner(parent), makerDomain_(QString::fromUtf8(Rivulo::Ads::kMakerDomain)) {}

void Banner::SetMakerDomain(const QString& value) {
    if (value != makerDomain_) {
        makerDomain_ = value;
        emit makerDomainChanged();
    }
}

void Banner::OnNavigationStarting(const WebViewNavigationStartingArgs& args) {
    const std::string host = args.Uri.host().toStdString();
    // With the domain "example.com", a loaded banner may move to "ads.example.com", while
    // "example.org" goes to TryOpenLink. An address without a host, such as about:blank, is no
    // click. If TryOpenLink declines, the navigation goes on as a page of its own.
    if (IsBannerLoaded() && !host.empty() && !WebUtils::IsInsideMakerDomain(host, makerDomain_.toStdString())) {
        if (TryOpenLink(args.Uri)) {
            args.Cancel = true;
            return;
        }
    }
    auto object = std::make_shared<Communication::SharedObject>();
    SetSharedObject(object);
    if (BannerContainer()) {
        BannerContainer()->AddWebAllowedObject(QString::fromLatin1(_sharedObjectName), object);
    }
}

void Banner::SetSharedObject(std::shared_ptr<Communication::SharedObject> object) {
    // The token belongs to the old object, so the handler, which captures this, is removed before
    // the pointer is replaced. Passing null only unsubscribes.
    if (sharedObject_) {
        sharedObject_->BannerMessage.Remove(messageToken_);
    }
    sharedObject_ = std::move(object);
    if (sharedObject_) {
        messageToken_ = sharedObject_->BannerMessage.Add([this](Communication::SharedObject&, const Communication::MessageArgs& args) {
            if (WebUtils::MessageExtension::GetMessageType<Message>(args) == Message::NoAd) {
                RaiseErrorEvent(std::make_exception_ptr(
                    Controls::HtmlBanner::BannerException("OnNoAd", Controls::HtmlBanner::Reason::BannerFailed)));
            }
        });
    }
}

void Banner::OnUnloaded() { SetSharedObject(nullptr); }

}  // namespace Jorn::UI::UWP::Controls::VazErozaveAd
