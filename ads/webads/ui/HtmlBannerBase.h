#pragma once

// The web-page ad control: an item over an IWebView (its child "BannerContainer") that turns a
// page's life into three events, loaded, clicked and error. It watches the load with a timeout,
// refreshes a loaded banner at an interval, and treats a navigation away from a loaded banner as a
// click: the link opens outside (http and https only) and the banner stays where it is.
//
// Time: a 1 s tick (a QTimer; tests call TimerTick themselves) checks two alarms on the control's
// IClock (steady time, so a wall-clock change moves neither). The template is applied when the
// item is complete (or by ApplyTemplate); Loaded is the item entering a window, Unloaded leaving
// it. Errors never leave the control: each becomes ErrorOccurred (and errorOccurred for QML).
//
// UI thread only.

#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "ads/webads/WebRules.h"
#include "ads/webads/ui/IWebView.h"
#include "lib/utils/Event.h"
#include "platform/core/Clock.h"

namespace Jorn::UI::UWP::Controls::HtmlBanner {

enum class Reason : int { Timeout = 0, NavigationFailed = 1, BannerFailed = 2, Other = 3 };

class BannerException : public std::runtime_error {
public:
    BannerException(const std::string& message, Reason reason) : std::runtime_error(message), ExceptionReason(reason) {}
    Reason ExceptionReason;
};

struct ErrorOccurredArgs {
    std::exception_ptr Exception;
};
struct BannerLoadedArgs {};
struct BannerClickedArgs {
    QUrl Uri;
};

class HtmlBannerBase : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the base of the web banners")
    Q_PROPERTY(int refreshInterval READ RefreshInterval WRITE SetRefreshInterval NOTIFY refreshIntervalChanged)
    Q_PROPERTY(bool isRefreshOn READ IsRefreshOn WRITE SetIsRefreshOn NOTIFY isRefreshOnChanged)
    Q_PROPERTY(int loadingTimeout READ LoadingTimeout WRITE SetLoadingTimeout NOTIFY loadingTimeoutChanged)
    Q_PROPERTY(bool isAutoLinkOpenEnabled READ IsAutoLinkOpenEnabled WRITE SetIsAutoLinkOpenEnabled NOTIFY isAutoLinkOpenEnabledChanged)
    Q_PROPERTY(bool isBannerLoaded READ IsBannerLoaded NOTIFY stateChanged)

public:
    static constexpr int MIN_REFRESH_INTERVAL = 30;
    static constexpr int MAX_REFRESH_INTERVAL = 600;
    static constexpr int DEFAULT_REFRESH_INTERVAL = 300;
    static constexpr int DEFAULT_LOADING_TIMEOUT = 5;

    explicit HtmlBannerBase(QQuickItem* parent = nullptr);
    ~HtmlBannerBase() override;

    Orvel::Utils::Event<HtmlBannerBase, ErrorOccurredArgs> ErrorOccurred;
    Orvel::Utils::Event<HtmlBannerBase, BannerLoadedArgs> BannerLoaded;
    Orvel::Utils::Event<HtmlBannerBase, BannerClickedArgs> BannerClicked;

    int RefreshInterval() const { return refreshInterval_; }
    void SetRefreshInterval(int seconds);
    bool IsRefreshOn() const { return isRefreshOn_; }
    void SetIsRefreshOn(bool value);
    int LoadingTimeout() const { return loadingTimeout_; }
    void SetLoadingTimeout(int seconds);
    bool IsAutoLinkOpenEnabled() const { return isAutoLinkOpenEnabled_; }
    void SetIsAutoLinkOpenEnabled(bool value);

    bool IsReady() const { return isReady_; }
    bool IsBannerLoaded() const { return isBannerLoaded_; }
    bool IsBannerNoAd() const { return isBannerNoAd_; }
    bool IsSuspend() const { return isSuspend_; }

    Q_INVOKABLE void Reload();
    Q_INVOKABLE void Refresh();
    Q_INVOKABLE void Suspend();
    Q_INVOKABLE void Resume();

    IWebView* BannerContainer() const { return bannerContainer_.get(); }
    // Makes the web view (from the factory unless one is given) and runs OnInitalize.
    void ApplyTemplate(std::unique_ptr<IWebView> view = nullptr);
    void SetClock(Rivulo::Platform::IClock& clock) { clock_ = &clock; }
    // The 1 s tick: the load check, then the refresh check.
    void TimerTick();
    bool IsTimerRunning() const { return timer_ && timer_->isActive(); }

signals:
    void refreshIntervalChanged();
    void isRefreshOnChanged();
    void loadingTimeoutChanged();
    void isAutoLinkOpenEnabledChanged();
    void stateChanged();
    void bannerLoaded();
    void bannerClicked(QUrl uri);
    void errorOccurred(QString message);

protected:
    virtual void OnReload() {}
    virtual void OnInitalize() {}
    virtual void OnSuspend() {}
    virtual void OnResume() {}
    virtual void OnCreate() {}
    virtual void OnUnloaded() {}
    virtual void OnRefresh() {}
    virtual void OnNavigationStarting(const WebViewNavigationStartingArgs& args);
    virtual void OnDOMContentLoaded(const WebViewDOMContentLoadedArgs&) {}
    virtual void OnNewWindowRequested(const WebViewNewWindowRequestedArgs& args);
    virtual void OnNavigationCompleted(const WebViewNavigationCompletedArgs&) {}
    virtual void OnNavigationFailed(const WebViewNavigationFailedArgs&) {}
    virtual QUrl GetLink(const QUrl& uri) { return uri; }

    void Create();
    bool TryOpenLink(const QUrl& uri);
    void OpenLink(const QUrl& uri);
    void OnBannerLoaded();
    void RaiseErrorEvent(std::exception_ptr error);
    void RaiseLoadedEvent();
    void RaiseClickedEvent(const QUrl& uri);
    void SetIsBannerNoAd(bool value) { isBannerNoAd_ = value; }
    // Runs the step; a failure becomes ErrorOccurred.
    template <typename F>
    void Guarded(F&& step) {
        try {
            step();
        } catch (...) {
            RaiseErrorEvent(std::current_exception());
        }
    }
    // Starts the task; its failure becomes ErrorOccurred (while the control lives).
    void RunAsync(Rivulo::Platform::Task<void> task);

    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void SetBannerContainer(std::unique_ptr<IWebView> view);
    void OnLoaded();
    void OnUnloadedSteps();
    void OnWebNavigationFailed(const WebViewNavigationFailedArgs& args);
    double Seconds(int s) const { return s * 1000.0; }

    int refreshInterval_ = DEFAULT_REFRESH_INTERVAL;
    bool isRefreshOn_ = true;
    int loadingTimeout_ = DEFAULT_LOADING_TIMEOUT;
    bool isAutoLinkOpenEnabled_ = true;
    bool isReady_ = false;
    bool isBannerLoaded_ = false;
    bool isBannerNoAd_ = false;
    bool isSuspend_ = false;
    bool inWindow_ = false;

    Rivulo::Platform::IClock* clock_;
    std::unique_ptr<IWebView> bannerContainer_;
    std::vector<uint64_t> viewTokens_;
    std::unique_ptr<QTimer> timer_;
    std::optional<Common::Alarmclock> loadingAlarm_;
    std::optional<Common::Alarmclock> refreshAlarm_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Jorn::UI::UWP::Controls::HtmlBanner
