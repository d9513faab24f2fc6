#pragma once

// What the preferences flyout (PreferencesFlyoutControl.qml holds one as `core`) does beyond its
// bindings: Reset, and "remove all files": a message dialog through the view model's presenter
// ("DeleteAllFilesMessage", title "WarningTitle", the commands "CancelButton" then "OkButton",
// Enter and Escape both Cancel); OK awaits PreferencesViewModel::RemoveAllFiles. A failure of the
// dialog or of the removal goes to the view model's OnError ("OnRemoveAllFiles", shown). A view
// model gone while its dialog was open removes nothing.
//
// UI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "app/ViewModels/PreferencesViewModel.h"

namespace Rivulo::Views {

class PreferencesFlyoutCore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Rivulo::ViewModels::PreferencesViewModel* viewModel READ ViewModel WRITE SetViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(bool asking READ Asking NOTIFY askingChanged)

public:
    using QObject::QObject;

    ViewModels::PreferencesViewModel* ViewModel() const { return viewModel_; }
    void SetViewModel(ViewModels::PreferencesViewModel* viewModel);
    // A remove-all dialog is open (a second request while it is does nothing).
    bool Asking() const { return asking_; }

    Q_INVOKABLE void onReset();
    Q_INVOKABLE void onRemoveAllFiles();
    // The same, for tests: ends once the dialog was answered and its choice has run.
    Platform::Task<void> RemoveAllFilesAsync();

signals:
    void viewModelChanged();
    void askingChanged();
    // The command chosen in the remove-all dialog ("" when it was closed otherwise), once its
    // removal (if any) has ended.
    void removeAllFinished(const QString& chosen);

private:
    void SetAsking(bool asking);

    QPointer<ViewModels::PreferencesViewModel> viewModel_;
    bool asking_ = false;
};

}  // namespace Rivulo::Views
