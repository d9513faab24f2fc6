#pragma once

// The base of full-window popups. A derived control names the item that holds its visible content
// (GetPopupArea) and that area's normal size (GetCommonSize); the base hosts the control in a
// QtQuick.Controls Popup over the window's visible bounds and lays the area out in one of three
// modes as the window changes:
// - Common: the area keeps its normal size, shrunk to the window where needed;
// - Narrow (window narrower than the area's designed width, or forced): the area fills the
//   window, light dismiss goes off and, with ShowBackButton, the back button is shown;
// - Cut (wide enough but lower than the designed height, or forced): normal width, window height.
// The designed size is the area's width and height when the popup opens (0 counts as none).
//
// Light dismiss is the popup's closing on a press outside; Show() sets it from AutoCloseMode. A
// resize closes a shown popup whose light dismiss is off (left on Narrow) unless IsMobile. Back,
// Escape, Qt::Key_Back and the mouse back button call TryBack() and are taken whatever it answers.
// The back button's visibility is saved when the popup opens and restored when it closes.
//
// The popup is made when the control is complete, with the item the control was declared in as its
// parent; it covers that item's window. UI thread only.

#include <QMarginsF>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "lib/ui/controls/SystemNavigation.h"

namespace Orvel::UI::UWP::Controls {

enum class PopupMode : int { Common = 0, Narrow = 1, Cut = 2 };

// A QtQuick.Controls Popup without padding or background that shows the control (made in the
// control's QML context, owned by it); null when the control has no engine.
QObject* CreatePopupFor(QQuickItem* control);

// The mode for a control of that size, an area designed at minCommonSize (empty: none) and the forced mode.
PopupMode ChoosePopupMode(QSizeF control, QSizeF minCommonSize, std::optional<PopupMode> forceMode);
// The margins that make visibleBounds of windowBounds.
QMarginsF PopupMargins(const QRectF& visibleBounds, const QRectF& windowBounds);

class IPopupControl {
public:
    virtual ~IPopupControl() = default;
    virtual void Show() = 0;
    virtual void Close() = 0;
    virtual void BackRequested(QObject* sender, BackRequestedEventArgs& e) = 0;
};

class PopupControl : public QQuickItem, public IPopupControl {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool autoCloseMode READ AutoCloseMode WRITE SetAutoCloseMode NOTIFY autoCloseModeChanged)
    Q_PROPERTY(bool showBackButton READ ShowBackButton WRITE SetShowBackButton NOTIFY showBackButtonChanged)
    Q_PROPERTY(int mode READ ModeValue NOTIFY modeChanged)
    Q_PROPERTY(bool isOpen READ IsOpen NOTIFY isOpenChanged)

public:
    explicit PopupControl(QQuickItem* parent = nullptr);
    ~PopupControl() override;

    Q_INVOKABLE void show() { Show(); }
    Q_INVOKABLE void close() { Close(); }
    void Show() override;
    void Close() override;
    void BackRequested(QObject* sender, BackRequestedEventArgs& e) override;

    bool AutoCloseMode() const { return autoCloseMode_; }
    void SetAutoCloseMode(bool value);
    bool ShowBackButton() const { return showBackButton_; }
    void SetShowBackButton(bool value);
    AppViewBackButtonVisibility AppBackButtonVisibilityHolder() const { return backButtonHolder_; }
    PopupMode CurrentMode() const { return Mode; }
    int ModeValue() const { return static_cast<int>(Mode); }
    bool IsOpen() const;
    bool IsLightDismissEnabled() const;
    QObject* Popup() const { return popup_; }

    // The visible bounds moved (a status bar came or went): the layout is evaluated again.
    void NotifyVisibleBoundsChanged() { OnVisibleBoundsChanged(); }

signals:
    void autoCloseModeChanged();
    void showBackButtonChanged();
    void modeChanged();
    void isOpenChanged();

protected:
    void componentComplete() override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

    virtual void OnUnloaded();
    virtual void OnLoaded();
    virtual void OnVisibleBoundsChanged() { UpdateMode(); }
    virtual void OnWindowSizeChanged();
    virtual bool TryBack() { return true; }
    virtual void OnClosed() {}
    virtual void OnModeChanged(PopupMode mode);
    virtual QQuickItem* GetPopupArea() = 0;
    virtual QSizeF GetCommonSize() = 0;
    virtual QSizeF GetMinCommonSize();
    // The window's part the system leaves to the app, in window coordinates (all of it here).
    virtual QRectF VisibleBounds() const;
    QRectF WindowBounds() const;

    void SetForceMode(std::optional<PopupMode> mode);
    std::optional<PopupMode> ForceMode() const { return forceMode_; }
    void UpdateMode();
    void UpdatePopupSize();

    PopupMode Mode = PopupMode::Common;
    bool IsMobile = false;

private slots:
    void onPopupAboutToShow();
    void onPopupClosed();

private:
    void CreatePopup();
    void SetLightDismiss(bool enabled);
    void CloseIfLightDismissOff();
    QQuickWindow* HostWindow() const;
    void Subscribe();
    void Unsubscribe();

    bool autoCloseMode_ = true;
    bool showBackButton_ = true;
    std::optional<PopupMode> forceMode_;
    QSizeF minCommonSize_;  // invalid: none
    AppViewBackButtonVisibility backButtonHolder_ = AppViewBackButtonVisibility::Visible;
    QPointer<QObject> popup_;
    QPointer<QQuickItem> host_;
    QPointer<QQuickWindow> subscribedWindow_;
    QPointer<QQuickItem> subscribedContent_;
    QMarginsF margins_;
};

}  // namespace Orvel::UI::UWP::Controls
