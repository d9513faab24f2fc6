/*
 * Hosts a control inside a Popup created at run time and refits its area as the window changes.
 * Completion creates the popup; Show() opens it, and the aboutToShow signal leads to OnLoaded,
 * which saves the back button state, measures the area, subscribes to the window and picks the
 * mode. Later size changes go through UpdateMode again. Closing queues OnUnloaded, which drops the
 * subscriptions and restores the back button. Light dismiss has no field of its own: it is read
 * from the popup's closePolicy.
 */
#include "lib/ui/controls/PopupControl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlListReference>

#include <algorithm>
#include <cmath>

namespace Orvel::UI::UWP::Controls {

namespace {
// Popup.CloseOnPressOutside, Popup.NoAutoClose.
constexpr int CloseOnPressOutside = 0x1;
constexpr int NoAutoClose = 0x0;

// A default QSizeF holds -1 for each side, so it fails here as well as 0, infinity and NaN.
bool Designed(double value) { return value > 0 && std::isfinite(value); }
}  // namespace

// Narrow is tested first and a forced mode cannot override a real lack of width: forcing Cut in a
// window that is too narrow still gives Narrow. With a designed size of 400 by 600 and no forced
// mode, 350 by 800 is Narrow, 500 by 500 is Cut and 500 by 700 is Common.
PopupMode ChoosePopupMode(QSizeF control, QSizeF minCommonSize, std::optional<PopupMode> forceMode) {
    // A side without a designed size compares false.
    const bool narrow = Designed(minCommonSize.width()) && control.width() < minCommonSize.width();
    const bool low = Designed(minCommonSize.height()) && control.height() < minCommonSize.height();
    if (narrow || forceMode == PopupMode::Narrow) {
        return PopupMode::Narrow;
    }
    if (low || forceMode == PopupMode::Cut) {
        return PopupMode::Cut;
    }
    return PopupMode::Common;
}

// A window of 800 by 600 whose visible part starts at y = 24 and reaches the bottom gives a top
// margin of 24 and 0 elsewhere.
QMarginsF PopupMargins(const QRectF& visibleBounds, const QRectF& windowBounds) {
    return {visibleBounds.left() - windowBounds.left(), visibleBounds.top() - windowBounds.top(),
            windowBounds.right() - visibleBounds.right(), windowBounds.bottom() - visibleBounds.bottom()};
}

PopupControl::PopupControl(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemIsFocusScope, true);
    // Presses of other buttons are not taken by this item.
    setAcceptedMouseButtons(Qt::BackButton);
}

PopupControl::~PopupControl() {
    Unsubscribe();
    if (popup_ != nullptr) {
        // Takes the control out of the popup's content before the popup is destroyed.
        setParentItem(nullptr);
        delete popup_;
    }
}

void PopupControl::componentComplete() {
    QQuickItem::componentComplete();
    // Must be read before CreatePopup, which moves the control into the popup's content and so
    // changes its parent item.
    host_ = parentItem();
    CreatePopup();
}

