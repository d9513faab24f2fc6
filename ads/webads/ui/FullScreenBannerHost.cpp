/*
 * Lays an item over a window by making it a child of the window's content item and copying the
 * window's size on each change. The window pointer is the open state: Show sets it, Close clears
 * it, and Size does nothing without it.
 */
#include "ads/webads/ui/FullScreenBannerHost.h"

#include <QGuiApplication>

namespace Jorn::UI::UWP::Controls::HtmlBanner {

QQuickWindow* ActiveQuickWindow() {
    // The cast gives null for a focused window that is not a Quick window, and the search then
    // goes on to the visible ones.
    if (auto* focused = qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow())) {
        return focused;
    }
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && quick->isVisible()) {
            return quick;
        }
    }
    return nullptr;
}

FullScreenBannerHost::FullScreenBannerHost(QQuickItem* parent) : QQuickItem(parent) {
    setVisible(false);
    // Order by z counts among siblings only, here the other children of the window's content item.
    setZ(1e6);
}

void FullScreenBannerHost::SetContent(QQuickItem* content) {
    if (content == content_) {
        return;
    }
    // The old content is let go only if it is still a child here; someone may have moved it
    // elsewhere since.
    if (content_ && content_->parentItem() == this) {
        content_->setParentItem(nullptr);
    }
    content_ = content;
    if (content_) {
        content_->setParentItem(this);
        content_->setPosition({0, 0});
        content_->setSize(size());
    }
    emit contentChanged();
}

void FullScreenBannerHost::Show(QQuickWindow* window) {
    if (window == nullptr) {
        window = ActiveQuickWindow();
    }
    // With no window found, a host that is already open stays as it was.
    if (window == nullptr) {
        return;
    }
    // Drops the old window's connections first, so a second Show never leaves two sets. Listeners
    // then hear closed before open.
    Close();
    window_ = window;
    setParentItem(window->contentItem());
    widthChanged_ = QObject::connect(window, &QWindow::widthChanged, this, [this] { Size(); });
    heightChanged_ = QObject::connect(window, &QWindow::heightChanged, this, [this] { Size(); });
    // Sized before it becomes visible, so it never appears at a stale size.
    Size();
    setVisible(true);
    emit isOpenChanged();
}

void FullScreenBannerHost::Close() {
    if (!window_) {
        return;
    }
    QObject::disconnect(widthChanged_);
    QObject::disconnect(heightChanged_);
    setVisible(false);
    setParentItem(nullptr);
    // Cleared before the signal, so a handler that reads isOpen already gets false.
    window_ = nullptr;
    emit isOpenChanged();
}

void FullScreenBannerHost::Size() {
    if (!window_) {
        return;
    }
    setPosition({0, 0});
    setSize(QSizeF(window_->width(), window_->height()));
    if (content_) {
        content_->setSize(size());
    }
}

}  // namespace Jorn::UI::UWP::Controls::HtmlBanner
