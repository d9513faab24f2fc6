#pragma once

// The banner control's behaviour without layout: it owns a BannerManager, switches it on and off as
// the control enters or leaves a window ("loaded"), is enabled or disabled, and as its data
// context's advertising switch changes (IAdsViewModel::ActiveChanged), and hands the offered size to
// the manager once per polish (size changes are coalesced). Failures inside these reactions go to
// ErrorHandler (its value at that moment); the manager keeps the handlers it was created with. A
// data context that is no IAdsViewModel fails the loaded step, so such a control shows no banner.
//
// The available size is the control's width and height; one left at 0 counts as unbounded.
// UI thread only.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ads/banners/BannerManager.h"
#include "ads/banners/ui/IAdsViewModel.h"
#include "ads/banners/ui/UiBanner.h"
#include "lib/utils/ui/VisualStates.h"

namespace Orvel::UniversalBanner::UWP {

// An event whose handlers can be taken as they are at one moment (the manager keeps such a copy).
template <typename Args>
class HandlerList {
public:
    using Handler = std::function<void(const Args&)>;
    using Token = uint64_t;

    Token Add(Handler handler) {
        handlers_->emplace_back(next_, std::move(handler));
        return next_++;
    }
    void Remove(Token token) {
        auto copy = std::make_shared<List>(*handlers_);
        std::erase_if(*copy, [token](const auto& entry) { return entry.first == token; });
        handlers_ = std::move(copy);
    }
    void Raise(const Args& args) const {
        auto list = handlers_;
        for (const auto& entry : *list) {
            entry.second(args);
        }
    }
    // The handlers of now, as one handler; empty when there are none.
    Handler Snapshot() const {
        if (handlers_->empty()) {
            return {};
        }
        return [list = std::make_shared<List>(*handlers_)](const Args& args) {
            for (const auto& entry : *list) {
                entry.second(args);
            }
        };
    }

private:
    using List = std::vector<std::pair<Token, Handler>>;
    std::shared_ptr<List> handlers_ = std::make_shared<List>();
    Token next_ = 1;
};

class BannerControlBase : public Orvel::UI::UserControlBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString policyUrl READ PolicyUrl WRITE SetPolicyUrl NOTIFY policyUrlChanged)
    Q_PROPERTY(bool active READ Active WRITE SetActive NOTIFY activeChanged)
    Q_PROPERTY(bool isAutoLinkOpenEnabled READ IsAutoLinkOpenEnabled WRITE SetIsAutoLinkOpenEnabled NOTIFY isAutoLinkOpenEnabledChanged)
    Q_PROPERTY(bool isAllowFocus READ IsAllowFocus WRITE SetIsAllowFocus NOTIFY isAllowFocusChanged)
    Q_PROPERTY(QObject* dataContext READ DataContext WRITE SetDataContext NOTIFY dataContextChanged)

public:
    using ErrorEventArgs = UWP::ErrorEventArgs;
    using AnalyticsEventArgs = UWP::AnalyticsEventArgs;

    explicit BannerControlBase(QQuickItem* parent = nullptr);
    ~BannerControlBase() override;

    QString PolicyUrl() const { return policyUrl_; }
    void SetPolicyUrl(const QString& value);
    bool Active() const { return active_; }
    void SetActive(bool value);
    bool IsAutoLinkOpenEnabled() const { return isAutoLinkOpenEnabled_; }
    void SetIsAutoLinkOpenEnabled(bool value);
    bool IsAllowFocus() const { return isAllowFocus_; }
    void SetIsAllowFocus(bool value);
    QObject* DataContext() const { return dataContext_; }
    void SetDataContext(QObject* value);

    int32_t BetweenUpdatesSeconds = 86400;
    IAdsViewModel* ViewModel() const;
    BannerManager* Manager() const noexcept { return manager_.get(); }
    // Replaces the factory the next manager is made with (tests, hosts of their own banners).
    void SetBannerFactory(std::shared_ptr<IBannerFactory> factory) { factory_ = std::move(factory); }

    HandlerList<ErrorEventArgs> ErrorHandler;
    HandlerList<AnalyticsEventArgs> AnalyticsHandler;
    Orvel::Utils::Event<BannerControlBase, BannerClickedArgs> BannerClicked;

    // Runs the pending measure step now (the polish does it otherwise).
    void MeasureNow() { updatePolish(); }

signals:
    void policyUrlChanged();
    void activeChanged();
    void isAutoLinkOpenEnabledChanged();
    void isAllowFocusChanged();
    void dataContextChanged();

protected:
    virtual std::shared_ptr<IBannerFactory> GetBannerFactory() { return factory_; }
    virtual void SubscribeToEventsImpl() {}
    virtual void UnSubscribeFromEventsImpl() {}
    virtual void OnBannerLoaded(IUiBanner& banner);
    virtual void OnBannerResized(IUiBanner&) {}
    virtual void OnBannerUnload(IUiBanner&) {}
    virtual void OnBannerClicked(IUiBanner& banner, const BannerClickedArgs& e);
    virtual void UpdateBannerFocus() {}
    virtual void MeasureOverride(Size available);

    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

    void ReportError(std::exception_ptr error);
    Size AvailableSize() const;

private:
    void OnLoaded();
    void OnUnloaded();
    void OnIsEnabledChanged();
    void OnActiveChanged();
    void EnableManager(bool enable);
    void OnResize(IBanner* banner);

    QString policyUrl_;
    bool active_ = true;
    bool isAutoLinkOpenEnabled_ = true;
    bool isAllowFocus_ = true;
    QPointer<QObject> dataContext_;
    bool loaded_ = false;
    bool subscribedEnabled_ = false;
    IAdsViewModel* subscribedViewModel_ = nullptr;
    QPointer<QObject> subscribedObject_;  // the object behind subscribedViewModel_, while it lives
    Orvel::Utils::Event<IAdsViewModel, ActiveChangedEventArgs>::Token activeToken_ = 0;
    std::shared_ptr<IBannerFactory> factory_;
    std::unique_ptr<BannerManager> manager_;
};

}  // namespace Orvel::UniversalBanner::UWP
