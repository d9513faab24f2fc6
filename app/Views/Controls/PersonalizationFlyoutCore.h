#pragma once

// What the personalization flyout (PersonalizationFlyoutControl.qml holds one as `core`) reads and
// calls beyond bindings: the stored interface language (local "Language", "" for the system's) and
// search pattern (roaming "SearchEngineUrl") that its selectors start from, and the background
// choice by the chosen tile's element name ("Background0" … "Background5"; any other gives 0).
// UI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "app/ViewModels/SettingsFlyoutsViewModel.h"

namespace Rivulo::Views {

class PersonalizationFlyoutCore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Rivulo::ViewModels::SettingsFlyoutsViewModel* viewModel READ ViewModel WRITE SetViewModel NOTIFY viewModelChanged)

public:
    using QObject::QObject;

    ViewModels::SettingsFlyoutsViewModel* ViewModel() const { return viewModel_; }
    void SetViewModel(ViewModels::SettingsFlyoutsViewModel* viewModel);

    Q_INVOKABLE QString storedLanguage() const;
    Q_INVOKABLE QString storedSearchEngine() const;
    Q_INVOKABLE void chooseBackground(const QString& elementName);

signals:
    void viewModelChanged();

private:
    QPointer<ViewModels::SettingsFlyoutsViewModel> viewModel_;
};

}  // namespace Rivulo::Views
