#pragma once

// The viewer page's logic (QML: ViewerPage.qml holds one as `viewerBase`). It owns the page's view
// model (ViewerViewModel) and the viewer control's own view model, which it makes the control's
// data context; on arrival it hands that view model to the page's, takes the navigation's files
// and follows the viewer's back request and errors; once the page has loaded it loads the files
// into the viewer; on leaving it saves the play position, stops the pointer timer, releases the
// stream of a file still downloading and clears the page view model's control. The system back
// request lets the viewer leave its own modes first, then goes back. The title bar's button colour
// follows the page's title bar: white when it is collapsed (full screen), else the theme's text.
//
// UI thread only.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/ViewModels/ViewerViewModel.h"
#include "app/shell/common/LayoutAwarePage.h"

namespace Orvel::UI::Controls::ViewerControl {
class ViewerControlBase;
}

namespace Rivulo::Views {

class ViewerPageBase : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Rivulo::ViewModels::ViewerViewModel* viewModel READ ViewModel CONSTANT)
    Q_PROPERTY(QObject* viewer READ ViewerObject WRITE SetViewer NOTIFY viewerChanged)
    Q_PROPERTY(Rivulo::Common::LayoutAwarePage* pageBase READ PageBase WRITE SetPageBase NOTIFY pageBaseChanged)
    Q_PROPERTY(QColor titleBarButtonForeground READ TitleBarButtonForeground NOTIFY titleBarButtonForegroundChanged)

public:
    using Viewer = Orvel::UI::Controls::ViewerControl::ViewerControlBase;
    using Control = ViewModels::ViewerViewModel::Control;

    explicit ViewerPageBase(QObject* parent = nullptr);
    ~ViewerPageBase() override;

    ViewModels::ViewerViewModel* ViewModel() const { return viewModel_; }
    // The viewer control's view model, the control's data context.
    Control* ControlViewModel() const { return control_.get(); }
    QObject* ViewerObject() const;
    void SetViewer(QObject* viewer);
    Common::LayoutAwarePage* PageBase() const { return pageBase_; }
    void SetPageBase(Common::LayoutAwarePage* pageBase);
    QColor TitleBarButtonForeground() const { return titleBarButtonForeground_; }

    Q_INVOKABLE void navigatedTo(const QVariant& parameter, int mode);
    Q_INVOKABLE void navigatedFrom();
    Q_INVOKABLE void onLoaded();
    Q_INVOKABLE void onUnloaded();
    // Returns true: the request never reaches other handlers.
    Q_INVOKABLE bool backRequested();
    Q_INVOKABLE void onTitleBarVisibilityChanged(bool visible, const QVariant& themeTextColor);

signals:
    void viewerChanged();
    void pageBaseChanged();
    void titleBarButtonForegroundChanged();

private:
    void Unsubscribe(Control& control);
    void ControlViewModel_NavigateBackHandler();
    void ErrorHandler(std::exception_ptr error);
    void GoBack();

    ViewModels::ViewerViewModel* viewModel_;
    std::unique_ptr<Control> control_;
    QPointer<Viewer> viewer_;
    QPointer<Common::LayoutAwarePage> pageBase_;
    std::shared_ptr<ViewModels::FileItem> selectedItem_;
    std::vector<std::shared_ptr<ViewModels::FileItem>> items_;
    std::vector<std::uint64_t> controlTokens_;  // NavigateBackHandler, ErrorOccured
    std::int64_t viewerErrorToken_ = -1;
    bool loaded_ = false;
    QColor titleBarButtonForeground_;
};

}  // namespace Rivulo::Views
