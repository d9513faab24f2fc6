/*
 * Tilts a Qt Quick item towards the point where it is pressed and eases it flat again afterwards.
 * Each enabled effect filters the mouse events of its item's window, while a single shared
 * TiltState holds the one tilt in progress. A press runs Prepare, which adds the transforms, and
 * Apply, which computes and shows the tilt; moves inside the item repeat Apply. Leaving the item
 * or releasing starts the return. After a release its end calls Revert, but while the button is
 * still down outside the item the transforms stay for the pointer's return.
 */
#include "app/shell/common/TiltEffect.h"

#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QQuickWindow>
#include <QTouchEvent>
#include <QVariantAnimation>
#include <QVector3D>

#include <cmath>
#include <numbers>

namespace Rivulo::Common {

namespace {

// The wait before the tilt eases back and the length of the easing, shared by all effects and read
// when a return begins.
int gReturnDelayMs = 200;
int gReturnDurationMs = 100;

// The one tilt in progress.
struct TiltState {
    QPointer<QQuickItem> Element;
    QPointer<QQuickTransform> RotateX;
    QPointer<QQuickTransform> RotateY;
    QPointer<QQuickTransform> Push;
    QPointF Centre;
    // The layer's enabled setting from before the tilt, which Revert puts back.
    bool HadLayer = false;
    bool Pressed = false;
    // Set while the button is held but the pointer is outside the item. It decides whether
    // ReturnFinished keeps the transforms or removes them.
    bool WasPaused = false;
    Tilt Current;
    QPointer<QVariantAnimation> Return;
};

TiltState& State() {
    static TiltState state;
    return state;
}

// The concrete Rotation and Scale classes are private to Qt Quick, so the objects are made from a
// line of QML and set by property name. The result is null when creation fails; otherwise the
// caller owns it until Prepare gives it a parent.
QQuickTransform* MakeTransform(QQmlEngine& engine, const char* type) {
    QQmlComponent component(&engine);
    component.setData(QByteArray("import QtQuick\n") + type + " {}\n", QUrl());
    QObject* made = component.create();
    auto* transform = qobject_cast<QQuickTransform*>(made);
    if (transform == nullptr) {
        delete made;
    }
    return transform;
}

QObject* Layer(QQuickItem* item) {
    return item->property("layer").value<QObject*>();
}

void Show(const Tilt& tilt) {
    TiltState& s = State();
    s.Current = tilt;
    if (s.RotateX) {
        s.RotateX->setProperty("angle", tilt.RotationX);
    }
    if (s.RotateY) {
        s.RotateY->setProperty("angle", tilt.RotationY);
    }
    if (s.Push) {
        // Shrinks the item as if it moved away from the viewer: a depression of 0 gives scale 1,
        // and one equal to PerspectiveDistance gives 0.5.
        const double scale = TiltEffect::PerspectiveDistance / (TiltEffect::PerspectiveDistance + tilt.Depression);
        s.Push->setProperty("xScale", scale);
        s.Push->setProperty("yScale", scale);
    }
}

void StopReturn() {
    TiltState& s = State();
    if (s.Return) {
        // An animation stopped before its end does not emit finished, so ReturnFinished does not
        // run for a cancelled return.
        s.Return->stop();
    }
}

// Takes the tilt's transforms off the element and gives back its layer setting.
void Revert() {
    TiltState& s = State();
    StopReturn();
    if (s.Element) {
        QQmlListReference transforms(s.Element, "transform");
        // The list must let go of the transforms before they are deleted below, or the item would
        // be left with dangling pointers.
        transforms.clear();
        if (QObject* layer = Layer(s.Element)) {
            layer->setProperty("enabled", s.HadLayer);
        }
    }
    delete s.RotateX.data();
    delete s.RotateY.data();
    delete s.Push.data();
    // The animation outlives the reset, because Revert can run from its own finished signal; the
    // next return uses it again.
    QPointer<QVariantAnimation> animation = s.Return;
    s = TiltState();
    s.Return = animation;
}

void ReturnFinished() {
    TiltState& s = State();
    if (s.WasPaused) {
        Show(Tilt{});  // stays prepared while the pointer is outside
    } else {
        Revert();
    }
}

// Springs the element back to flat: after the delay the tilt eases to zero, then ReturnFinished.
void BeginReturn() {
    TiltState& s = State();
    // A copy, since Show overwrites Current on each step and the easing has to be measured from
    // the starting tilt.
    const Tilt from = s.Current;
    if (gReturnDelayMs <= 0 && gReturnDurationMs <= 0) {
        Show(Tilt{});
        ReturnFinished();
        return;
    }
    if (!s.Return) {
        s.Return = new QVariantAnimation(QCoreApplication::instance());
    }
    StopReturn();
    QVariantAnimation* animation = s.Return;
    // Drops the handlers of the previous return, which would otherwise also run and show the older
    // starting tilt.
    animation->disconnect();
    const int total = gReturnDelayMs + gReturnDurationMs;
    const double delayShare = total > 0 ? static_cast<double>(gReturnDelayMs) / total : 0;
    animation->setDuration(total);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    QObject::connect(animation, &QVariantAnimation::valueChanged, [from, delayShare](const QVariant& value) {
        const double t = value.toDouble();
        // With 200 ms of delay and 100 ms of easing, delayShare is 2/3. At 150 ms t is 0.5, so k
        // is 0 and the full tilt stays; at 250 ms t is 5/6 and k is 0.5, half the tilt. With a
        // duration of 0 the share is 1, which t does not exceed, so nothing is divided by zero.
        const double k = t <= delayShare ? 0.0 : (t - delayShare) / (1.0 - delayShare);
        Show(Tilt{from.RotationX * (1 - k), from.RotationY * (1 - k), from.Depression * (1 - k)});
    });
    QObject::connect(animation, &QVariantAnimation::finished, [] { ReturnFinished(); });
    animation->start();
}

bool Prepare(QQuickItem* item) {
    QQmlEngine* engine = qmlEngine(item);
    QQmlListReference transforms(item, "transform");
    if (engine == nullptr || !transforms.isValid() || transforms.count() > 0) {
        return false;  // transforms of its own: never tilted
    }
    TiltState& s = State();
    s.Element = item;
    s.Centre = QPointF(item->width() / 2, item->height() / 2);
    s.RotateX = MakeTransform(*engine, "Rotation");
    s.RotateY = MakeTransform(*engine, "Rotation");
    s.Push = MakeTransform(*engine, "Scale");
    if (!s.RotateX || !s.RotateY || !s.Push) {
        Revert();
        return false;
    }
    const QVector3D origin(static_cast<float>(s.Centre.x()), static_cast<float>(s.Centre.y()), 0);
    s.RotateX->setProperty("axis", QVector3D(1, 0, 0));
    s.RotateX->setProperty("origin", origin);
    s.RotateY->setProperty("axis", QVector3D(0, 1, 0));
    s.RotateY->setProperty("origin", origin);
    s.Push->setProperty("origin", origin);
    for (QQuickTransform* transform : {s.RotateX.data(), s.RotateY.data(), s.Push.data()}) {
        // The item becomes the owner, so the transforms are deleted with it and the QPointers in
        // the state turn null.
        transform->setParent(item);
        transforms.append(transform);
    }
    if (QObject* layer = Layer(item)) {
        s.HadLayer = layer->property("enabled").toBool();
        layer->setProperty("enabled", true);
    }
    return true;
}

void Apply(QPointF at) {
    TiltState& s = State();
    StopReturn();
    // The pointer is inside again, so a later exit can start a new return. When ComputeTilt has no
    // result, the tilt shown before stays.
    s.WasPaused = false;
    if (auto tilt = TiltEffect::ComputeTilt(at, s.Centre)) {
        Show(*tilt);
    }
}

}  // namespace

TiltEffect::TiltEffect(QObject* attachee) : QObject(attachee), item_(qobject_cast<QQuickItem*>(attachee)) {
    if (item_) {
        connect(item_, &QQuickItem::windowChanged, this, &TiltEffect::OnWindowChanged);
    }
}

TiltEffect::~TiltEffect() {
    if (item_ && State().Element == item_) {
        Revert();
    }
}

TiltEffect* TiltEffect::qmlAttachedProperties(QObject* object) {
    return new TiltEffect(object);
}

void TiltEffect::SetIsTiltEnabled(bool value) {
    if (isTiltEnabled_ == value) {
        return;
    }
    isTiltEnabled_ = value;
    Watch(value);
    emit isTiltEnabledChanged();
}

void TiltEffect::SetSuppressTilt(bool value) {
    if (suppressTilt_ != value) {
        suppressTilt_ = value;
        emit suppressTiltChanged();
    }
}

void TiltEffect::SetReturnTiming(int delayMs, int durationMs) {
    gReturnDelayMs = delayMs;
    gReturnDurationMs = durationMs;
}

QQuickItem* TiltEffect::TiltedElement() {
    return State().Element;
}

// The touch is scaled to 0..1 across the item, and its distance from the middle sets the angle.
// With centre (50, 50), a touch at (100, 50) gives m = 0.5 and xShare = 1: RotationY is minus half
// of MaxAngle in degrees, RotationX is zero and the depression is half of MaxDepression. A touch
// at the centre gives no rotation and the full depression.
std::optional<Tilt> TiltEffect::ComputeTilt(QPointF touch, QPointF centre) {
    double x = std::clamp(touch.x() / (2 * centre.x()), 0.0, 1.0);
    double y = std::clamp(touch.y() / (2 * centre.y()), 0.0, 1.0);
    // An item without width or height can give 0/0 here, for which there is no tilt.
    if (std::isnan(touch.x() / (2 * centre.x())) || std::isnan(touch.y() / (2 * centre.y()))) {
        return std::nullopt;
    }
    const double xm = std::abs(x - 0.5);
    const double ym = std::abs(y - 0.5);
    const double xDirection = -((x - 0.5) > 0 ? 1.0 : ((x - 0.5) < 0 ? -1.0 : 0.0));
    const double yDirection = (y - 0.5) > 0 ? 1.0 : ((y - 0.5) < 0 ? -1.0 : 0.0);
    const double m = xm + ym;
    const double xShare = m > 0 ? xm / m : 0;
    const double angle = m * MaxAngle * 180 / std::numbers::pi;
    const double depression = (1 - m) * MaxDepression;
    return Tilt{angle * (1 - xShare) * yDirection, angle * xShare * xDirection, depression};
}

void TiltEffect::OnWindowChanged() {
    if (isTiltEnabled_) {
        // Moves the filter from the old window to the new one; an item that has left its window
        // ends up watching none.
        Watch(false);
        Watch(true);
    }
}

void TiltEffect::Watch(bool on) {
    if (watchedWindow_) {
        watchedWindow_->removeEventFilter(this);
        watchedWindow_ = nullptr;
    }
    if (on && item_ && item_->window() != nullptr) {
        watchedWindow_ = item_->window();
        watchedWindow_->installEventFilter(this);
    }
}

bool TiltEffect::eventFilter(QObject* watched, QEvent* event) {
    // The filter returns false on each path, so it only observes and the events still reach the
    // items.
    if (!item_ || !isTiltEnabled_ || watched != watchedWindow_) {
        return false;
    }
    TiltState& s = State();
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) {
        return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPointF local = item_->mapFromScene(mouse->scenePosition());
    if (type == QEvent::MouseButtonPress) {
        if (!item_->isVisible() || !item_->contains(local)) {
            return false;
        }
        // One tilt at a time: a tilting ancestor that saw the press first keeps it.
        if (s.Element && s.Element != item_ && s.Pressed && s.Element->window() == item_->window()) {
            return false;
        }
        if (s.Element) {
            // Also needed when the same item is pressed again: Prepare refuses an item that still
            // has transforms, including those of the earlier tilt.
            Revert();  // a new press during the return ends the previous tilt
        }
        if (!Prepare(item_)) {
            return false;
        }
        s.Pressed = true;
        Apply(local);
    } else if (s.Element == item_ && s.Pressed) {
        if (type == QEvent::MouseMove) {
            if (QRectF(0, 0, item_->width(), item_->height()).contains(local)) {
                // Moving back inside resumes the tilt. Outside, WasPaused lets only the first move
                // start the return; otherwise each further move would restart its delay.
                Apply(local);
            } else if (!s.WasPaused) {
                s.WasPaused = true;
                BeginReturn();
            }
        } else {
            s.Pressed = false;
            // Cleared so that the end of this return removes the transforms. The return is run
            // even if the item already lies flat, as its end is what leads to Revert.
            s.WasPaused = false;
            BeginReturn();
        }
    }
    return false;
}

}  // namespace Rivulo::Common
