/*
 * Wraps one engine view item built from QML and translates between it and IWebView. Requests and
 * load states come from the QML through WebViewHost to the On... handlers, which raise the view's
 * events. A page's message goes from an object in its own world through window.postMessage to the
 * script of the isolated world, then over the web channel to WebChannelBridge and on to the shared
 * object. The item is watched by a QPointer, as its visual parent may delete it first; most calls
 * then do nothing.
 */
#include "ads/webads/engine/WebEngineWebView.h"

#include <QCoreApplication>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlWebChannel>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

#include <stdexcept>

#include "ads/webads/SharedObject.h"
#include "ads/webads/WebRules.h"
#include "ads/webads/engine/AdsWebProfile.h"
#include "platform/core/Log.h"

namespace Jorn::UI::UWP::Controls {

namespace {

// The engine's load states (WebEngineView.LoadStatus).
constexpr int kLoadSucceeded = 2;
constexpr int kLoadFailed = 3;
// The isolated world of the bridge (WebEngineScript.ApplicationWorld).
constexpr int kMainWorld = 0;
constexpr int kBridgeWorld = 1;
// Tags posted messages so that the bridge script can tell them from the page's other postMessage
// traffic; both scripts take it from here and must agree on it.
constexpr const char* kMarker = "rivulo-ad-bridge";
constexpr Rivulo::Platform::Logger kLog("webads");

// One QML engine shared by the views, made on first use and owned by the application object. The
// QPointer turns null when that deletes it, so the next call makes a new engine instead of using a
// dead one.
QQmlEngine& ViewEngine() {
    static QPointer<QQmlEngine> engine;
    if (!engine) {
        engine = new QQmlEngine(QCoreApplication::instance());
    }
    return *engine;
}

// True for the whole about: scheme, so about:srcdoc counts as blank too.
bool IsBlank(const QUrl& url) { return url.scheme() == QLatin1String("about"); }

QString QuotedJs(const QString& text) {
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c.unicode() < 0x20 || c.unicode() == 0x2028 || c.unicode() == 0x2029) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar('0'));
        } else {
            out += c;
        }
    }
    return out + '"';
}

// The channel library comes first because the script after it calls QWebChannel. Messages posted
// before the channel answers wait in order, at most 64, and later ones are dropped until it does.
// The arg() call binds to the literal alone, so a %1 inside the library text stays untouched.
QString BridgeWorldScript() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("the web channel script is missing");
    }
    return QString::fromUtf8(file.readAll()) + QStringLiteral(R"JS(
;(function () {
    var marker = "%1", bridge = null, waiting = [];
    new QWebChannel(qt.webChannelTransport, function (channel) {
        bridge = channel.objects.bridge;
        waiting.forEach(function (m) { bridge.send(m[0], m[1]); });
        waiting = [];
    });
    window.addEventListener("message", function (e) {
        var d = e.data;
        if (e.source !== window || !d || d.marker !== marker) return;
        var m = [String(d.message), String(d.param)];
        if (bridge) bridge.send(m[0], m[1]); else if (waiting.length < 64) waiting.push(m);
    });
})();
)JS").arg(QLatin1String(kMarker));
}

// The post function is bound when the script runs, so a page that later replaces
// window.postMessage does not change send. The property is neither writable nor configurable, and
// its value is frozen. Both placeholders are filled in one pass, so a name containing %1 is kept
// as it is.
QString PageWorldScript(const QString& name) {
    return QStringLiteral(R"JS(
(function () {
    var post = window.postMessage.bind(window);
    var text = function (v) { return v === undefined || v === null ? "" : String(v); };
    var object = Object.freeze({ send: function (message, param) {
        post({ marker: "%1", message: text(message), param: text(param) }, "*");
    } });
    Object.defineProperty(window, %2, { value: object, enumerable: false });
})();
)JS")
        .arg(QLatin1String(kMarker), QuotedJs(name));
}

}  // namespace

// The object of the channel: its one invokable is the page's send.
class WebChannelBridge final : public QObject {
    Q_OBJECT

public:
    // Weak, so the bridge does not keep the shared object alive; messages that come after its end
    // are dropped.
    std::weak_ptr<Component::Communication::SharedObject> target;

    Q_INVOKABLE void send(const QString& message, const QString& param) {
        if (auto object = target.lock()) {
            object->send(message.toStdString(), param.toStdString());
        }
    }
};

// The view's QML calls into here.
class WebViewHost final : public QObject {
    Q_OBJECT

public:
    explicit WebViewHost(WebEngineWebView& owner) : owner_(owner) {}

    Q_INVOKABLE bool navigationRequested(const QUrl& url, bool isMainFrame) { return owner_.OnNavigationRequested(url, isMainFrame); }
    Q_INVOKABLE void newWindowRequested(const QUrl& url) { owner_.OnNewWindowRequested(url); }
    Q_INVOKABLE void loadingChanged(const QUrl& url, int status, int errorCode) { owner_.OnLoadingChanged(url, status, errorCode); }
    Q_INVOKABLE void consoleMessage(const QString& message) {
        kLog.Write("page: {}", message.toStdString());
    }

private:
    WebEngineWebView& owner_;
};

