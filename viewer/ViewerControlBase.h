#pragma once

// The viewer control's behaviour that does not depend on its layout: it binds to the viewer view
// model given as its data context (once: the view model then runs on this control's dispatcher),
// tells a single tap from a double tap (100 ms on the control's clock), applies a seek when the
// user lets go of the seek bar, keeps mute in step with the volume slider, fills the four menus
// when they open, and reports errors of hosted views (ErrorHandler / errorOccurred). While loaded it
// follows its window: hidden or minimised, the view model saves the play position.
//
// The layout (ViewerControl.qml) wires its elements to the Q_INVOKABLE handlers; their names are
// the C++ ones in lowerCamelCase. Menus are lists of entries ({text, checked, checkable}); the
// layout builds MenuItems from them on opening and runs an entry by its index.
// UI thread only.

#include <QPointer>
#include <QQuickWindow>
#include <QWindow>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/utils/Event.h"
#include "lib/utils/bindable/QtDispatcher.h"
#include "lib/utils/ui/VisualStates.h"
#include "platform/core/Clock.h"
#include "platform/core/Task.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {
class ViewerControlViewModelBase;
}

namespace Orvel::UI::Controls::ViewerControl {

using ViewModelBase = Orvel::UI::Viewer::Helper::Controls::ViewerControl::ViewerControlViewModelBase;

// One entry of a menu flyout: a toggle item unless `Checkable` is false.
struct ViewerMenuEntry {
    std::string Text;
    bool Checked = false;
    bool Checkable = true;
    std::function<void()> Command;
};
using ViewerMenu = std::vector<ViewerMenuEntry>;

class ViewerControlBase : public Orvel::UI::UserControlBase {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QObject* dataContext READ DataContext WRITE SetDataContext NOTIFY dataContextChanged)
    Q_PROPERTY(QObject* viewModel READ ViewModelObject NOTIFY viewModelChanged)
    Q_PROPERTY(QString contactEmail READ ContactEmail WRITE SetContactEmail NOTIFY contactEmailChanged)
    Q_PROPERTY(bool isTapSupported READ IsTapSupported WRITE SetIsTapSupported NOTIFY isTapSupportedChanged)

public:
    explicit ViewerControlBase(QQuickItem* parent = nullptr);
    ~ViewerControlBase() override;

    QObject* DataContext() const { return dataContext_; }
    void SetDataContext(QObject* value);
    ViewModelBase* ViewModel() const { return viewModel_; }
    QObject* ViewModelObject() const;
    QString ContactEmail() const { return contactEmail_; }
    void SetContactEmail(const QString& value);
    bool IsTapSupported() const { return isTapSupported_; }
    void SetIsTapSupported(bool value);
    // The view model's overlay (false without a view model).
    bool IsInfoVisible() const;

    // The tap delay runs on this clock (tests drive a ManualClock).
    void SetClock(Rivulo::Platform::IClock* clock) { clock_ = clock; }
    // The UI thread's dispatcher (the application's: it outlives the control, as the view model may).
    static Orvel::UI::QtDispatcher& Dispatcher();

    // Errors of hosted views, raised without a sender.
    Orvel::Utils::Event<ViewerControlBase, std::exception_ptr> ErrorHandler;
    void View_ErrorOccurred(std::exception_ptr error);

    // Taps: OnTapped finishes when its delay is over (tests await it).
    Rivulo::Platform::Task<void> OnTapped();
    virtual void OnDoubleTapped();
    bool IsDoubleTap() const { return isDoubleTap_; }

    virtual ViewerMenu GetAudioMenu() { return {}; }
    virtual ViewerMenu GetSubtitleMenu() { return {}; }
    virtual ViewerMenu GetPlaybackRateMenu() { return {}; }
    virtual ViewerMenu GetBitrateMenu() { return {}; }
    virtual void UnregisterPrinting() {}
    void OnNavigatedFrom() { UnregisterPrinting(); }
    // The window went out of sight (hidden or minimised): the play position is saved.
    void CoreWindowOnVisibilityChanged(QWindow::Visibility visibility);

