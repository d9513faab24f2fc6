#pragma once

// The page base's logic (QML: LayoutAwarePage.qml, a Page that pages of the app derive from, holds
// one as `pageBase`). On navigation it hands the parameter and whether it was a back navigation to
// the page's view model (`OnNavigatedTo(QVariant, bool)`, when it has one), reports the navigation
// ("Navigate", the page's type name), and offers back and forward through the page's frame.
//
// Title bars are drawn by the window manager here: UpdateTitleBar only records the colours the
// page asks for (TitleBar()). UI thread only.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVariant>

#include "app/shell/NavigationFrame.h"

namespace Rivulo::Common {

// What the pages asked of the title bar.
struct TitleBarState {
    QColor ButtonBackgroundColor;
    QColor ButtonInactiveBackgroundColor;
    bool ExtendViewIntoTitleBar = false;
    int Updates = 0;
};

class LayoutAwarePage : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(LayoutAwarePageBase)
    Q_PROPERTY(QQuickItem* page READ Page WRITE SetPage NOTIFY pageChanged)
    Q_PROPERTY(QObject* viewModel READ ViewModel WRITE SetViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(Rivulo::NavigationFrame* frame READ Frame WRITE SetFrame NOTIFY frameChanged)
    Q_PROPERTY(bool isViewExtendedIntoTitleBar READ IsViewExtendedIntoTitleBar WRITE SetIsViewExtendedIntoTitleBar
                   NOTIFY isViewExtendedIntoTitleBarChanged)
    Q_PROPERTY(bool isOnPage READ IsOnPage NOTIFY isOnPageChanged)

public:
    explicit LayoutAwarePage(QObject* parent = nullptr);

    QQuickItem* Page() const { return page_; }
    void SetPage(QQuickItem* page);
    QObject* ViewModel() const { return viewModel_; }
    void SetViewModel(QObject* viewModel);
    NavigationFrame* Frame() const { return frame_; }
    void SetFrame(NavigationFrame* frame);
    bool IsViewExtendedIntoTitleBar() const { return isViewExtendedIntoTitleBar_; }
    void SetIsViewExtendedIntoTitleBar(bool value);
    bool IsOnPage() const { return isOnPage_; }

    // The page type's name: its QML file's ("MainPage"), or the C++ class name.
    static QString PageTypeName(const QObject* page);

    Q_INVOKABLE void OnNavigatedTo(const QVariant& parameter, int mode);
    Q_INVOKABLE void OnNavigatedFrom();
    Q_INVOKABLE virtual void GoBack();
    Q_INVOKABLE virtual void GoForward();
    Q_INVOKABLE virtual bool CanGoBack() const;
    Q_INVOKABLE void UpdateTitleBar();

    static const TitleBarState& TitleBar();
    static void ResetTitleBarForTesting();

signals:
    void pageChanged();
    void viewModelChanged();
    void frameChanged();
    void isViewExtendedIntoTitleBarChanged();
    void isOnPageChanged();

private:
    QPointer<QQuickItem> page_;
    QPointer<QObject> viewModel_;
    QPointer<NavigationFrame> frame_;
    bool isViewExtendedIntoTitleBar_ = false;
    bool isOnPage_ = false;
};

}  // namespace Rivulo::Common
