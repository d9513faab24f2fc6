#pragma once

// Triggers on the view: its orientation (Portrait when the window is taller than wide), view mode
// (only Default here), interaction mode (Mouse here), full-screen mode (the window's FullScreen
// visibility), the device family (its text, compared case-sensitively) and Xbox. Each evaluates
// when its input is set and on the window events it follows. UI thread only.

#include <QString>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/triggers/StateTriggerBase.h"

namespace Orvel::UI::UWP::CustomTriggers {

enum class ApplicationViewOrientation : int { Landscape = 0, Portrait = 1 };

// The text of the device family the helper reports ("Windows.Desktop", "Windows.Xbox", …).
QString CurrentDeviceFamilyText();

class OrientationTrigger : public CustomStateTriggerBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int orientation READ Orientation WRITE SetOrientation NOTIFY orientationChanged)

public:
    explicit OrientationTrigger(QObject* parent = nullptr) : CustomStateTriggerBase(parent) {}
    int Orientation() const { return orientation_; }
    void SetOrientation(int value);
    ApplicationViewOrientation GetCurrentUIMode() const;
    void UpdateTrigger() { SetActiveImpl(static_cast<int>(GetCurrentUIMode()) == orientation_); }

signals:
    void orientationChanged();

protected:
    void OnWindow(QQuickWindow* window) override;

private:
    int orientation_ = static_cast<int>(ApplicationViewOrientation::Portrait);
};

class ViewModeTrigger : public CustomStateTriggerBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int viewMode READ ViewMode WRITE SetViewMode NOTIFY viewModeChanged)

public:
    explicit ViewModeTrigger(QObject* parent = nullptr) : CustomStateTriggerBase(parent) {}
    int ViewMode() const { return viewMode_; }
    // Default 0, CompactOverlay 1 (never here).
    void SetViewMode(int value);

signals:
    void viewModeChanged();

private:
    int viewMode_ = 0;
};

class InteractionModeTrigger : public CustomStateTriggerBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int uiMode READ UIMode WRITE SetUIMode NOTIFY uiModeChanged)

public:
    explicit InteractionModeTrigger(QObject* parent = nullptr) : CustomStateTriggerBase(parent) {}
    int UIMode() const { return uiMode_; }
    // Mouse 0 (always here), Touch 1.
    void SetUIMode(int value);
    static int GetCurrentUIMode() { return 0; }
    void UpdateTrigger() { SetActiveImpl(uiMode_ == GetCurrentUIMode()); }

signals:
    void uiModeChanged();

protected:
    void OnWindow(QQuickWindow* window) override;

private:
    int uiMode_ = 0;
};

class FullScreenModeTrigger : public CustomStateTriggerBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool fullScreen READ FullScreen WRITE SetFullScreen NOTIFY fullScreenChanged)

public:
    explicit FullScreenModeTrigger(QObject* parent = nullptr) : CustomStateTriggerBase(parent) {}
    bool FullScreen() const { return fullScreen_; }
    void SetFullScreen(bool value);
    void UpdateTrigger();

signals:
    void fullScreenChanged();

protected:
    void OnWindow(QQuickWindow* window) override;

private:
    bool fullScreen_ = false;
};

class DeviceFamilyTriggers : public CustomStateTriggerBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString deviceFamily READ DeviceFamily WRITE SetDeviceFamily NOTIFY deviceFamilyChanged)

public:
    explicit DeviceFamilyTriggers(QObject* parent = nullptr) : CustomStateTriggerBase(parent) {}
    QString DeviceFamily() const { return deviceFamily_; }
    void SetDeviceFamily(const QString& value);

signals:
    void deviceFamilyChanged();

private:
    QString deviceFamily_;
    QString current_;
};

class IsXboxTrigger : public CustomStateTriggerBase {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit IsXboxTrigger(QObject* parent = nullptr);
};

}  // namespace Orvel::UI::UWP::CustomTriggers