    // QML handlers.
    Q_INVOKABLE void onTapped();
    Q_INVOKABLE void onDoubleTapped() { OnDoubleTapped(); }
    Q_INVOKABLE void sliderControlOnDragStarted();
    Q_INVOKABLE void sliderControlOnDragEnded();
    Q_INVOKABLE void volumeButtonOnClick() { isVolumeButtonClicked_ = true; }
    Q_INVOKABLE void muteBtnTapped();
    Q_INVOKABLE void volumeSliderOnValueChanged();
    Q_INVOKABLE virtual void handleClosePlaylist() {}
    // A clicked entry of the playlist becomes the view model's selected item.
    Q_INVOKABLE void listViewItemClick(int index);
    // Pictures: flipping from page `removed` to page `added` of the flip view shows both at zoom 1
    // from their top-left corner when they were zoomed in; a picture's final zoom is kept in its
    // entry (which may decode it larger).
    Q_INVOKABLE void onImageSelectionChanged(QQuickItem* flipView, int removed, int added);
    Q_INVOKABLE void onPicViewChanged(QQuickItem* scrollViewer, bool isIntermediate);
    // The first scroll viewer of a page, depth first (null when it has none).
    static QQuickItem* FindScrollViewer(QQuickItem* page);
    static void RestoreZoomFactor(QQuickItem* page);
    // The view model's commands (nothing without a view model).
    void TogglePlay();
    void Forward();
    void Rewind();
    void SelectNextItem();
    void SelectPreviousItem();
    // The menu named "Audio", "Subtitle", "PlaybackRate" or "Bitrate", built afresh.
    Q_INVOKABLE QVariantList showMenu(const QString& menu);
    Q_INVOKABLE void runMenuEntry(const QString& menu, int index);

signals:
    void dataContextChanged();
    void viewModelChanged();
    void contactEmailChanged();
    void isTapSupportedChanged();
    void errorOccurred(const QString& message);

protected:
    virtual void ViewerControl_OnLoaded();
    virtual void ViewerControl_OnUnloaded();
    virtual void OnViewModelChanged() {}
    virtual void OnViewModelPropertyChanged(const std::string& name);
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void ReportError(std::exception_ptr error);
    // True while the control lives (shared with work that may outlive it).
    std::shared_ptr<std::atomic<bool>> AliveFlag() const { return alive_; }
    // Runs the work; a failure is reported while the control lives.
    void Start(Rivulo::Platform::Task<void> work);
    // Waits on the control's clock, then goes on on the UI thread; fails (OperationCanceled) when
    // the control went meanwhile.
    Rivulo::Platform::Task<void> DelayOnUi(std::chrono::milliseconds span);
    bool IsLoaded() const { return loaded_; }
    // The first step of unloading: no longer loaded, the window no longer followed.
    void MarkUnloaded();
    // The window the control was loaded into (it may have left it already); null before.
    QQuickWindow* HostWindow() const { return window() != nullptr ? window() : hostWindow_.data(); }

private:
    void SetViewModel(ViewModelBase* viewModel);

    QPointer<QObject> dataContext_;
    QPointer<ViewModelBase> viewModelGuard_;
    ViewModelBase* viewModel_ = nullptr;
    std::uint64_t propertyToken_ = 0;
    QMetaObject::Connection visibilityConnection_;
    QPointer<QQuickWindow> hostWindow_;
    QString contactEmail_;
    bool isTapSupported_ = true;
    bool isDoubleTap_ = false;
    bool isVolumeButtonClicked_ = false;
    bool loaded_ = false;
    bool bound_ = false;
    Rivulo::Platform::IClock* clock_ = &Rivulo::Platform::SystemClock::Instance();
    std::map<QString, ViewerMenu> menus_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace Orvel::UI::Controls::ViewerControl
