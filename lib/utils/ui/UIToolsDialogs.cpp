// The failure boundary, the message dialogs and the store links of UITools.

#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantMap>

#include <mutex>
#include <stdexcept>

#include "lib/utils/OrvelLogger.h"
#include "lib/utils/ui/MessageDialogs.h"
#include "lib/utils/ui/ResourceLoader.h"
#include "lib/utils/ui/UITools.h"

namespace Orvel::UI {

namespace {

// The mutex guards the three fields below it. It is held while a field is read, filled with its
// default or replaced; dialogs and launches run afterwards on the copy a getter returned, so they
// do not block other callers.
struct Services {
    std::mutex mutex;
    std::shared_ptr<IMessageDialogPresenter> presenter;
    std::shared_ptr<IUriLauncher> launcher;
    QString packageFamilyName = QStringLiteral("rivulo");
};

Services& State() {
    // Allocated once and not deleted, so code that still runs during static destruction finds a
    // live object.
    static auto* services = new Services();
    return *services;
}

Rivulo::Platform::Task<bool> Launch(const std::string& uri) {
    // The text is taken as already percent-encoded, so it is parsed and not encoded a second time.
    // StrictMode turns malformed text into an invalid QUrl instead of repairing it.
    return UITools::UriLauncher()->LaunchUriAsync(QUrl::fromEncoded(QByteArray::fromStdString(uri), QUrl::StrictMode));
}

// Command actions run on their own; their failures are logged, not awaited.
void LaunchLater(const std::string& uri) {
    // The handler may run after this function has returned, so it holds its own copy of the
    // address.
    Rivulo::Platform::FireAndForget(Launch(uri), [uri](std::exception_ptr error) {
        OrvelLogger::Write("Launching {0} failed: {1}", uri, ErrorText(error));
    });
}

// One id serves as both the command's id and the resource name of its label. Callers can therefore
// compare the chosen id with a fixed string whatever language the label is in.
MessageDialogCommand Command(const ResourceLoader& loader, const char* id) {
    return MessageDialogCommand{QString::fromLatin1(id), loader.GetString(QString::fromLatin1(id))};
}

// Prefers the window with the keyboard focus, then takes the first visible Quick window. Windows
// of other kinds are passed over, since the dialog needs a Quick content item to live in; null
// means there is no such window.
QQuickWindow* ActiveQuickWindow() {
    if (auto* focused = qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow())) {
        return focused;
    }
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (auto* quick = qobject_cast<QQuickWindow*>(window); quick != nullptr && quick->isVisible()) {
            return quick;
        }
    }
    return nullptr;
}

// A window declared in QML knows its engine. One created in C++ does not, so the direct children
// of its content item are asked, and the first that came from QML supplies the engine.
QQmlEngine* EngineOf(QQuickWindow* window) {
    if (QQmlEngine* engine = qmlEngine(window)) {
        return engine;
    }
    for (QQuickItem* item : window->contentItem()->childItems()) {
        if (QQmlEngine* engine = qmlEngine(item)) {
            return engine;
        }
    }
    return nullptr;
}

}  // namespace

Rivulo::Platform::Task<void> UITools::DoSafelyAsync(UnsafeOperationAsync operation, OnError onError) {
    // ProcessError is handed over as the fallback for operations without a handler of their own.
    return Orvel::UI::DoSafelyAsync(std::move(operation), std::move(onError), &UITools::ProcessError);
}

void UITools::ProcessError(std::exception_ptr error) {
    MessageDialogRequest request;
    request.Content = QString::fromStdString(ErrorText(error));
    request.Title = ResourceLoader(ResourceLoader::HelperMap).GetString(QStringLiteral("Error"));
    request.CancelCommandIndex = 0;
    // A failure of the dialog itself ends in the log. Passing it to ProcessError again would try
    // another dialog, which could fail the same way without end.
    Rivulo::Platform::FireAndForget(MessageDialogPresenter()->ShowAsync(std::move(request)), [](std::exception_ptr e) {
        OrvelLogger::Write("The error dialog failed: {0}", ErrorText(e));
    });
}

