#pragma once

// The frame of pages over a QML StackView: Navigate(pageName, parameter) pushes the page file
// "<pageBase><pageName>.qml", GoBack pops to the page below (kept alive by the StackView),
// GoForward pushes again what GoBack left. After every navigation the page shown gets
// OnNavigatedTo(parameter, mode) when it has such a method (QML pages: navigatedTo), and
// Navigated is raised; the page left gets OnNavigatedFrom() (navigatedFrom) first.
//
// UI thread only. QML: NavigationFrame { stackView: stack; pageBase: Qt.resolvedUrl(".") }.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <vector>

namespace Rivulo {

class NavigationFrame : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* stackView READ StackView WRITE SetStackView NOTIFY stackViewChanged)
    Q_PROPERTY(QUrl pageBase READ PageBase WRITE SetPageBase NOTIFY pageBaseChanged)
    Q_PROPERTY(QQuickItem* content READ Content NOTIFY navigated)
    Q_PROPERTY(QString currentPageName READ CurrentPageName NOTIFY navigated)
    Q_PROPERTY(QVariant parameter READ Parameter NOTIFY navigated)
    Q_PROPERTY(NavigationMode mode READ Mode NOTIFY navigated)
    Q_PROPERTY(bool canGoBack READ CanGoBack NOTIFY navigated)
    Q_PROPERTY(bool canGoForward READ CanGoForward NOTIFY navigated)
    Q_PROPERTY(QStringList backStack READ BackStack NOTIFY navigated)
    // The system back button's visibility, which the shell binds; view models set it.
    Q_PROPERTY(bool backButtonVisible READ IsBackButtonVisible WRITE SetBackButtonVisible NOTIFY backButtonVisibleChanged)

public:
    enum class NavigationMode { New, Back, Forward, Refresh };
    Q_ENUM(NavigationMode)

    explicit NavigationFrame(QObject* parent = nullptr);

    QQuickItem* StackView() const { return stackView_; }
    void SetStackView(QQuickItem* stackView);
    QUrl PageBase() const { return pageBase_; }
    void SetPageBase(const QUrl& base);

    // The page shown; null before the first navigation.
    QQuickItem* Content() const;
    QString CurrentPageName() const;
    QVariant Parameter() const;
    NavigationMode Mode() const { return mode_; }
    bool CanGoBack() const { return entries_.size() > 1; }
    bool CanGoForward() const { return !forward_.empty(); }
    // The names of the pages below the current one, oldest first.
    QStringList BackStack() const;

    // False when the page cannot be made (no such file, a QML error).
    Q_INVOKABLE bool Navigate(const QString& pageName, const QVariant& parameter = {});
    Q_INVOKABLE bool GoBack();
    Q_INVOKABLE bool GoForward();
    // Forgets the pages below the current one and what GoBack left: CanGoBack is false after it.
    // The StackView drops the items below (they are deleted later, from the event loop).
    Q_INVOKABLE void ClearBackStack();

    bool IsBackButtonVisible() const { return backButtonVisible_; }
    void SetBackButtonVisible(bool visible);

signals:
    void stackViewChanged();
    void pageBaseChanged();
    void backButtonVisibleChanged();
    void navigated();
    void Navigated(QQuickItem* page, const QVariant& parameter, Rivulo::NavigationFrame::NavigationMode mode);

private:
    struct Entry {
        QString PageName;
        QVariant Parameter;
    };

    QQuickItem* Push(const QString& pageName);
    // The page left gets OnNavigatedFrom() (QML: navigatedFrom) when it has one.
    void Left(QQuickItem* page);
    void Arrived(NavigationMode mode);
    // "pages: <what> <page> (<n> below, <depth> in the stack)" in the app's log.
    void LogStack(const char* what) const;

    QPointer<QQuickItem> stackView_;
    QUrl pageBase_;
    std::vector<Entry> entries_;  // the pages on the stack, oldest first
    std::vector<Entry> forward_;  // what GoBack left, next first at the back
    NavigationMode mode_ = NavigationMode::New;
    bool backButtonVisible_ = true;
};

}  // namespace Rivulo
