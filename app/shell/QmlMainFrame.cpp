/*
 * Makes the main window from its QML source, owns it, and passes navigation on to the
 * NavigationFrame that the window exposes as its frameWindow property. The window is held by a
 * QPointer, so once it is gone FrameWindow() gives null, HasContent() false, and Navigate()
 * throws.
 */
#include "app/shell/QmlMainFrame.h"

#include <QQmlComponent>

#include <stdexcept>

#include "app/shell/App.h"
#include "app/shell/BrandLoader.h"

namespace Rivulo {

QmlMainFrame::QmlMainFrame(QQmlEngine& engine) {
    QQmlComponent component(&engine, QUrl(QString::fromLatin1(Source)));
    QString name = QString::fromStdString(BrandLoader().GetName());
    QObject* made = component.createWithInitialProperties({{QStringLiteral("displayName"), name}});
    window_ = qobject_cast<QQuickWindow*>(made);
    // Also reached when the root object is not a window. The destructor does not run for a
    // constructor that throws, so the object is deleted here.
    if (!window_) {
        delete made;
        throw std::runtime_error("the main window cannot be made: " + component.errorString().toStdString());
    }
    // Keeps the JavaScript garbage collector off the window, which the destructor deletes.
    QQmlEngine::setObjectOwnership(window_, QQmlEngine::CppOwnership);
}

QmlMainFrame::~QmlMainFrame() {
    delete window_.data();
}

NavigationFrame* QmlMainFrame::FrameWindow() const {
    return window_ ? window_->property("frameWindow").value<NavigationFrame*>() : nullptr;
}

QVariant QmlMainFrame::ToVariant(const NavigationParameter& parameter) {
    if (const auto* uri = std::get_if<std::string>(&parameter)) {
        return QUrl(QString::fromStdString(*uri));
    }
    if (const auto* files = std::get_if<std::vector<std::filesystem::path>>(&parameter)) {
        QStringList list;
        for (const auto& file : *files) {
            list.push_back(QString::fromStdString(file.string()));
        }
        return list;
    }
    // Any other kind of parameter becomes the app's arguments, or an empty string while there is
    // no app object.
    App* app = App::Instance();
    return QString::fromStdString(app != nullptr ? app->Arguments() : std::string());
}

void QmlMainFrame::Navigate(const NavigationParameter& parameter) {
    NavigationFrame* frame = FrameWindow();
    if (frame == nullptr || !frame->Navigate(QStringLiteral("MainPage"), ToVariant(parameter))) {
        throw std::runtime_error("the main page cannot be shown");
    }
    // The window is shown only after its page is made, so a failure throws before an empty window
    // can appear.
    window_->setMinimumSize(QSize(MinimumWidth, MinimumHeight));
    window_->show();
    Activate();
}

bool QmlMainFrame::HasContent() const {
    NavigationFrame* frame = FrameWindow();
    return frame != nullptr && frame->Content() != nullptr;
}

void QmlMainFrame::Activate() {
    if (window_) {
        window_->raise();
        window_->requestActivate();
    }
}

}  // namespace Rivulo
