/*
 * Runs the life of a web banner: entering a window leads to Create, which starts the tick and the
 * loading alarm and calls the subclass to navigate. The subclass reports success through
 * OnBannerLoaded, which starts the refresh alarm; a tick past that alarm begins the next load. The
 * loaded flag ties it together, since it stops the timeout, allows the refresh and turns a
 * navigation into a click. Steps that call subclass hooks run inside Guarded, so what they throw
 * becomes an error event.
 */
#include "ads/webads/ui/HtmlBannerBase.h"

#include <QQuickWindow>

#include <algorithm>

#include "lib/utils/ui/UITools.h"

namespace Jorn::UI::UWP::Controls::HtmlBanner {

namespace Platform = Rivulo::Platform;

namespace {

// Rethrowing is the only way to look inside an exception_ptr; anything not derived from
// std::exception gets a fixed text.
QString MessageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace

HtmlBannerBase::HtmlBannerBase(QQuickItem* parent) : QQuickItem(parent), clock_(&Platform::SystemClock::Instance()) {
    // The control paints nothing itself; the view's item, its child, does.
    setFlag(ItemHasContents, false);
}

HtmlBannerBase::~HtmlBannerBase() {
    *alive_ = false;
    // The view's handlers capture this object, so they are removed here while its members still
    // exist.
    SetBannerContainer(nullptr);
}

// Zero asks for the default of 300; other values are forced into 30 to 600, so 10 becomes 30 and
// 1000 becomes 600. An alarm already running keeps its old length, and the new one counts from the
// next start.
void HtmlBannerBase::SetRefreshInterval(int seconds) {
    if (seconds == 0) {
        seconds = DEFAULT_REFRESH_INTERVAL;
    }
    seconds = std::clamp(seconds, MIN_REFRESH_INTERVAL, MAX_REFRESH_INTERVAL);
    if (seconds != refreshInterval_) {
        refreshInterval_ = seconds;
        emit refreshIntervalChanged();
    }
}

void HtmlBannerBase::SetIsRefreshOn(bool value) {
    if (value != isRefreshOn_) {
        isRefreshOn_ = value;
        emit isRefreshOnChanged();
    }
}

void HtmlBannerBase::SetLoadingTimeout(int seconds) {
    // The default is also the minimum: 3 becomes 5, while 20 stays 20.
    seconds = std::max(seconds, DEFAULT_LOADING_TIMEOUT);
    if (seconds != loadingTimeout_) {
        loadingTimeout_ = seconds;
        emit loadingTimeoutChanged();
    }
}

void HtmlBannerBase::SetIsAutoLinkOpenEnabled(bool value) {
    if (value != isAutoLinkOpenEnabled_) {
        isAutoLinkOpenEnabled_ = value;
        emit isAutoLinkOpenEnabledChanged();
    }
}

void HtmlBannerBase::Reload() { Guarded([&] { OnReload(); }); }
void HtmlBannerBase::Refresh() { Guarded([&] { OnRefresh(); }); }

void HtmlBannerBase::Suspend() {
    if (!isReady_) {
        return;
    }
    Guarded([&] {
        OnSuspend();
        // Set after the hook, so if the hook throws, the control does not count as suspended and
        // keeps its refresh alarm.
        isSuspend_ = true;
        refreshAlarm_.reset();
    });
}

void HtmlBannerBase::Resume() {
    if (!isReady_) {
        return;
    }
    Guarded([&] {
        // Must come before OnResume, because Create refuses to run while the flag is set.
        isSuspend_ = false;
        OnResume();
        refreshAlarm_.emplace(*clock_, Seconds(refreshInterval_));
    });
}

// Runs once per view. Even when no view could be made the control becomes ready, so subclasses
// must check BannerContainer before using it.
void HtmlBannerBase::ApplyTemplate(std::unique_ptr<IWebView> view) {
    if (isReady_) {
        return;
    }
    if (!view) {
        // A view that cannot be made leaves the control without one: it loads nothing.
        Guarded([&] { view = CreateWebView(); });
    }
    SetBannerContainer(std::move(view));
    // The hook comes before the ready flag, so a Create called from it has no effect.
    Guarded([&] { OnInitalize(); });
    isReady_ = true;
    // Outside a window nothing loads yet; OnLoaded calls Create once the item enters one.
    if (inWindow_) {
        Create();
    }
}

void HtmlBannerBase::SetBannerContainer(std::unique_ptr<IWebView> view) {
    if (bannerContainer_) {
        // The indexes follow the order in which the tokens are stored below; a new event has to be
        // added at the same place in both lists.
        bannerContainer_->NavigationStarting.Remove(viewTokens_[0]);
        bannerContainer_->DOMContentLoaded.Remove(viewTokens_[1]);
        bannerContainer_->NewWindowRequested.Remove(viewTokens_[2]);
        bannerContainer_->NavigationCompleted.Remove(viewTokens_[3]);
        bannerContainer_->NavigationFailed.Remove(viewTokens_[4]);
        viewTokens_.clear();
        if (QQuickItem* item = bannerContainer_->Item()) {
            item->setParentItem(nullptr);
        }
    }
    // Destroys the old view, whose handlers and item were detached above.
    bannerContainer_ = std::move(view);
    if (!bannerContainer_) {
        return;
    }
    viewTokens_ = {
        bannerContainer_->NavigationStarting.Add([this](IWebView&, const WebViewNavigationStartingArgs& a) {
            Guarded([&] { OnNavigationStarting(a); });
        }),
        bannerContainer_->DOMContentLoaded.Add([this](IWebView&, const WebViewDOMContentLoadedArgs& a) {
            Guarded([&] { OnDOMContentLoaded(a); });
        }),
        bannerContainer_->NewWindowRequested.Add([this](IWebView&, const WebViewNewWindowRequestedArgs& a) {
            Guarded([&] { OnNewWindowRequested(a); });
        }),
        bannerContainer_->NavigationCompleted.Add([this](IWebView&, const WebViewNavigationCompletedArgs& a) {
            Guarded([&] { OnNavigationCompleted(a); });
        }),
        bannerContainer_->NavigationFailed.Add([this](IWebView&, const WebViewNavigationFailedArgs& a) {
            // Not wrapped like the others, because it guards its two steps separately.
            OnWebNavigationFailed(a);
        }),
    };
    if (QQuickItem* item = bannerContainer_->Item()) {
        item->setObjectName(QStringLiteral("BannerContainer"));
        item->setParentItem(this);
        item->setSize(size());
    }
}

void HtmlBannerBase::Create() {
    // Covers calls that come too early, such as entering a window before the item is complete;
    // ApplyTemplate calls again later.
    if (!isReady_ || isSuspend_) {
        return;
    }
    Guarded([&] {
        isBannerLoaded_ = false;
        isBannerNoAd_ = false;
        // One timer serves repeated loads; it is made again only after an unload has dropped it.
        if (!timer_) {
            timer_ = std::make_unique<QTimer>();
            timer_->setInterval(1000);
            QObject::connect(timer_.get(), &QTimer::timeout, this, [this] { TimerTick(); });
        }
        loadingAlarm_.emplace(*clock_, Seconds(loadingTimeout_));
        timer_->start();
        emit stateChanged();
        // Goes last, so a view that answers during the call finds the state reset and the timeout
        // already set.
        OnCreate();
    });
}

void HtmlBannerBase::TimerTick() {
    if (!isBannerLoaded_ && loadingAlarm_ && loadingAlarm_->IsTime()) {
        // Cleared first, so one slow load gives one timeout error and not one per tick. A page
        // that completes later can still count as loaded.
        loadingAlarm_.reset();
        RaiseErrorEvent(std::make_exception_ptr(BannerException("", Reason::Timeout)));
    }
    Guarded([&] {
        // The switch is read at the tick and the alarm is kept while refresh is off, so turning it
        // on after the interval has passed refreshes at the next tick.
        if (isRefreshOn_ && isBannerLoaded_ && refreshAlarm_ && refreshAlarm_->IsTime()) {
            refreshAlarm_.reset();
            // Cleared before OnRefresh, or the banner's own navigation would be taken for a click
            // and cancelled.
            isBannerLoaded_ = false;
            isBannerNoAd_ = false;
            emit stateChanged();
            OnRefresh();
            loadingAlarm_.emplace(*clock_, Seconds(loadingTimeout_));
        }
    });
}

void HtmlBannerBase::OnBannerLoaded() {
    isBannerLoaded_ = true;
    isBannerNoAd_ = false;
    // The interval counts from the finished load, not from its start.
    refreshAlarm_.emplace(*clock_, Seconds(refreshInterval_));
    emit stateChanged();
}

// Before the banner is loaded a navigation is its own page arriving, so false lets it go on.
// Afterwards the result is true and the click is reported even if OpenLink opens nothing, for
// instance with automatic opening off or for a mailto link.
bool HtmlBannerBase::TryOpenLink(const QUrl& uri) {
    if (uri.isEmpty() || !isBannerLoaded_) {
        return false;
    }
    OpenLink(uri);
    RaiseClickedEvent(uri);
    return true;
}

void HtmlBannerBase::OpenLink(const QUrl& uri) {
    if (!isAutoLinkOpenEnabled_) {
        return;
    }
    Guarded([&] {
        const QUrl link = GetLink(uri);
        // A page may name any scheme; only web addresses leave the banner.
        if (!link.isValid() || !WebUtils::IsWebScheme(link.scheme().toStdString()) || link.host().isEmpty()) {
            return;
        }
        auto launcher = Orvel::UI::UITools::UriLauncher();
        if (!launcher) {
            return;
        }
        // The launcher and the address are parameters, not captures: parameters are moved into the
        // coroutine's frame, while captures would die with this temporary lambda at the end of the
        // statement.
        RunAsync([](std::shared_ptr<Orvel::UI::IUriLauncher> l, QUrl u) -> Platform::Task<void> {
            co_await l->LaunchUriAsync(u);
        }(std::move(launcher), link));
    });
}

void HtmlBannerBase::RunAsync(Platform::Task<void> task) {
    std::weak_ptr<bool> alive = alive_;
    Platform::FireAndForget(std::move(task), [this, alive](std::exception_ptr error) {
        // The task may outlive the control. The lock fails once the control is gone, and the flag
        // covers the time during its destruction.
        if (auto a = alive.lock(); a && *a) {
            RaiseErrorEvent(error);
        }
    });
}

void HtmlBannerBase::RaiseErrorEvent(std::exception_ptr error) {
    // C++ listeners hear the event before QML does; the loaded and clicked events keep the same
    // order.
    ErrorOccurred.Raise(*this, ErrorOccurredArgs{error});
    emit errorOccurred(MessageOf(error));
}

void HtmlBannerBase::RaiseLoadedEvent() {
    BannerLoaded.Raise(*this, BannerLoadedArgs{});
    emit bannerLoaded();
}

void HtmlBannerBase::RaiseClickedEvent(const QUrl& uri) {
    BannerClicked.Raise(*this, BannerClickedArgs{uri});
    emit bannerClicked(uri);
}

void HtmlBannerBase::OnNavigationStarting(const WebViewNavigationStartingArgs& args) {
    if (TryOpenLink(args.Uri)) {
        args.Cancel = true;
    }
}

void HtmlBannerBase::OnNewWindowRequested(const WebViewNewWindowRequestedArgs& args) {
    if (TryOpenLink(args.Uri)) {
        args.Handled = true;
    }
}

void HtmlBannerBase::OnWebNavigationFailed(const WebViewNavigationFailedArgs& args) {
    // Guarded on its own, so a hook that throws does not keep the view from being blanked.
    Guarded([&] { OnNavigationFailed(args); });
    Guarded([&] {
        if (bannerContainer_) {
            bannerContainer_->NavigateToString(QString());
        }
        // Thrown only to reach the enclosing Guarded, which turns it into the error event.
        throw BannerException("WebErrorStatus = " + std::to_string(args.WebErrorStatus) +
                                  "; Uri = " + args.Uri.toString().toStdString(),
                              Reason::NavigationFailed);
    });
}

void HtmlBannerBase::componentComplete() {
    QQuickItem::componentComplete();
    ApplyTemplate();
}

void HtmlBannerBase::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change != ItemSceneChange) {
        return;
    }
    const bool inWindow = data.window != nullptr;
    // A scene change that leaves the item in a window, or out of one, must not load or unload a
    // second time.
    if (inWindow == inWindow_) {
        return;
    }
    inWindow_ = inWindow;
    if (inWindow) {
        OnLoaded();
    } else {
        OnUnloadedSteps();
    }
}

void HtmlBannerBase::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (bannerContainer_ && bannerContainer_->Item()) {
        // Nothing binds the view's item to the control, so its size is copied by hand.
        bannerContainer_->Item()->setSize(newGeometry.size());
    }
}

void HtmlBannerBase::OnLoaded() {
    if (isReady_ && !bannerContainer_) {
        // Loaded again after an unload: a new view, as a new template would give.
        isReady_ = false;
        ApplyTemplate();
        // ApplyTemplate has already called Create, since the item is in a window by now; going on
        // would start the load twice.
        return;
    }
    Create();
}

void HtmlBannerBase::OnUnloadedSteps() {
    // The hook runs while the view still exists, so a subclass can use it one last time.
    Guarded([&] { OnUnloaded(); });
    // The view goes with its handlers; blanked first, so its page stops at once.
    if (bannerContainer_) {
        bannerContainer_->NavigateToString(QString());
    }
    SetBannerContainer(nullptr);
    // Without the timer and alarms nothing ticks outside a window. The ready flag stays set, and
    // together with the missing view it tells OnLoaded to build a new one.
    timer_.reset();
    loadingAlarm_.reset();
    refreshAlarm_.reset();
}

}  // namespace Jorn::UI::UWP::Controls::HtmlBanner
