#pragma once

// A scripted IWebView for the control tests: it records what the control asks of it, and the test
// plays the page's part (a navigation start, its completion, a message through the shared object).

#include <QQuickItem>

#include <memory>
#include <string>
#include <vector>

#include "ads/webads/SharedObject.h"
#include "ads/webads/ui/IWebView.h"

namespace Jorn::UI::UWP::Controls::Testing {

class FakeWebView final : public IWebView {
public:
    FakeWebView() : item_(new QQuickItem()) {}
    ~FakeWebView() override { delete item_; }

    QQuickItem* Item() override { return item_; }
    void Navigate(const QUrl& uri) override { log.push_back("navigate " + uri.toString().toStdString()); }
    void NavigateToString(const QString& text) override { log.push_back("blank" + text.toStdString()); }
    void Stop() override { log.push_back("stop"); }
    void Refresh() override { log.push_back("refresh"); }
    Rivulo::Platform::Task<void> InvokeScriptAsync(QString script) override {
        scripts.push_back(script.toStdString());
        co_return;
    }
    void AddWebAllowedObject(const QString& name, std::shared_ptr<Component::Communication::SharedObject> object) override {
        objectName = name.toStdString();
        object_ = object;
        ++objectsAdded;
    }

    // The page's part. Returns whether the control cancelled the navigation.
    bool Start(const QString& url) {
        WebViewNavigationStartingArgs args{QUrl(url)};
        NavigationStarting.Raise(*this, args);
        return args.Cancel;
    }
    bool NewWindow(const QString& url) {
        WebViewNewWindowRequestedArgs args{QUrl(url)};
        NewWindowRequested.Raise(*this, args);
        return args.Handled;
    }
    void Complete(bool success, int status = 0) {
        NavigationCompleted.Raise(*this, WebViewNavigationCompletedArgs{QUrl(), success, status});
    }
    void Fail(const QString& url, int status) { NavigationFailed.Raise(*this, WebViewNavigationFailedArgs{QUrl(url), status}); }
    // send(message, param) on the object the page has now; false when it has none.
    bool Send(const std::string& message, const std::string& param) {
        auto object = object_.lock();
        if (!object) {
            return false;
        }
        object->send(message, param);
        return true;
    }
    std::shared_ptr<Component::Communication::SharedObject> Object() const { return object_.lock(); }

    std::vector<std::string> log;
    std::vector<std::string> scripts;
    std::string objectName;
    int objectsAdded = 0;

private:
    QQuickItem* item_;
    std::weak_ptr<Component::Communication::SharedObject> object_;
};

}  // namespace Jorn::UI::UWP::Controls::Testing
