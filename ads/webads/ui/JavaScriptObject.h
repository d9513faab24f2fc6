#pragma once

// A script of the app evaluated in a banner's page once per page, then calls into it.
// ResourceTools reads a package script ("qrc:/<assembly>/<folder>/<file>"; no "." or ".." part).
//
// UI thread only. The view must outlive the object (the control owns both).

#include <QString>

#include "ads/webads/ui/IWebView.h"
#include "platform/core/Task.h"

namespace Jorn::UI::UWP::WebUtils {

class ResourceTools {
public:
    // Fails (std::runtime_error) when the file is missing, std::invalid_argument for a path that
    // would leave the package.
    static QString LoadStringFromPackageFile(const QString& fileName, const QString& assemblyName, const QString& folder);
};

class JavaScriptObject {
public:
    JavaScriptObject(Controls::IWebView& webClient, QString scriptName, QString assemblyName, QString scriptRoot);
    JavaScriptObject(Controls::IWebView& webClient, QString source);

    Rivulo::Platform::Task<void> InjectScript();
    Rivulo::Platform::Task<void> Call(QString script);
    void Unload() { isInjected_ = false; }
    Rivulo::Platform::Task<QString> GetSource();

    bool IsInjected() const { return isInjected_; }

private:
    Controls::IWebView* webClient_;
    QString scriptName_;
    QString assemblyName_;
    QString scriptRoot_;
    QString source_;
    bool isInjected_ = false;
};

}  // namespace Jorn::UI::UWP::WebUtils
