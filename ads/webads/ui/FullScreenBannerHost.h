#pragma once

// The host of a full-screen web ad: an item that, once shown, lies over the whole content of its
// window (above everything else) and follows the window's size; its content item fills it. Close
// takes it off the window again. No window: Show does nothing.
//
// UI thread only.

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace Jorn::UI::UWP::Controls::HtmlBanner {

class FullScreenBannerHost : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* content READ Content WRITE SetContent NOTIFY contentChanged)
    Q_PROPERTY(bool isOpen READ IsOpen NOTIFY isOpenChanged)

public:
    explicit FullScreenBannerHost(QQuickItem* parent = nullptr);

    QQuickItem* Content() const { return content_; }
    void SetContent(QQuickItem* content);
    bool IsOpen() const { return window_ != nullptr; }

    // Over this window, or the application's active Quick window when none is given.
    Q_INVOKABLE void Show(QQuickWindow* window = nullptr);
    Q_INVOKABLE void Close();

signals:
    void contentChanged();
    void isOpenChanged();

private:
    void Size();

    QPointer<QQuickItem> content_;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection widthChanged_;
    QMetaObject::Connection heightChanged_;
};

// The Quick window that has focus, else the first one shown; null when there is none.
QQuickWindow* ActiveQuickWindow();

}  // namespace Jorn::UI::UWP::Controls::HtmlBanner