QObject* CreatePopupFor(QQuickItem* control) {
    QQmlEngine* engine = qmlEngine(control);
    if (engine == nullptr) {
        return nullptr;
    }
    QQmlComponent component(engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls
        Popup { padding: 0; margins: 0; modal: false; focus: true; background: null }
    )", QUrl());
    QObject* popup = component.create(qmlContext(control));
    if (popup == nullptr) {
        qWarning("Popup: %s", qPrintable(component.errorString()));
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(popup, QQmlEngine::CppOwnership);
    // Saved so that the QObject parent can be put back after the append.
    QObject* owner = control->parent();
    QQmlListReference content(popup, "contentData");
    content.append(control);
    control->setParent(owner);  // the popup shows the control; it does not own it
    popup->setParent(control);
    return popup;
}

// Without an engine, or when creation fails, popup_ stays null and Show() and Close() do nothing.
void PopupControl::CreatePopup() {
    QObject* popup = CreatePopupFor(this);
    if (popup == nullptr) {
        return;
    }
    popup_ = popup;
    SetLightDismiss(true);
    if (host_ != nullptr) {
        popup->setProperty("parent", QVariant::fromValue<QQuickItem*>(host_));
    }
    connect(popup, SIGNAL(aboutToShow()), this, SLOT(onPopupAboutToShow()));
    connect(popup, SIGNAL(closed()), this, SLOT(onPopupClosed()));
    connect(popup, SIGNAL(visibleChanged()), this, SIGNAL(isOpenChanged()));
    UpdatePopupSize();
}

void PopupControl::onPopupAboutToShow() {
    OnLoaded();
}

void PopupControl::onPopupClosed() {
    OnClosed();
    // Unloading follows the close, after the work in progress (a resize's layout) is done.
    QMetaObject::invokeMethod(this, [this] {
        // A popup opened again before this queued call runs is in use, so its subscriptions must
        // stay.
        if (!IsOpen()) {
            OnUnloaded();
        }
    }, Qt::QueuedConnection);
}

void PopupControl::SetAutoCloseMode(bool value) {
    if (autoCloseMode_ != value) {
        autoCloseMode_ = value;
        emit autoCloseModeChanged();
    }
}

void PopupControl::SetShowBackButton(bool value) {
    if (showBackButton_ != value) {
        showBackButton_ = value;
        emit showBackButtonChanged();
    }
}

bool PopupControl::IsOpen() const {
    return popup_ != nullptr && popup_->property("visible").toBool();
}

bool PopupControl::IsLightDismissEnabled() const {
    return popup_ != nullptr && (popup_->property("closePolicy").toInt() & CloseOnPressOutside) != 0;
}

void PopupControl::SetLightDismiss(bool enabled) {
    if (popup_ != nullptr) {
        popup_->setProperty("closePolicy", enabled ? CloseOnPressOutside : NoAutoClose);
    }
}

QQuickWindow* PopupControl::HostWindow() const {
    // The declaring item comes first because the control itself sits inside the popup's content.
    return host_ != nullptr ? host_->window() : window();
}

void PopupControl::Show() {
    if (popup_ == nullptr) {
        return;
    }
    // Set before opening, since OnLoaded tests it; this also turns light dismiss back on after an
    // earlier Narrow layout.
    SetLightDismiss(autoCloseMode_);
    if (QQuickWindow* window = HostWindow()) {
        popup_->setProperty("parent", QVariant::fromValue<QQuickItem*>(window->contentItem()));
    }
    QMetaObject::invokeMethod(popup_, "open");
    forceActiveFocus(Qt::PopupFocusReason);
}

void PopupControl::Close() {
    if (popup_ != nullptr) {
        QMetaObject::invokeMethod(popup_, "close");
    }
}

void PopupControl::BackRequested(QObject*, BackRequestedEventArgs& e) {
    e.Handled = TryBack();
}

void PopupControl::Subscribe() {
    // Dropping the old connections first keeps repeated calls from running the handlers twice for
    // one change.
    Unsubscribe();
    subscribedWindow_ = HostWindow();
    if (subscribedWindow_ != nullptr) {
        connect(subscribedWindow_, &QWindow::widthChanged, this, &PopupControl::OnWindowSizeChanged);
        connect(subscribedWindow_, &QWindow::heightChanged, this, &PopupControl::OnWindowSizeChanged);
        // The visible bounds are the window's content.
        subscribedContent_ = subscribedWindow_->contentItem();
        connect(subscribedContent_, &QQuickItem::widthChanged, this, &PopupControl::OnVisibleBoundsChanged);
        connect(subscribedContent_, &QQuickItem::heightChanged, this, &PopupControl::OnVisibleBoundsChanged);
    }
}

void PopupControl::Unsubscribe() {
    if (subscribedWindow_ != nullptr) {
        // Null for signal and method removes every connection from this sender to the control.
        disconnect(subscribedWindow_, nullptr, this, nullptr);
    }
    if (subscribedContent_ != nullptr) {
        disconnect(subscribedContent_, nullptr, this, nullptr);
    }
    subscribedWindow_ = nullptr;
    subscribedContent_ = nullptr;
}

void PopupControl::OnLoaded() {
    // The visibility and the area's size are read before UpdateMode, which may show the back
    // button and resizes the area.
    backButtonHolder_ = SystemNavigationManager::AppViewBackButtonVisibility();
    if (QQuickItem* area = GetPopupArea()) {
        minCommonSize_ = QSizeF(area->width(), area->height());
    }
    Subscribe();
    CloseIfLightDismissOff();
    UpdateMode();
}

void PopupControl::OnUnloaded() {
    Unsubscribe();
    SystemNavigationManager::SetAppViewBackButtonVisibility(backButtonHolder_);
}

void PopupControl::OnWindowSizeChanged() {
    CloseIfLightDismissOff();
    UpdateMode();
}

// With autoCloseMode_ false, light dismiss is also off, but the popup stays. Otherwise, for a
// designed width of 400, narrowing the window from 500 to 380 switches to Narrow and turns light
// dismiss off; the next window size change closes the popup.
void PopupControl::CloseIfLightDismissOff() {
    if (!IsLightDismissEnabled() && !IsMobile && autoCloseMode_) {
        Close();
    }
}

void PopupControl::OnModeChanged(PopupMode mode) {
    if (Mode != mode) {
        Mode = mode;
        emit modeChanged();
    }
}

QSizeF PopupControl::GetMinCommonSize() {
    // Covers a call made before the first opening, such as SetForceMode; afterwards the size taken
    // by OnLoaded is used.
    if (!minCommonSize_.isValid()) {
        if (QQuickItem* area = GetPopupArea()) {
            minCommonSize_ = QSizeF(area->width(), area->height());
        }
    }
    return minCommonSize_.isValid() ? minCommonSize_ : QSizeF(0, 0);
}

QRectF PopupControl::WindowBounds() const {
    QQuickWindow* window = HostWindow();
    return window != nullptr ? QRectF(0, 0, window->width(), window->height()) : QRectF();
}

QRectF PopupControl::VisibleBounds() const {
    return WindowBounds();
}

void PopupControl::UpdatePopupSize() {
    const QRectF visible = VisibleBounds();
    margins_ = PopupMargins(visible, WindowBounds());
    setSize(visible.size());
    if (popup_ != nullptr) {
        popup_->setProperty("x", margins_.left());
        popup_->setProperty("y", margins_.top());
        popup_->setProperty("width", visible.width());
        popup_->setProperty("height", visible.height());
    }
}

void PopupControl::SetForceMode(std::optional<PopupMode> mode) {
    forceMode_ = mode;
    UpdateMode();
}

void PopupControl::UpdateMode() {
    const std::optional<PopupMode> force = forceMode_;
    // Comes first because it gives the control the size of the visible bounds, which the mode
    // choice and the area sizes below use.
    UpdatePopupSize();
    const QSizeF designed = GetMinCommonSize();
    QQuickItem* area = GetPopupArea();
    if (area == nullptr) {
        return;
    }
    switch (ChoosePopupMode(size(), designed, force)) {
    case PopupMode::Narrow:
        // The other modes do not turn this back on; Show() does.
        SetLightDismiss(false);
        if (showBackButton_) {
            SystemNavigationManager::SetAppViewBackButtonVisibility(AppViewBackButtonVisibility::Visible);
        }
        area->setSize(size());
        // Called on each pass, even when the mode is unchanged; the base version signals only a
        // real change.
        OnModeChanged(PopupMode::Narrow);
        break;
    case PopupMode::Cut: {
        const QSizeF common = GetCommonSize();
        area->setHeight(height());
        area->setWidth(common.width());
        OnModeChanged(PopupMode::Cut);
        break;
    }
    case PopupMode::Common: {
        const QSizeF common = GetCommonSize();
        // A common size of 800 by 600 in a window of 700 by 650, with a designed size of 400 by
        // 600, gives an area of 700 by 600.
        area->setWidth(std::min(common.width(), width()));
        area->setHeight(std::min(common.height(), height()));
        OnModeChanged(PopupMode::Common);
        break;
    }
    }
}

void PopupControl::keyPressEvent(QKeyEvent* event) {
    // The base handler ignores the event, so accept() has to come after it.
    QQuickItem::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Escape:
    case Qt::Key_Back:
        TryBack();
        event->accept();
        break;
    default:
        break;
    }
}

void PopupControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::BackButton) {
        TryBack();
        event->accept();
        return;
    }
    QQuickItem::mousePressEvent(event);
}

}  // namespace Orvel::UI::UWP::Controls