// Waits for the choice, then starts the matching action without waiting for it, so the id comes
// back even when the launch later fails. The address is taken by value because it is read after
// the wait, when the caller's own string may be gone.
Rivulo::Platform::Task<QString> UITools::ShowRateMessageDialog(QString supportAddress) {
    ResourceLoader loader(ResourceLoader::HelperMap);
    MessageDialogRequest request;
    request.Content = loader.GetString(QStringLiteral("RateAppMessage"));
    request.Commands = {Command(loader, "RateButton"), Command(loader, "ReportProblemButton"),
                        Command(loader, "CancelButton")};
    // Position of CancelButton in the list above, counting from 0. Dismissing the dialog then
    // yields "CancelButton", which matches neither branch below; reordering the commands means
    // changing this number too.
    request.CancelCommandIndex = 2;
    const QString id = co_await MessageDialogPresenter()->ShowAsync(std::move(request));
    if (id == QLatin1String("RateButton")) {
        LaunchLater(StoreReviewUri(PackageFamilyName().toStdString()));
    } else if (id == QLatin1String("ReportProblemButton")) {
        LaunchLater(ProblemReportMailUri(supportAddress.toStdString(),
                                         loader.GetString(QStringLiteral("EmailTitleProblemReport")).toStdString(),
                                         loader.GetString(QStringLiteral("EmailBodyProblemReport")).toStdString()));
    }
    co_return id;
}

Rivulo::Platform::Task<QString> UITools::ShowMoreAppsMessageDialog(QString publisher) {
    ResourceLoader loader(ResourceLoader::HelperMap);
    MessageDialogRequest request;
    request.Content = loader.GetString(QStringLiteral("MoreAppsMessage"));
    request.Commands = {Command(loader, "YesButton"), Command(loader, "CancelButton")};
    // CancelButton is second in the list, hence 1; it must follow any change of order.
    request.CancelCommandIndex = 1;
    const QString id = co_await MessageDialogPresenter()->ShowAsync(std::move(request));
    if (id == QLatin1String("YesButton")) {
        // The search takes its own copy of the publisher, so it can go on after this coroutine has
        // finished.
        Rivulo::Platform::FireAndForget(SearchPublisherApps(publisher));
    }
    co_return id;
}

Rivulo::Platform::Task<void> UITools::SearchPublisherApps(QString publisher) {
    // A launcher that answers false, as the default one does for store links, is not treated as a
    // failure; an exception from it still reaches whoever awaits this task.
    static_cast<void>(co_await Launch(PublisherSearchUri(publisher.toStdString())));
}

Rivulo::Platform::Task<void> UITools::SearchStoreApps(QString query) {
    static_cast<void>(co_await Launch(StoreSearchUri(query.toStdString())));
}

void UITools::SetMessageDialogPresenter(std::shared_ptr<IMessageDialogPresenter> presenter) {
    std::lock_guard lock(State().mutex);
    // A null presenter is allowed: the getter makes a new default the next time one is asked for.
    State().presenter = std::move(presenter);
}

std::shared_ptr<IMessageDialogPresenter> UITools::MessageDialogPresenter() {
    std::lock_guard lock(State().mutex);
    // Test and creation happen under one lock, so two callers cannot each make a default. The
    // returned shared pointer keeps its presenter alive even if another is set meanwhile.
    if (!State().presenter) {
        State().presenter = std::make_shared<QmlMessageDialogPresenter>();
    }
    return State().presenter;
}

void UITools::SetUriLauncher(std::shared_ptr<IUriLauncher> launcher) {
    std::lock_guard lock(State().mutex);
    State().launcher = std::move(launcher);
}

std::shared_ptr<IUriLauncher> UITools::UriLauncher() {
    std::lock_guard lock(State().mutex);
    if (!State().launcher) {
        State().launcher = std::make_shared<DesktopUriLauncher>();
    }
    return State().launcher;
}

