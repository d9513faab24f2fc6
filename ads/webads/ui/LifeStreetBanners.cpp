/*
 * Builds the page addresses of the two LifeStreet banners and turns the messages of those pages
 * into loaded, error and closed events. OnCreate picks the size and NavigateToPage sends the view
 * off; OnNavigationStarting installs a fresh shared object, and what the page sends through it
 * arrives in OnMessage. Banner also calls back into its page, through the controller script that
 * CallController relies on.
 */
#include "ads/webads/ui/LifeStreetBanners.h"

#include <cmath>
#include <limits>

#include "ads/webads/MessageExtension.h"

namespace Jorn::UI::UWP::Controls::LifeStreetMedia {

namespace Communication = Component::Communication;
using HtmlBanner::BannerException;
using HtmlBanner::Reason;
using WebUtils::MessageExtension;

namespace {

constexpr const char* kControllerRefresh = "Pellmark.LifeStreetMedia.BannerController.refresh();";
constexpr const char* kControllerShow = "Pellmark.LifeStreetMedia.BannerController.show();";
constexpr const char* kControllerHide = "Pellmark.LifeStreetMedia.BannerController.hide();";

bool SameText(const std::string& a, const char* b) { return QString::fromStdString(a).compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

}  // namespace

void LifeStreetBannerBase::NavigateToPage(double width, double height) {
    Guarded([&] {
        if (!BannerContainer()) {
            return;
        }
        const std::string address =
            WebUtils::BannerPageAddress(source_.toString().toStdString(), appId_.toStdString(), adKey_.toStdString(),
                                        slotName_.toStdString(), width, height);
        BannerContainer()->Navigate(QUrl(QString::fromStdString(address)));
    });
}

// The old object is unsubscribed first, because messageToken_ has room for one subscription only.
// The new one gets its handler before the view receives it, so that no message comes in unheard.
void LifeStreetBannerBase::ReplaceSharedObject(const char* name) {
    DropSharedObject();
    sharedObject_ = std::make_shared<Communication::SharedObject>();
    messageToken_ = sharedObject_->BannerMessage.Add(
        [this](Communication::SharedObject&, const Communication::MessageArgs& args) { Guarded([&] { OnMessage(args); }); });
    if (BannerContainer()) {
        BannerContainer()->AddWebAllowedObject(QString::fromLatin1(name), sharedObject_);
    }
}

void LifeStreetBannerBase::DropSharedObject() {
    if (sharedObject_) {
        // The handler captures a plain this, while the view was handed a shared pointer to the
        // object, which may live on after the reset below. Removing the handler keeps such an
        // object from calling into the banner.
        sharedObject_->BannerMessage.Remove(messageToken_);
        sharedObject_.reset();
    }
}

// --- Banner

void Banner::SetSuccessStateName(const QString& value) {
    if (value != successStateName_) {
        successStateName_ = value;
        emit successStateNameChanged();
    }
}

void Banner::OnInitalize() {
    if (BannerContainer()) {
        jsBannedGuide_ = std::make_unique<WebUtils::JavaScriptObject>(
            *BannerContainer(), "banner_controller.js", "Jorn.UI.UWP.LifeStreetMedia", "Assets/scripts");
    }
}

void Banner::OnCreate() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A side that is not set goes in as NaN, not as a size of 0: with only a width of 320 the call
    // is (320, NaN).
    NavigateToPage(widthValid() ? width() : nan, heightValid() ? height() : nan);
}

void Banner::OnNavigationStarting(const WebViewNavigationStartingArgs& args) {
    if (TryOpenLink(args.Uri)) {
        args.Cancel = true;
    }
    ReplaceSharedObject(_sharedObjectName);
    if (jsBannedGuide_) {
        jsBannedGuide_->Unload();
    }
}

void Banner::OnMessage(const Communication::MessageArgs& args) {
    switch (MessageExtension::GetMessageType<Message>(args)) {
        case Message::OnLoad:
            // With the default "Done", a parameter "done" loads the banner, while "failed" raises
            // "banner state failed" unless the banner is already marked as having no ad.
            if (QString::fromStdString(args.Param).compare(successStateName_, Qt::CaseInsensitive) == 0) {
                OnBannerLoaded();
                RaiseLoadedEvent();
            } else if (!IsBannerNoAd()) {
                RaiseErrorEvent(std::make_exception_ptr(BannerException("banner state " + args.Param, Reason::BannerFailed)));
            }
            break;
        case Message::OnNobid:
            // Marked before the error goes out; while the mark holds, an OnLoad with some other
            // state raises no second error.
            SetIsBannerNoAd(true);
            RaiseErrorEvent(std::make_exception_ptr(BannerException("nobid", Reason::BannerFailed)));
            break;
        default:
            break;
    }
}

void Banner::CallController(const char* call) {
    // There is no guide before OnInitalize has run with a view, nor after OnUnloaded; the call is
    // then dropped.
    if (!jsBannedGuide_) {
        return;
    }
    RunAsync(jsBannedGuide_->Call(QString::fromLatin1(call)));
}

void Banner::OnRefresh() { CallController(kControllerRefresh); }

void Banner::OnSuspend() {
    if (IsBannerLoaded()) {
        CallController(kControllerHide);
    }
}

void Banner::OnResume() {
    if (IsBannerLoaded()) {
        CallController(kControllerShow);
    }
}

void Banner::OnUnloaded() {
    jsBannedGuide_.reset();
    DropSharedObject();
}

// --- VastBanner

void VastBanner::SetVastBannerSourceSize(const QSizeF& value) {
    if (value != sourceSize_) {
        sourceSize_ = value;
        emit vastBannerSourceSizeChanged();
    }
}

void VastBanner::OnCreate() {
    // Both flags go back before the new page is requested, so a "done" from the previous page
    // cannot make the next page's impression count.
    isLoaded_ = false;
    hasImpression_ = false;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double w = widthValid() ? width() : nan;
    double h = heightValid() ? height() : nan;
    // A source size wins over the item's own size, but only as a pair: QSizeF is empty as soon as
    // one side is 0 or less, so 640 x 0 falls back to the item's width and height.
    if (!sourceSize_.isEmpty()) {
        w = sourceSize_.width();
        h = sourceSize_.height();
    }
    NavigateToPage(w, h);
}

void VastBanner::OnNavigationStarting(const WebViewNavigationStartingArgs& args) {
    if (TryOpenLink(args.Uri)) {
        args.Cancel = true;
        return;
    }
    ReplaceSharedObject(_sharedObjectName);
}

void VastBanner::OnMessage(const Communication::MessageArgs& args) {
    switch (MessageExtension::GetMessageType<Message>(args)) {
        case Message::OnLoad:
            if (SameText(args.Param, "done")) {
                isLoaded_ = true;
            } else {
                RaiseErrorEvent(std::make_exception_ptr(BannerException("banner state " + args.Param, Reason::BannerFailed)));
            }
            break;
        case Message::OnAction:
            // An impression that comes before "done" is ignored and not remembered: after
            // impression, done, impression it is the third message that loads the banner.
            if (SameText(args.Param, "impression") && isLoaded_) {
                hasImpression_ = true;
                OnBannerLoaded();
                RaiseLoadedEvent();
            }
            break;
        case Message::OnHide:
            VastBannerClosed.Raise(*this, VastBannerClosedArgs{});
            emit vastBannerClosed();
            break;
        case Message::OnNobid:
            RaiseErrorEvent(std::make_exception_ptr(BannerException("nobid", Reason::BannerFailed)));
            break;
        default:
            break;
    }
}

}  // namespace Jorn::UI::UWP::Controls::LifeStreetMedia
