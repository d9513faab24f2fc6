/*
 * Reads a script from the app's resources, or takes its text ready-made, evaluates it in a web
 * view and then runs calls against it. Call awaits InjectScript first, and InjectScript takes the
 * text from GetSource. The flag isInjected_ lets later calls skip the evaluation until Unload
 * clears it for a new page.
 */
#include "ads/webads/ui/JavaScriptObject.h"

#include <QFile>

#include <stdexcept>

#include "ads/webads/WebRules.h"

namespace Jorn::UI::UWP::WebUtils {

QString ResourceTools::LoadStringFromPackageFile(const QString& fileName, const QString& assemblyName,
                                                 const QString& folder) {
    const std::string url = PackageFileUrl(assemblyName.toStdString(), folder.toStdString(), fileName.toStdString());
    QFile file(QString::fromStdString(url.substr(3)));  // "qrc:/A/F/N" is the resource ":/A/F/N"
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("the package file " + url + " cannot be read");
    }
    return QString::fromUtf8(file.readAll());
}

JavaScriptObject::JavaScriptObject(Controls::IWebView& webClient, QString scriptName, QString assemblyName,
                                   QString scriptRoot)
    : webClient_(&webClient),
      scriptName_(std::move(scriptName)),
      assemblyName_(std::move(assemblyName)),
      scriptRoot_(std::move(scriptRoot)) {}

JavaScriptObject::JavaScriptObject(Controls::IWebView& webClient, QString source)
    : webClient_(&webClient), source_(std::move(source)) {}

Rivulo::Platform::Task<void> JavaScriptObject::InjectScript() {
    if (isInjected_) {
        co_return;
    }
    QString text = co_await GetSource();
    co_await webClient_->InvokeScriptAsync(text);
    // Set only after both awaits, so a failed read or evaluation leaves it false and the next Call
    // tries the injection again.
    isInjected_ = true;
}

Rivulo::Platform::Task<void> JavaScriptObject::Call(QString script) {
    co_await InjectScript();
    co_await webClient_->InvokeScriptAsync(script);
}

Rivulo::Platform::Task<QString> JavaScriptObject::GetSource() {
    // The text stays in source_ across Unload: a new page costs another evaluation, not another
    // read. An empty text counts as not loaded yet.
    if (source_.isEmpty()) {
        source_ = ResourceTools::LoadStringFromPackageFile(scriptName_, assemblyName_, scriptRoot_);
    }
    co_return source_;
}

}  // namespace Jorn::UI::UWP::WebUtils
