/*
 * Exposes the global download and upload limits of the settings store and, while active, follows
 * changes made to them elsewhere. The store's change handler filters by property name and posts
 * the rest to the dispatcher, where the owner either refreshes fully or just announces new limits.
 * A small shared Life object stands between handler and owner, so work still queued after
 * deactivation or destruction does nothing.
 */
#include "app/Views/Controls/SpeedLimitSettings.h"

#include "app/Views/Rules/FlyoutRules.h"

namespace Rivulo::Views {

// Null services fall back to the current ones.
SpeedLimitSettings::SpeedLimitSettings(QObject* parent, std::shared_ptr<const ViewModels::ViewModelServices> services)
    : QObject(parent), services_(services ? std::move(services) : ViewModels::ViewModelServices::Current()) {}

SpeedLimitSettings::~SpeedLimitSettings() { Unsubscribe(); }

void SpeedLimitSettings::SetViewModel(ViewModels::SpeedLimitControlViewModel* viewModel) {
    if (viewModel_ == viewModel) {
        return;
    }
    viewModel_ = viewModel;
    emit viewModelChanged();
}

void SpeedLimitSettings::SetActive(bool active) {
    if (active == Active()) {
        return;
    }
    if (!active) {
        Unsubscribe();
        emit activeChanged();
        return;
    }
    if (services_->Settings == nullptr || !services_->Dispatcher) {
        return;  // no store to follow
    }
    // The handler captures a weak pointer to Life and never this, so it cannot reach a destroyed
    // owner.
    life_ = std::make_shared<Life>(Life{this});
    std::weak_ptr<Life> life = life_;
    std::shared_ptr<Platform::IExecutor> dispatcher = services_->Dispatcher;
    token_ = services_->Settings->PropertyChanged.Add(
        [life, dispatcher](Orvel::Utils::SettingsOption&, const Orvel::Utils::PropertyChangedEventArgs& args) {
            // Decided before posting: changes of unrelated settings queue nothing.
            const bool refresh = Rules::RefreshesSpeedLimit(args.PropertyName);
            if (!refresh && !Rules::MovesSpeedLimits(args.PropertyName)) {
                return;
            }
            dispatcher->Post([life, refresh] {
                // Checked when the posted work runs, not when it is queued, as the owner may have
                // been deactivated in between.
                if (auto held = life.lock(); held && held->Owner != nullptr) {
                    if (refresh) {
                        held->Owner->Refresh();
                    } else {
                        emit held->Owner->limitsChanged();
                    }
                }
            });
        });
    emit activeChanged();
}

void SpeedLimitSettings::Unsubscribe() {
    // A token of 0 means not subscribed, which makes a repeated call harmless, such as the
    // destructor's after SetActive(false).
    if (token_ != 0 && services_->Settings != nullptr) {
        services_->Settings->PropertyChanged.Remove(token_);
    }
    token_ = 0;
    if (life_) {
        life_->Owner = nullptr;  // what is queued already finds nobody
        life_.reset();
    }
}

void SpeedLimitSettings::Refresh() {
    // The view model is updated before the signals go out, so their listeners read its new state.
    if (viewModel_) {
        viewModel_->Update();
    }
    emit limitsChanged();
    emit refreshed();
}

int SpeedLimitSettings::DownloadLimit() const {
    // Without a store the limit reads as 0.
    return services_->Settings != nullptr ? services_->Settings->GlobalMaxDownloadSpeed() : 0;
}

void SpeedLimitSettings::SetDownloadLimit(int kilobytesPerSecond) {
    // Writing the current value again stops here, so a control that echoes limitsChanged back does
    // not start a loop.
    if (services_->Settings == nullptr || kilobytesPerSecond == DownloadLimit()) {
        return;
    }
    services_->Settings->SetGlobalMaxDownloadSpeed(kilobytesPerSecond);
    Refresh();  // the icon shows the download limit
}

int SpeedLimitSettings::UploadLimit() const {
    return services_->Settings != nullptr ? services_->Settings->GlobalMaxUploadSpeed() : 0;
}

void SpeedLimitSettings::SetUploadLimit(int kilobytesPerSecond) {
    if (services_->Settings == nullptr || kilobytesPerSecond == UploadLimit()) {
        return;
    }
    services_->Settings->SetGlobalMaxUploadSpeed(kilobytesPerSecond);
    // Called directly rather than left to the subscription, so the view model follows the new
    // limit even while inactive.
    Refresh();
}

}  // namespace Rivulo::Views
