/*
 * Decides when each view trigger is active. The property setters store the value, emit the change
 * signal and then pass a fresh comparison to SetActiveImpl, so a handler of the signal already
 * reads the new value. The orientation, interaction and full-screen triggers also repeat their
 * comparison on window signals connected in OnWindow. View mode and device family are compared
 * only in their setters, Xbox only in its constructor.
 */
#include "lib/ui/triggers/ViewTriggers.h"

#include "lib/utils/uwp/Helper.h"

namespace Orvel::UI::UWP::CustomTriggers {

using Orvel::Utils::UWP::DeviceFamilyType;
using Orvel::Utils::UWP::Helper;

QString CurrentDeviceFamilyText() {
    switch (Helper::GetDeviceFormFactorType()) {
    case DeviceFamilyType::Desktop: return QStringLiteral("Windows.Desktop");
    case DeviceFamilyType::Mobile: return QStringLiteral("Windows.Mobile");
    case DeviceFamilyType::IoT: return QStringLiteral("Windows.IoT");
    case DeviceFamilyType::SurfaceHub: return QStringLiteral("Windows.Team");
    case DeviceFamilyType::XBox: return QStringLiteral("Windows.Xbox");
    case DeviceFamilyType::Holographic: return QStringLiteral("Windows.Holographic");
    // A null QString equals an empty one, so with an unlisted family an empty deviceFamily
    // matches.
    default: return {};
    }
}

void OrientationTrigger::SetOrientation(int value) {
    orientation_ = value;
    emit orientationChanged();
    UpdateTrigger();
}

// Without a window, or with a square one, the answer is Landscape: 500x900 is Portrait, 600x600 is
// not.
ApplicationViewOrientation OrientationTrigger::GetCurrentUIMode() const {
    const QQuickWindow* window = CurrentWindow();
    return window != nullptr && window->height() > window->width() ? ApplicationViewOrientation::Portrait
                                                                    : ApplicationViewOrientation::Landscape;
}

void OrientationTrigger::OnWindow(QQuickWindow* window) {
    // The connection exists only after the lambda has been built, so the lambda shares a holder
    // that is filled afterwards.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(window, &QWindow::activeChanged, this, [this, once] {
        // Only the first change of activation evaluates; from then on the size signals do.
        disconnect(*once);
        UpdateTrigger();
    });
    // The orientation changes with the window's aspect.
    connect(window, &QWindow::widthChanged, this, [this] { UpdateTrigger(); });
    connect(window, &QWindow::heightChanged, this, [this] { UpdateTrigger(); });
}

void ViewModeTrigger::SetViewMode(int value) {
    viewMode_ = value;
    emit viewModeChanged();
    SetActiveImpl(viewMode_ == 0);
}

void InteractionModeTrigger::SetUIMode(int value) {
    uiMode_ = value;
    emit uiModeChanged();
    UpdateTrigger();
}

void InteractionModeTrigger::OnWindow(QQuickWindow* window) {
    connect(window, &QWindow::widthChanged, this, [this] { UpdateTrigger(); });
    connect(window, &QWindow::heightChanged, this, [this] { UpdateTrigger(); });
}

void FullScreenModeTrigger::SetFullScreen(bool value) {
    fullScreen_ = value;
    emit fullScreenChanged();
    UpdateTrigger();
}

void FullScreenModeTrigger::UpdateTrigger() {
    const QQuickWindow* window = CurrentWindow();
    const bool isFullScreen = window != nullptr && window->visibility() == QWindow::FullScreen;
    // Without a window isFullScreen is false, so a trigger with fullScreen false is active.
    SetActiveImpl(isFullScreen == fullScreen_);
}

void FullScreenModeTrigger::OnWindow(QQuickWindow* window) {
    connect(window, &QWindow::visibilityChanged, this, [this] { UpdateTrigger(); });
    connect(window, &QWindow::widthChanged, this, [this] { UpdateTrigger(); });
}

void DeviceFamilyTriggers::SetDeviceFamily(const QString& value) {
    deviceFamily_ = value;
    // Read again on each set, so a family source replaced since the last set is noticed here.
    current_ = CurrentDeviceFamilyText();
    emit deviceFamilyChanged();
    SetActiveImpl(current_ == deviceFamily_);
}

IsXboxTrigger::IsXboxTrigger(QObject* parent) : CustomStateTriggerBase(parent) {
    SetActiveImpl(Helper::GetDeviceFormFactorType() == DeviceFamilyType::XBox);
}

}  // namespace Orvel::UI::UWP::CustomTriggers
