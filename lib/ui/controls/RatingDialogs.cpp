/*
 * Backs the buttons of the two QML dialogs and opens those dialogs as awaitable tasks. A button
 * calls an invokable method of a core object, which starts a coroutine without waiting for it; an
 * exception from that coroutine ends in the log. The public Show functions fill a property map and
 * hand it to ShowDialogAsync, whose task completes when the dialog object is destroyed. Texts for
 * both cores and for the report mail come from one shared resource loader.
 */
#include "lib/ui/controls/RatingDialogs.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <memory>
#include <stdexcept>

#include "lib/ui/interactions/FocusBehaviors.h"
#include "lib/utils/OrvelLogger.h"
#include "lib/utils/SafeOperations.h"
#include "lib/utils/ui/ResourceLoader.h"
#include "lib/utils/ui/UITools.h"

namespace Orvel::UI::UWP {

using Rivulo::Platform::Task;

namespace {

// Built on first use and then shared by every later call.
const Orvel::UI::ResourceLoader& Loader() {
    static const Orvel::UI::ResourceLoader loader(Orvel::UI::ResourceLoader::HelperMap);
    return loader;
}

Task<bool> Launch(const QUrl& uri) { return Orvel::UI::UITools::UriLauncher()->LaunchUriAsync(uri); }

void LogFailure(const char* what, std::exception_ptr error) {
    OrvelLogger::Write("{0} failed: {1}", what, Orvel::UI::ErrorText(error));
}

}  // namespace

QString RateAppDialogCore::text(const QString& key) const { return Loader().GetString(key); }

// QML gets no result back from this call, so a failed launch shows up as a "Rating failed: ..."
// log line.
void RateAppDialogCore::rate() {
    Rivulo::Platform::FireAndForget(RateAsync(), [](std::exception_ptr e) { LogFailure("Rating", e); });
}

void RateAppDialogCore::reportProblem() {
    Rivulo::Platform::FireAndForget(ReportProblemAsync(), [](std::exception_ptr e) { LogFailure("Report", e); });
}

Task<void> RateAppDialogCore::RateAsync() {
    // The core can be destroyed while the task waits. The QPointer then reads null, so after the
    // wait the object is reached through self and not through this.
    QPointer<RateAppDialogCore> self(this);
    const bool rated = co_await UITools::ShowRatingReviewDialog();
    if (rated && self != nullptr) {
        emit self->hideRequested();
    }
}

Task<void> RateAppDialogCore::ReportProblemAsync() {
    QPointer<RateAppDialogCore> self(this);
    // SupportEmail is read before the wait starts, while the object still exists.
    co_await Launch(UITools::ProblemReportAddress(SupportEmail));  // whether a mail client opened is not asked
    if (self != nullptr) {
        emit self->hideRequested();
    }
}

QUrl UITools::ProblemReportAddress(const QString& supportEmail) {
    const std::string uri = Orvel::UI::ProblemReportMailUri(
        supportEmail.toStdString(), Loader().GetString(QStringLiteral("EmailTitleProblemReport")).toStdString(),
        Loader().GetString(QStringLiteral("EmailBodyProblemReport")).toStdString());
    // The string is already percent-encoded, so it is parsed as encoded text.
    return QUrl::fromEncoded(QByteArray::fromStdString(uri));
}

Task<bool> UITools::ShowRatingReviewDialog() {
    // No store answers the rating request here: that is its failure path.
    const std::string review = Orvel::UI::StoreReviewUri(Orvel::UI::UITools::PackageFamilyName().toStdString());
    // The launch result is dropped because the answer is false either way; an exception still
    // travels to the awaiting caller.
    co_await Launch(QUrl::fromEncoded(QByteArray::fromStdString(review)));
    co_return false;
}

// The file name and properties are taken by value so that the coroutine owns them. The window
// pointer is not used after the wait.
Task<void> UITools::ShowDialogAsync(QString file, QVariantMap properties, QQuickWindow* window) {
    QQmlEngine* engine = window != nullptr ? qmlEngine(window->contentItem()) : nullptr;
    if (engine == nullptr) {
        throw std::invalid_argument("the dialog needs a QML window");
    }
    QQmlComponent component(engine, QUrl(QString::fromLatin1("qrc:/Orvel/UI/UWP/Controls/") + file));
    // This is the visual parent, given as an initial property so that it is set during creation;
    // setParent below sets the owner instead.
    properties.insert(QString::fromLatin1("parent"), QVariant::fromValue<QObject*>(window->contentItem()));
    QObject* dialog = component.createWithInitialProperties(properties, qmlContext(window->contentItem()));
    if (dialog == nullptr) {
        throw std::runtime_error(component.errorString().toStdString());
    }
    // Ownership by the content item means a dialog that is never closed still dies with it, which
    // also completes the task.
    dialog->setParent(window->contentItem());
    Rivulo::Platform::TaskCompletionSource<void> closed;
    // The chain is closed, deleteLater, destroyed, SetResult. Waiting for destroyed covers a
    // dialog that goes away without closing. Both connections are made before open, so no early
    // close is missed. The string form is needed because the dialog is known here as a plain
    // QObject.
    QObject::connect(dialog, SIGNAL(closed()), dialog, SLOT(deleteLater()));
    QObject::connect(dialog, &QObject::destroyed, [closed]() mutable { closed.SetResult(); });
    QMetaObject::invokeMethod(dialog, "open");
    co_await closed.GetTask();
}

QQuickItem* UITools::FindParentFromContainer(QQuickItem* child, const std::vector<QQuickItem*>& parents) {
    return Interactions::FindParentFromContainer(child, QList<QQuickItem*>(parents.begin(), parents.end()));
}

QString MoreAppsDialogCore::text(const QString& key) const { return Loader().GetString(key); }

void MoreAppsDialogCore::searchPublisher() {
    Rivulo::Platform::FireAndForget(Orvel::UI::UITools::SearchPublisherApps(PublisherName),
                                    [](std::exception_ptr e) { LogFailure("Publisher search", e); });
}

Task<void> UITools::ShowRateMessageDialogAsync(QString supportEmail, QQuickWindow* window) {
    QVariantMap properties;
    // The key has to match the property name in the QML file.
    properties.insert(QString::fromLatin1("supportEmail"), supportEmail);
    co_await ShowDialogAsync(QString::fromLatin1("RateAppDialog.qml"), std::move(properties), window);
}

Task<void> UITools::ShowMoreAppsMessageDialogAsync(QString publisherName, QQuickWindow* window) {
    QVariantMap properties;
    properties.insert(QString::fromLatin1("publisherName"), publisherName);
    co_await ShowDialogAsync(QString::fromLatin1("MoreAppsDialog.qml"), std::move(properties), window);
}

}  // namespace Orvel::UI::UWP