WebEngineWebView::WebEngineWebView()
    : host_(std::make_unique<WebViewHost>(*this)),
      bridge_(std::make_unique<WebChannelBridge>()),
      channel_(std::make_unique<QQmlWebChannel>()) {
    channel_->registerObject(QStringLiteral("bridge"), bridge_.get());
    QQmlComponent component(&ViewEngine(), QUrl(QStringLiteral("qrc:/Jorn/UI/UWP/Controls/Engine/AdWebView.qml")));
    QObject* made = component.beginCreate(ViewEngine().rootContext());
    if (made == nullptr) {
        throw std::runtime_error("the web view cannot be made: " + component.errorString().toStdString());
    }
    // Set between beginCreate and completeCreate, so that the item already has its profile, host
    // and channel when it completes.
    made->setProperty("profile", QVariant::fromValue(AdsWebProfile::Get()));
    made->setProperty("host", QVariant::fromValue<QObject*>(host_.get()));
    made->setProperty("webChannel", QVariant::fromValue(channel_.get()));
    made->setProperty("webChannelWorld", kBridgeWorld);
    component.completeCreate();
    view_ = qobject_cast<QQuickItem*>(made);
    InstallScripts();
    // Loaded after the scripts are in, since they are injected into documents as these load.
    view_->setProperty("url", QUrl(QStringLiteral("about:blank")));
}

WebEngineWebView::~WebEngineWebView() {
    if (view_) {
        // The host is cleared first, so the QML cannot call back while the item goes down. The
        // delete stands here because a QPointer owns nothing, and because the item must go before
        // the host, bridge and channel members it refers to.
        view_->setProperty("host", QVariant::fromValue<QObject*>(nullptr));
        delete view_.data();
    }
}

// Rebuilds the whole set from names_, so a repeated call leaves no duplicates.
void WebEngineWebView::InstallScripts() {
    QMetaObject::invokeMethod(view_, "removeScripts");
    QMetaObject::invokeMethod(view_, "insertScript", Q_ARG(QVariant, QStringLiteral("rivulo-bridge")),
                              Q_ARG(QVariant, BridgeWorldScript()), Q_ARG(QVariant, kBridgeWorld));
    for (const QString& name : names_) {
        QMetaObject::invokeMethod(view_, "insertScript", Q_ARG(QVariant, QStringLiteral("rivulo-") + name),
                                  Q_ARG(QVariant, PageWorldScript(name)), Q_ARG(QVariant, kMainWorld));
    }
}

void WebEngineWebView::Navigate(const QUrl& uri) {
    if (view_) {
        view_->setProperty("url", uri);
    }
}

void WebEngineWebView::NavigateToString(const QString& text) {
    if (!text.isEmpty()) {
        throw std::invalid_argument("ad views show pages by address only");
    }
    Navigate(QUrl(QStringLiteral("about:blank")));
}

void WebEngineWebView::Stop() {
    if (view_) {
        QMetaObject::invokeMethod(view_, "stop");
    }
}

void WebEngineWebView::Refresh() {
    if (view_) {
        QMetaObject::invokeMethod(view_, "reload");
    }
}

// Finishes once the script is handed to the view: it waits for no result and reports no script
// error.
Rivulo::Platform::Task<void> WebEngineWebView::InvokeScriptAsync(QString script) {
    if (!view_) {
        throw std::runtime_error("the web view is gone");
    }
    QMetaObject::invokeMethod(view_, "runJavaScript", Q_ARG(QString, script));
    co_return;
}

// The one bridge has one target, and messages carry no name, so the latest object receives what is
// sent through any of the names. A known name only changes the target, as its page script is
// already installed.
void WebEngineWebView::AddWebAllowedObject(const QString& name, std::shared_ptr<Component::Communication::SharedObject> object) {
    bridge_->target = object;
    if (!names_.contains(name)) {
        names_.append(name);
        InstallScripts();
    }
}

bool WebEngineWebView::OnNavigationRequested(const QUrl& url, bool isMainFrame) {
    const bool web = WebUtils::IsWebScheme(url.scheme().toStdString());
    if (!isMainFrame) {
        return web || url == QUrl(QStringLiteral("about:blank")) || url == QUrl(QStringLiteral("about:srcdoc"));
    }
    if (url == QUrl(QStringLiteral("about:blank"))) {
        return true;
    }
    // Raised even for an address that will be refused: a magnet: link reaches the listeners and
    // still returns false, while an https page returns true unless a listener sets Cancel.
    WebViewNavigationStartingArgs args{url};
    NavigationStarting.Raise(*this, args);
    return web && !args.Cancel;
}

void WebEngineWebView::OnNewWindowRequested(const QUrl& url) {
    NewWindowRequested.Raise(*this, WebViewNewWindowRequestedArgs{url});
}

void WebEngineWebView::OnLoadingChanged(const QUrl& url, int status, int errorCode) {
    if (IsBlank(url)) {
        return;
    }
    // The engine's success state stands for both events, so DOMContentLoaded comes right before
    // NavigationCompleted and not earlier in the load. A failure raises only the latter, with the
    // error code; other states raise nothing.
    if (status == kLoadSucceeded) {
        DOMContentLoaded.Raise(*this, WebViewDOMContentLoadedArgs{url});
        NavigationCompleted.Raise(*this, WebViewNavigationCompletedArgs{url, true, 0});
    } else if (status == kLoadFailed) {
        NavigationCompleted.Raise(*this, WebViewNavigationCompletedArgs{url, false, errorCode});
    }
}

}  // namespace Jorn::UI::UWP::Controls

#include "WebEngineWebView.moc"
