#pragma once

// The speed-limit button's wiring to the option store (SpeedLimitControl.qml holds one, and the
// preferences flyout one for its two limits): while `active` (the control is shown) it follows the
// store's changes, and a change of "CurrentSpeedLimitPreset" queues one refresh on the UI
// dispatcher: the view model's Update (its five choices and icon) and the two custom limits. The
// store raises on the thread that wrote the option, so the handler only posts; the posted refresh
// runs only while this object is still active, so a refresh queued before the control went is
// dropped. `downloadLimit` and `uploadLimit` are the store's custom limits in KB/s (0 unlimited),
// followed the same way; writing one stores it (the store then switches the preset to Custom) and
// refreshes the button, whose icon shows the download limit.
//
// UI thread, apart from the store's handler.

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>

#include "app/ViewModels/SpeedLimitControlViewModel.h"

namespace Rivulo::Views {

class SpeedLimitSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Rivulo::ViewModels::SpeedLimitControlViewModel* viewModel READ ViewModel WRITE SetViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(bool active READ Active WRITE SetActive NOTIFY activeChanged)
    Q_PROPERTY(int downloadLimit READ DownloadLimit WRITE SetDownloadLimit NOTIFY limitsChanged)
    Q_PROPERTY(int uploadLimit READ UploadLimit WRITE SetUploadLimit NOTIFY limitsChanged)

public:
    explicit SpeedLimitSettings(QObject* parent = nullptr,
                                std::shared_ptr<const ViewModels::ViewModelServices> services = nullptr);
    ~SpeedLimitSettings() override;

    ViewModels::SpeedLimitControlViewModel* ViewModel() const { return viewModel_; }
    void SetViewModel(ViewModels::SpeedLimitControlViewModel* viewModel);
    bool Active() const { return token_ != 0; }
    void SetActive(bool active);
    int DownloadLimit() const;
    void SetDownloadLimit(int kilobytesPerSecond);
    int UploadLimit() const;
    void SetUploadLimit(int kilobytesPerSecond);

    // The refresh a preset change queues: the view model's Update and the limits.
    void Refresh();

signals:
    void viewModelChanged();
    void activeChanged();
    void limitsChanged();
    // After each refresh (tests count them).
    void refreshed();

private:
    struct Life {
        SpeedLimitSettings* Owner = nullptr;  // read and cleared on the UI thread
    };
    void Unsubscribe();

    std::shared_ptr<const ViewModels::ViewModelServices> services_;
    QPointer<ViewModels::SpeedLimitControlViewModel> viewModel_;
    std::shared_ptr<Life> life_;
    uint64_t token_ = 0;
};

}  // namespace Rivulo::Views
