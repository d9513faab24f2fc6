/*
 * Turns window, item and screen sizes into trigger states. Qt size signals lead to a handler that
 * stores or reads the size, and UpdateTrigger then compares it with the minima and passes the
 * result to SetActiveImpl. The window and diagonal triggers connect in OnWindow, once the base
 * class has found a window; the item trigger connects when its target is set.
 */
#include "lib/ui/triggers/SizeTriggers.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace Orvel::UI::UWP::CustomTriggers {

// Only the minima that are set take part. With minima of -1 and 600, a size of 300 x 700 reaches
// them, because the width is not looked at.
bool SizeReaches(double minWidth, double minHeight, double width, double height) {
    if (minWidth < 0 && minHeight < 0) {
        return false;
    }
    if (minWidth >= 0 && minHeight >= 0) {
        return height >= minHeight && width >= minWidth;
    }
    return minHeight >= 0 ? height >= minHeight : width >= minWidth;
}

double DiagonalInches(double widthMm, double heightMm) {
    // Written as a negated comparison so that NaN is caught along with zero and negative sizes.
    if (!(widthMm > 0) || !(heightMm > 0)) {
        return 7;
    }
    // 25.4 mm make an inch: 254 x 190.5 mm has a diagonal of 317.5 mm, which is 12.5 inches.
    return std::hypot(widthMm, heightMm) / 25.4;
}

void WindowSizeTrigger::SetMinWidth(double value) {
    minWidth_ = value;
    emit minimaChanged();
    HandleCurrentWindowSize();
}

void WindowSizeTrigger::SetMinHeight(double value) {
    minHeight_ = value;
    emit minimaChanged();
    HandleCurrentWindowSize();
}

void WindowSizeTrigger::HandleSize(double width, double height) {
    width_ = width;
    height_ = height;
    UpdateTrigger();
}

// Before there is a window the check runs on the stored size, which starts as 0 x 0.
void WindowSizeTrigger::HandleCurrentWindowSize() {
    if (QQuickWindow* window = CurrentWindow()) {
        HandleSize(window->width(), window->height());
    } else {
        UpdateTrigger();
    }
}

// The connection sits in a shared_ptr because the lambda must disconnect it but is created before
// connect returns it.
void WindowSizeTrigger::OnWindow(QQuickWindow* window) {
    // The first activation reads the size once; then every size change.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(window, &QWindow::activeChanged, this, [this, once] {
        disconnect(*once);
        HandleCurrentWindowSize();
    });
    connect(window, &QWindow::widthChanged, this, [this, window] { HandleSize(window->width(), window->height()); });
    connect(window, &QWindow::heightChanged, this, [this, window] { HandleSize(window->width(), window->height()); });
    // A window that is already active may not signal activation again, so its size is read now and
    // the one-time connection is dropped.
    if (window->isActive()) {
        disconnect(*once);
        HandleCurrentWindowSize();
    }
}

void ControlSizeTrigger::SetMinWidth(double value) {
    minWidth_ = value;
    emit minimaChanged();
}

void ControlSizeTrigger::SetMinHeight(double value) {
    minHeight_ = value;
    emit minimaChanged();
}

// Null is allowed and turns the trigger off, since UpdateTrigger requires a target. target_ is a
// QPointer, so an old item that has been destroyed reads as null and needs no disconnect.
void ControlSizeTrigger::SetTargetElement(QQuickItem* value) {
    if (target_ != nullptr) {
        disconnect(target_, nullptr, this, nullptr);  // only the last element counts
    }
    target_ = value;
    if (target_ != nullptr) {
        QQuickItem* item = target_;
        connect(item, &QQuickItem::widthChanged, this, [this, item] { HandleSize(item->width(), item->height()); });
        connect(item, &QQuickItem::heightChanged, this, [this, item] { HandleSize(item->width(), item->height()); });
        // The signals report later changes only, so the current size has to be copied before the
        // update below.
        width_ = item->width();
        height_ = item->height();
    }
    emit targetElementChanged();
    UpdateTrigger();
}

void ControlSizeTrigger::HandleSize(double width, double height) {
    width_ = width;
    height_ = height;
    UpdateTrigger();
}

void DiagonalSizeTrigger::SetMinDiagonalSizeInInches(double value) {
    minDiagonal_ = value;
    emit minDiagonalSizeInInchesChanged();
    UpdateTrigger();
}

// Uses the screen the followed window is on, so the result can change when the window moves to
// another monitor. Without any screen it returns the same 7 as DiagonalInches does for an unknown
// size.
double DiagonalSizeTrigger::GetCurrentDiagonalSizeInInches() const {
    QScreen* screen = CurrentWindow() != nullptr ? CurrentWindow()->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return 7;
    }
    const QSizeF size = screen->physicalSize();
    return DiagonalInches(size.width(), size.height());
}

void DiagonalSizeTrigger::OnWindow(QQuickWindow* window) {
    connect(window, &QWindow::widthChanged, this, [this] { UpdateTrigger(); });
    connect(window, &QWindow::heightChanged, this, [this] { UpdateTrigger(); });
    // Moving to another screen can change the diagonal without any change in the window's size.
    connect(window, &QWindow::screenChanged, this, [this] { UpdateTrigger(); });
}

}  // namespace Orvel::UI::UWP::CustomTriggers
