/*
 * Supplies the page-specific steps for the base class, which owns the timing, the state and the
 * error handling. Creating, reloading and resuming all end in a navigation to the source, and the
 * result of that navigation decides between the loaded and the error event.
 */
#include "ads/webads/ui/HtmlBanner.h"

namespace Jorn::UI::UWP::Controls::HtmlBanner {

// Only stores the address; the page changes at the next create or refresh.
void HtmlBanner::SetSource(const QUrl& value) {
    if (value != source_) {
        source_ = value;
        emit sourceChanged();
    }
}

void HtmlBanner::SetForcedLink(const QUrl& value) {
    if (value != forcedLink_) {
        forcedLink_ = value;
        emit forcedLinkChanged();
    }
}

void HtmlBanner::OnCreate() {
    if (BannerContainer()) {
        BannerContainer()->Navigate(source_);
    }
}

void HtmlBanner::OnRefresh() {
    if (BannerContainer()) {
        BannerContainer()->Navigate(source_);
        BannerContainer()->Refresh();
    }
}

void HtmlBanner::OnReload() {
    if (BannerContainer()) {
        BannerContainer()->Stop();
    }
    // Create clears the loaded state and starts a new timeout before it navigates; while suspended
    // it does nothing.
    Create();
}

void HtmlBanner::OnSuspend() {
    if (BannerContainer()) {
        BannerContainer()->NavigateToString(QString());
    }
}

// Works because Resume clears the suspended flag before it calls this; Create would return at once
// otherwise.
void HtmlBanner::OnResume() { Create(); }

void HtmlBanner::OnNavigationCompleted(const WebViewNavigationCompletedArgs& args) {
    if (args.IsSuccess) {
        // The state comes before the event, so listeners already see a loaded banner with its
        // refresh alarm running.
        OnBannerLoaded();
        RaiseLoadedEvent();
        return;
    }
    if (BannerContainer()) {
        BannerContainer()->Stop();
    }
    // The exception is built and handed over, not thrown; status 404 would read "error status
    // 404".
    RaiseErrorEvent(std::make_exception_ptr(
        BannerException("error status " + std::to_string(args.WebErrorStatus), Reason::NavigationFailed)));
}

// Replaces only the address that is opened; the clicked event still carries the one the page asked
// for.
QUrl HtmlBanner::GetLink(const QUrl& uri) { return forcedLink_.isEmpty() ? uri : forcedLink_; }

}  // namespace Jorn::UI::UWP::Controls::HtmlBanner
