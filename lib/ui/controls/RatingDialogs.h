#pragma once

// The rate-this-app dialog, the rating request and the container parent search.
//
// ShowRateMessageDialogAsync(supportEmail) opens RateAppDialog.qml (a CustomContentDialog titled
// "RateAppMessage" with the buttons "RateButton", "ReportProblemButton", "CancelButton", texts of
// "Orvel.UI.Helper/Resources") in the window and completes once it has closed. Rate asks for a
// rating and closes the dialog only when it was given; report a problem starts a mail to the
// address with the resource subject and body, percent-encoded, then closes it; cancel closes it.
// There is no store on this system: the rating request reports a failure, so the store's review
// page is launched (through UITools::UriLauncher) and the answer is false.
//
// ShowMoreAppsMessageDialogAsync(publisherName) opens MoreAppsDialog.qml (no title, the text
// "MoreAppsMessage", the buttons "YesButton" and "CancelButton") and completes once it has closed;
// Yes starts the store search for the publisher's apps (Orvel::UI::UITools::SearchPublisherApps)
// and closes it. UI thread only.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "platform/core/Task.h"

class QQuickWindow;

namespace Orvel::UI::UWP {

class RateAppDialogCore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString supportEmail MEMBER SupportEmail NOTIFY supportEmailChanged)

public:
    explicit RateAppDialogCore(QObject* parent = nullptr) : QObject(parent) {}

    QString SupportEmail;

    Q_INVOKABLE void rate();
    Q_INVOKABLE void reportProblem();
    Q_INVOKABLE QString text(const QString& key) const;

signals:
    void supportEmailChanged();
    void hideRequested();

private:
    Rivulo::Platform::Task<void> RateAsync();
    Rivulo::Platform::Task<void> ReportProblemAsync();
};

class MoreAppsDialogCore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString publisherName MEMBER PublisherName NOTIFY publisherNameChanged)

public:
    explicit MoreAppsDialogCore(QObject* parent = nullptr) : QObject(parent) {}

    QString PublisherName;

    Q_INVOKABLE void searchPublisher();
    Q_INVOKABLE QString text(const QString& key) const;

signals:
    void publisherNameChanged();
};

class UITools {
public:
    static Rivulo::Platform::Task<void> ShowRateMessageDialogAsync(QString supportEmail, QQuickWindow* window);
    static Rivulo::Platform::Task<void> ShowMoreAppsMessageDialogAsync(QString publisherName, QQuickWindow* window);
    // True when a rating was submitted.
    static Rivulo::Platform::Task<bool> ShowRatingReviewDialog();
    // The mail address of a problem report to the support address.
    static QUrl ProblemReportAddress(const QString& supportEmail);

    // The first of `parents` that is the child or one of its visual ancestors; null for none.
    static QQuickItem* FindParentFromContainer(QQuickItem* child, const std::vector<QQuickItem*>& parents);
    static bool HasParentInContainer(QQuickItem* child, const std::vector<QQuickItem*>& parents) {
        return FindParentFromContainer(child, parents) != nullptr;
    }

private:
    // Opens the module's dialog `file` in the window; completes once it has closed.
    static Rivulo::Platform::Task<void> ShowDialogAsync(QString file, QVariantMap properties, QQuickWindow* window);
};

}  // namespace Orvel::UI::UWP
