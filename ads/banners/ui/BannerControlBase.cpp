/*
 * Turns Qt item events into calls on a BannerManager, which is created on the first enabled load
 * while active. componentComplete and itemChange decide when the control is loaded; OnLoaded then
 * subscribes to the view model and goes through EnableManager. Leaving the window merely pauses
 * the manager, whereas disabling or deactivating stops it and unloads its banner. The manager's
 * callbacks come back into the virtual hooks, and sizes reach it by way of geometryChange, polish
 * and MeasureOverride.
 */
#include "ads/banners/ui/BannerControlBase.h"

#include <limits>

namespace Orvel::UniversalBanner::UWP {

namespace {

// Thrown and caught within OnLoaded, so it reaches the error handlers and not the caller.
class NoViewModelException : public BaseBannerException {
public:
    NoViewModelException() : BaseBannerException("The banner control's data context is no IAdsViewModel") {}
};

}  // namespace

BannerControlBase::BannerControlBase(QQuickItem* parent) : UserControlBase(parent) {
    setFlag(ItemHasContents, false);
}

BannerControlBase::~BannerControlBase() {
    // The QPointer turns null once the view model's object is destroyed, and the raw interface
    // pointer may be used just while it is set. The handler has to be removed because it captures
    // this.
    if (subscribedViewModel_ != nullptr && subscribedObject_) {
        subscribedViewModel_->ActiveChanged.Remove(activeToken_);
    }
    // The manager goes first: it cancels its work and lets its banner go.
    manager_.reset();
}

void BannerControlBase::SetPolicyUrl(const QString& value) {
    if (value != policyUrl_) {
        policyUrl_ = value;
        emit policyUrlChanged();
    }
}

// Stores and signals only. The manager is switched in OnActiveChanged, which reads active_ when
// the view model raises its event, so the value has to be in place by then.
void BannerControlBase::SetActive(bool value) {
    if (value != active_) {
        active_ = value;
        emit activeChanged();
    }
}

void BannerControlBase::SetIsAutoLinkOpenEnabled(bool value) {
    if (value != isAutoLinkOpenEnabled_) {
        isAutoLinkOpenEnabled_ = value;
        emit isAutoLinkOpenEnabledChanged();
    }
}

void BannerControlBase::SetIsAllowFocus(bool value) {
    if (value != isAllowFocus_) {
        isAllowFocus_ = value;
        UpdateBannerFocus();
        emit isAllowFocusChanged();
    }
}

void BannerControlBase::SetDataContext(QObject* value) {
    if (value != dataContext_) {
        dataContext_ = value;
        emit dataContextChanged();
    }
}

IAdsViewModel* BannerControlBase::ViewModel() const { return qobject_cast<IAdsViewModel*>(dataContext_.data()); }

// Runs inside the catch blocks of Qt callbacks, so an exception from a handler is dropped here
// instead of escaping into Qt.
void BannerControlBase::ReportError(std::exception_ptr error) {
    try {
        ErrorHandler.Raise(ErrorEventArgs{std::move(error)});
    } catch (...) {
    }
}

void BannerControlBase::componentComplete() {
    UserControlBase::componentComplete();
    // Declared in a page: loaded once its bindings (the data context among them) are in place.
    if (window() != nullptr && !loaded_) {
        loaded_ = true;
        OnLoaded();
    }
}

void BannerControlBase::itemChange(ItemChange change, const ItemChangeData& value) {
    UserControlBase::itemChange(change, value);
    // A window set before the component is complete is left to componentComplete. loaded_ keeps
    // the two paths from loading twice, and a direct move between windows neither reloads nor
    // pauses.
    if (change == ItemSceneChange && isComponentComplete()) {
        if (value.window != nullptr && !loaded_) {
            loaded_ = true;
            OnLoaded();
        } else if (value.window == nullptr && loaded_) {
            loaded_ = false;
            OnUnloaded();
        }
    } else if (change == ItemEnabledHasChanged && subscribedEnabled_) {
        OnIsEnabledChanged();
    }
}

void BannerControlBase::OnLoaded() {
    try {
        SubscribeToEventsImpl();
        IAdsViewModel* viewModel = ViewModel();
        if (viewModel == nullptr) {
            throw NoViewModelException();
        }
        // Remembered for unsubscribing, because dataContext_ may point elsewhere by then.
        subscribedViewModel_ = viewModel;
        subscribedObject_ = dataContext_.data();
        activeToken_ = viewModel->ActiveChanged.Add([this](IAdsViewModel&, const ActiveChangedEventArgs&) {
            OnActiveChanged();
        });
        // Set before EnableManager, so that later enable changes are still handled if that call
        // throws.
        subscribedEnabled_ = true;
        EnableManager(isEnabled());
    } catch (...) {
        ReportError(std::current_exception());
    }
}

void BannerControlBase::OnUnloaded() {
    try {
        UnSubscribeFromEventsImpl();
        subscribedEnabled_ = false;
        if (subscribedViewModel_ != nullptr) {
            if (subscribedObject_) {
                subscribedViewModel_->ActiveChanged.Remove(activeToken_);
            }
            subscribedViewModel_ = nullptr;
            subscribedObject_ = nullptr;
        }
        if (manager_ && manager_->IsRunning) {
            // The manager and its callbacks stay, and the next OnLoaded reuses them through
            // EnableManager.
            manager_->Pause();
        }
    } catch (...) {
        ReportError(std::current_exception());
    }
}

void BannerControlBase::OnIsEnabledChanged() {
    try {
        EnableManager(isEnabled());
    } catch (...) {
        ReportError(std::current_exception());
    }
}

void BannerControlBase::EnableManager(bool enable) {
    if (!enable) {
        if (manager_) {
            manager_->IsRunning = false;
            manager_->UnloadBanner();
        }
        return;
    }
    if (!active_) {
        return;
    }
    if (!manager_) {
        BannerManager::Callbacks callbacks;
        callbacks.Loaded = [this](IBanner& banner) {
            if (auto* ui = dynamic_cast<IUiBanner*>(&banner)) {
                OnBannerLoaded(*ui);
            }
        };
        callbacks.Resized = [this](IBanner& banner) { OnResize(&banner); };
        callbacks.Unloaded = [this](IBanner& banner) {
            if (auto* ui = dynamic_cast<IUiBanner*>(&banner)) {
                OnBannerUnload(*ui);
            }
        };
        callbacks.Clicked = [this](IBanner& banner, const BannerClickedArgs& e) {
            if (auto* ui = dynamic_cast<IUiBanner*>(&banner)) {
                OnBannerClicked(*ui, e);
            }
        };
        // The handlers as they are now: later ones never hear the manager.
        manager_ = std::make_unique<BannerManager>(GetBannerFactory(), std::move(callbacks), ErrorHandler.Snapshot(),
                                                   AnalyticsHandler.Snapshot(), BetweenUpdatesSeconds);
        // The space of now, not the default: the control was measured before it had a manager.
        MeasureOverride(AvailableSize());
    }
    manager_->Load(policyUrl_.toStdString(), false);
}

void BannerControlBase::OnActiveChanged() {
    if (!manager_) {
        return;
    }
    // Acts only where active_ and IsRunning disagree, so repeated events change nothing. A control
    // activated while disabled waits for EnableManager.
    if (!active_ && manager_->IsRunning) {
        manager_->IsRunning = false;
        manager_->UnloadBanner();
    } else if (active_ && !manager_->IsRunning && isEnabled()) {
        manager_->Load(policyUrl_.toStdString(), false);
    }
}

void BannerControlBase::OnResize(IBanner* banner) {
    if (auto* ui = dynamic_cast<IUiBanner*>(banner)) {
        OnBannerResized(*ui);
    }
}

void BannerControlBase::OnBannerLoaded(IUiBanner& banner) {
    UpdateBannerFocus();
    // Copied at load time: a later change of the property reaches the next banner through this
    // line, not the present one.
    banner.SetIsAutoOpenEnable(isAutoLinkOpenEnabled_);
}

void BannerControlBase::OnBannerClicked(IUiBanner& banner, const BannerClickedArgs& e) {
    // The banner's own flag decides, not the control's: a banner that opens links itself raises no
    // BannerClicked.
    if (!banner.IsAutoOpenEnable()) {
        BannerClicked.Raise(*this, e);
    }
}

void BannerControlBase::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    UserControlBase::geometryChange(newGeometry, oldGeometry);
    // Moves alone need no measuring. polish() defers to updatePolish before the next frame, so
    // several changes end in one measurement.
    if (newGeometry.size() != oldGeometry.size()) {
        polish();
    }
}

Size BannerControlBase::AvailableSize() const {
    const float unbounded = std::numeric_limits<float>::infinity();
    // The two sides are judged separately: 320 wide with height 0 becomes 320 by infinity.
    return {width() > 0 ? static_cast<float>(width()) : unbounded,
            height() > 0 ? static_cast<float>(height()) : unbounded};
}

void BannerControlBase::updatePolish() {
    try {
        MeasureOverride(AvailableSize());
    } catch (...) {
        ReportError(std::current_exception());
    }
}

void BannerControlBase::MeasureOverride(Size available) {
    // A size seen before the manager exists is not kept; EnableManager measures again after
    // creating it.
    if (manager_) {
        manager_->UpdateBannerSize(available);
    }
}

}  // namespace Orvel::UniversalBanner::UWP
