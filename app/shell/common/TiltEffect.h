#pragma once

// The tilt feedback of pressed items: `TiltEffect.isTiltEnabled: true` on an item rotates it
// towards the pointer while pressed (two Rotation transforms about its centre, x and y axes) and
// pushes it back (a Scale of 1024 / (1024 + depression) standing in for the projection); on
// release it springs back after a short delay and the transforms go. The item's layer caches it
// while tilted. An item with transforms of its own never tilts. One item tilts at a time, so the
// state is static. Presses are watched on the item's window (children that take the press still
// tilt their tilting ancestor). UI thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>

#include <optional>

namespace Rivulo::Common {

// The rotations (degrees) and depression (pixels) for a touch point in an element of the given
// centre; nullopt when the normalised point is not a number (a zero-sized element).
struct Tilt {
    double RotationX = 0;
    double RotationY = 0;
    double Depression = 0;
};

class TiltEffect : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("attached only: TiltEffect.isTiltEnabled")
    QML_ATTACHED(TiltEffect)
    Q_PROPERTY(bool isTiltEnabled READ IsTiltEnabled WRITE SetIsTiltEnabled NOTIFY isTiltEnabledChanged)
    Q_PROPERTY(bool suppressTilt READ SuppressTilt WRITE SetSuppressTilt NOTIFY suppressTiltChanged)

public:
    static constexpr double MaxAngle = 0.3;      // radians
    static constexpr double MaxDepression = 25;  // pixels along Z
    static constexpr double PerspectiveDistance = 1024;

    explicit TiltEffect(QObject* attachee = nullptr);
    ~TiltEffect() override;
    static TiltEffect* qmlAttachedProperties(QObject* object);

    bool IsTiltEnabled() const { return isTiltEnabled_; }
    void SetIsTiltEnabled(bool value);
    bool SuppressTilt() const { return suppressTilt_; }
    void SetSuppressTilt(bool value);

    static std::optional<Tilt> ComputeTilt(QPointF touch, QPointF centre);

    // The return animation's delay and duration in milliseconds (200, 100); tests set 0, 0.
    static void SetReturnTiming(int delayMs, int durationMs);
    // The item tilted now, if any.
    static QQuickItem* TiltedElement();

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void isTiltEnabledChanged();
    void suppressTiltChanged();

private:
    void Watch(bool on);
    void OnWindowChanged();

    QPointer<QQuickItem> item_;
    QPointer<QObject> watchedWindow_;
    bool isTiltEnabled_ = false;
    bool suppressTilt_ = false;
};

}  // namespace Rivulo::Common
