/*
 * Gives the flyout its starting selections from the settings store and passes a chosen background
 * tile on as an index. Everything goes through the view model, held weakly, so a destroyed one
 * counts as none.
 */
#include "app/Views/Controls/PersonalizationFlyoutCore.h"

#include "app/Model/SettingsManager.h"
#include "app/Views/Rules/FlyoutRules.h"

namespace Rivulo::Views {

void PersonalizationFlyoutCore::SetViewModel(ViewModels::SettingsFlyoutsViewModel* viewModel) {
    if (viewModel_ != viewModel) {
        viewModel_ = viewModel;
        emit viewModelChanged();
    }
}

QString PersonalizationFlyoutCore::storedLanguage() const {
    // The store pointer is tested before SettingsManager() is used; without a store the result is
    // an empty string.
    if (!viewModel_ || viewModel_->Services().Settings == nullptr) {
        return {};
    }
    return QString::fromStdString(viewModel_->SettingsManager().Language());
}

QString PersonalizationFlyoutCore::storedSearchEngine() const {
    if (!viewModel_ || viewModel_->Services().Settings == nullptr) {
        return {};
    }
    return QString::fromStdString(viewModel_->SettingsManager().SearchEngineUrl());
}

void PersonalizationFlyoutCore::chooseBackground(const QString& elementName) {
    if (viewModel_) {
        viewModel_->SetBackground(Rules::BackgroundIndexOf(elementName.toStdString()));
    }
}

}  // namespace Rivulo::Views
