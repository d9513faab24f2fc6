#pragma once

// IWebView on QtWebEngine's WebEngineView (AdWebView.qml), in the ads profile, with the page
// sandbox of the ad controls:
// - main-frame navigations are the control's NavigationStarting; one that is not http or https is
//   rejected once the control has seen it (accepted, the engine would hand it to the desktop);
//   sub-frames may load only http(s) (and the empty about:blank / about:srcdoc documents);
// - no new windows (NewWindowRequested only), no permissions, protocol handlers, full screen,
//   script dialogs, authentication, file or colour pickers, context menu; downloads cancelled;
// - the blank page is about:blank, whose loads raise nothing;
// - the bridge: one QWebChannel object with one invokable, send(message, param), lives in an
//   isolated script world; our main-world script gives the page each allowed name as an object
//   whose send posts to it. The page never sees qt.webChannelTransport.
//
// UI thread only.

#include <QPointer>
#include <QQuickItem>
#include <QStringList>

#include <memory>

#include "ads/webads/ui/IWebView.h"

class QQmlWebChannel;

namespace Jorn::UI::UWP::Controls {

class WebViewHost;
class WebChannelBridge;

class WebEngineWebView final : public IWebView {
public:
    WebEngineWebView();
    ~WebEngineWebView() override;

    QQuickItem* Item() override { return view_; }
    void Navigate(const QUrl& uri) override;
    void NavigateToString(const QString& text) override;
    void Stop() override;
    void Refresh() override;
    Rivulo::Platform::Task<void> InvokeScriptAsync(QString script) override;
    void AddWebAllowedObject(const QString& name, std::shared_ptr<Component::Communication::SharedObject> object) override;

    // The host's calls from the view's QML.
    bool OnNavigationRequested(const QUrl& url, bool isMainFrame);
    void OnNewWindowRequested(const QUrl& url);
    void OnLoadingChanged(const QUrl& url, int status, int errorCode);

private:
    void InstallScripts();

    QPointer<QQuickItem> view_;
    std::unique_ptr<WebViewHost> host_;
    std::unique_ptr<WebChannelBridge> bridge_;
    std::unique_ptr<QQmlWebChannel> channel_;
    QStringList names_;
};

}  // namespace Jorn::UI::UWP::Controls