void UITools::SetPackageFamilyName(QString name) {
    // The name is read again for each review link, so a change applies from the next one on.
    std::lock_guard lock(State().mutex);
    State().packageFamilyName = std::move(name);
}

QString UITools::PackageFamilyName() {
    std::lock_guard lock(State().mutex);
    return State().packageFamilyName;
}

// Builds the dialog from QML in the chosen window, gives it a reply object, opens it and waits
// until that object delivers the id. The errors thrown here surface at the await, not as a dialog.
Rivulo::Platform::Task<QString> QmlMessageDialogPresenter::ShowAsync(MessageDialogRequest request) {
    QQuickWindow* window = window_ != nullptr ? window_ : ActiveQuickWindow();
    if (window == nullptr) {
        throw std::runtime_error("No window to show the message dialog in");
    }
    QQmlEngine* engine = EngineOf(window);
    if (engine == nullptr) {
        throw std::runtime_error("The window has no QML engine");
    }
    QQmlComponent component(engine);
    // The type is found through its module, so Orvel.UI must be available to this engine;
    // otherwise beginCreate returns null and the component's error text goes into the exception.
    component.setData("import Orvel.UI\nMessageDialog {}\n", QUrl());
    QObject* dialog = component.beginCreate(engine->rootContext());
    if (dialog == nullptr) {
        throw std::runtime_error("The message dialog cannot be made: " + component.errorString().toStdString());
    }
    // Without this the QML garbage collector could delete the dialog while it is open. From here
    // on its lifetime belongs to the content item and to the reply below.
    QQmlEngine::setObjectOwnership(dialog, QQmlEngine::CppOwnership);
    dialog->setParent(window->contentItem());
    // Separate from the QObject parent set above: that one decides who destroys the dialog, this
    // property is the parent the QML side sees.
    dialog->setProperty("parent", QVariant::fromValue<QObject*>(window->contentItem()));

    Rivulo::Platform::TaskCompletionSource<QString> chosen;
    QPointer<QObject> guarded(dialog);
    // The guard turns null if the window has already destroyed the dialog. deleteLater postpones
    // the deletion to the event loop, because the reply may arrive from a handler of the dialog
    // that is still running.
    auto* reply = new Detail::MessageDialogReply([chosen, guarded](QString id) {
        chosen.TrySetResult(std::move(id));
        if (guarded) {
            guarded->deleteLater();
        }
    });
    reply->setParent(dialog);

    QVariantList commands;
    for (const MessageDialogCommand& command : request.Commands) {
        // QML sees the list as an array of objects with id and label. The order is kept, so the
        // cancel and default indexes still point at the same commands.
        commands.push_back(QVariantMap{{QStringLiteral("id"), command.Id}, {QStringLiteral("label"), command.Label}});
    }
    // After completion: the file's own initial values and bindings would replace these.
    component.completeCreate();
    dialog->setProperty("content", request.Content);
    dialog->setProperty("title", request.Title);
    dialog->setProperty("commands", commands);
    dialog->setProperty("cancelCommandIndex", request.CancelCommandIndex);
    dialog->setProperty("defaultCommandIndex", request.DefaultCommandIndex);
    // Set before open, so that even an immediate answer finds its receiver.
    dialog->setProperty("reply", QVariant::fromValue<QObject*>(reply));
    QMetaObject::invokeMethod(dialog, "open");
    co_return co_await chosen.GetTask();
}

Rivulo::Platform::Task<bool> DesktopUriLauncher::LaunchUriAsync(QUrl uri) {
    // QUrl keeps schemes in lower case, so a plain comparison is enough. Store links are turned
    // down here before the desktop is asked for a handler.
    if (uri.scheme() == QLatin1String("ms-windows-store")) {
        OrvelLogger::Write("No store on this system: {0}", uri.toString().toStdString());
        co_return false;
    }
    // True means the system accepted the request, not that the page has loaded.
    co_return QDesktopServices::openUrl(uri);
}

}  // namespace Orvel::UI
