#pragma once

// The main frame of the views (app/Views/MainFrame.qml, a window titled with the edition's
// display name) as the app object sees it.

#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

#include "app/shell/IMainFrame.h"
#include "app/shell/NavigationFrame.h"

namespace Rivulo {

class QmlMainFrame final : public IMainFrame {
public:
    static constexpr int MinimumWidth = 395;
    static constexpr int MinimumHeight = 608;
    static constexpr const char* Source = "qrc:/Rivulo/Views/MainFrame.qml";

    // Throws std::runtime_error with the QML errors when the window cannot be made.
    explicit QmlMainFrame(QQmlEngine& engine);
    ~QmlMainFrame() override;

    void Navigate(const NavigationParameter& parameter) override;
    bool HasContent() const override;
    void Activate() override;

    QQuickWindow* Window() const { return window_; }
    // The inner content frame.
    NavigationFrame* FrameWindow() const override;

    static QVariant ToVariant(const NavigationParameter& parameter);

private:
    QPointer<QQuickWindow> window_;
};

}  // namespace Rivulo
