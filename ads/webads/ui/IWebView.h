#pragma once

// The web view under the web-page ad controls: the few things a banner does with a page and the five
// events it hears. The engine's view (engine/) and the tests' scripted fake implement it.
//
// UI thread only; every event is raised on it. NavigationStarting's Cancel and NewWindowRequested's
// Handled are read by the view once the handlers returned. A view that is destroyed raises nothing.

#include <QQuickItem>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

#include "lib/utils/Event.h"
#include "platform/core/Task.h"

namespace Jorn::UI::UWP::Component::Communication {
class SharedObject;
}

namespace Jorn::UI::UWP::Controls {

struct WebViewNavigationStartingArgs {
    QUrl Uri;
    mutable bool Cancel = false;
};
struct WebViewNewWindowRequestedArgs {
    QUrl Uri;
    mutable bool Handled = false;
};
struct WebViewDOMContentLoadedArgs {
    QUrl Uri;
};
struct WebViewNavigationCompletedArgs {
    QUrl Uri;
    bool IsSuccess = false;
    int WebErrorStatus = 0;
};
struct WebViewNavigationFailedArgs {
    QUrl Uri;
    int WebErrorStatus = 0;
};

class IWebView {
public:
    virtual ~IWebView() = default;

    Orvel::Utils::Event<IWebView, WebViewNavigationStartingArgs> NavigationStarting;
    Orvel::Utils::Event<IWebView, WebViewDOMContentLoadedArgs> DOMContentLoaded;
    Orvel::Utils::Event<IWebView, WebViewNewWindowRequestedArgs> NewWindowRequested;
    Orvel::Utils::Event<IWebView, WebViewNavigationCompletedArgs> NavigationCompleted;
    Orvel::Utils::Event<IWebView, WebViewNavigationFailedArgs> NavigationFailed;

    // The view's item; the control makes it its child "BannerContainer".
    virtual QQuickItem* Item() = 0;
    virtual void Navigate(const QUrl& uri) = 0;
    // The page of that text; the banners only ever blank the view ("" is the blank page).
    virtual void NavigateToString(const QString& text) = 0;
    virtual void Stop() = 0;
    virtual void Refresh() = 0;
    // Evaluates the script in the page; fails when there is no page to run it in.
    virtual Rivulo::Platform::Task<void> InvokeScriptAsync(QString script) = 0;
    // Makes the object the page's global `name` (its send(message, param)) from the next document on.
    virtual void AddWebAllowedObject(const QString& name, std::shared_ptr<Component::Communication::SharedObject> object) = 0;
};

// Makes the web views of the controls: the engine's, or the tests' fake.
using WebViewFactory = std::function<std::unique_ptr<IWebView>()>;
void SetWebViewFactory(WebViewFactory factory);
// Null while none is set.
std::unique_ptr<IWebView> CreateWebView();

}  // namespace Jorn::UI::UWP::Controls
