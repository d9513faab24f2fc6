#pragma once

// The viewer page's model: it turns the torrent files chosen for viewing into the viewer's lists
// (pictures, audios, videos, a document or a plain data item) and loads them into the viewer's own
// view model (ControlViewModel, set by the page from the viewer control and cleared on leaving),
// refreshes the file items on every engine statistics event, shows the downloaded stretch on the
// seek bar and a speed/seeds/downloaded text for a file that plays while it downloads, releases
// the stream of such a file when the viewer moves away from it, and stops streaming-priority
// picking after a seek.
//
// UI thread. EngineUpdated arrives on the engine's thread: it queues one low-priority refresh at a
// time. Without ControlViewModel (the page cleared it while a refresh was still queued) the refresh
// and the three viewer handlers do nothing; without the torrent (after OnNavigatedFrom) the
// refresh does nothing either.

#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

#include "app/Model/TorrentData.h"
#include "app/ViewModels/Items/FileItem.h"
#include "app/ViewModels/Items/NavigationData.h"
#include "app/ViewModels/ViewModelBase.h"
#include "viewer/helper/ViewerControlViewModelBase.h"

namespace Rivulo::ViewModels {

class ViewerViewModel : public ViewModelBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isAppBarOpen READ IsAppBarOpen WRITE SetIsAppBarOpen NOTIFY isAppBarOpenChanged)
    Q_PROPERTY(bool isRepeatAllChecked READ IsRepeatAllChecked WRITE SetIsRepeatAllChecked NOTIFY isRepeatAllCheckedChanged)
    Q_PROPERTY(QString itemPath READ ItemPath NOTIFY itemPathChanged)
    Q_PROPERTY(QObject* controlViewModel READ ControlViewModelObject WRITE SetControlViewModelObject NOTIFY controlViewModelChanged)

public:
    using Control = Orvel::UI::Viewer::Helper::Controls::ViewerControl::ViewerControlViewModelBase;
    using ViewerItemPtr = Orvel::UI::Viewer::Helper::Controls::ViewerControl::ViewerItemPtr;

    // The page's navigation parameter, the one the details page's view command sends: the chosen
    // file, the viewable files of its kind in the file list's order, and the torrent.
    using NavigationData = ::Rivulo::ViewModels::NavigationData;

    explicit ViewerViewModel(QObject* parent = nullptr, std::shared_ptr<const ViewModelServices> services = nullptr);
    ~ViewerViewModel() override;

    Control* ControlViewModel() const { return control_.data(); }
    void SetControlViewModel(Control* control);
    QObject* ControlViewModelObject() const { return control_.data(); }
    void SetControlViewModelObject(QObject* control) { SetControlViewModel(qobject_cast<Control*>(control)); }

    bool IsAppBarOpen() const { return isAppBarOpen_; }
    void SetIsAppBarOpen(bool value) { SetProperty(isAppBarOpen_, value, "IsAppBarOpen"); }
    bool IsRepeatAllChecked() const;
    void SetIsRepeatAllChecked(bool value);
    QString ItemPath() const;
    const std::shared_ptr<Model::TorrentData>& TorrentData() const { return torrentData_; }

    void OnNavigatedTo(const QVariant& data, bool back) override;
    void OnNavigatedFrom() override;

    // Called by the page once it has loaded; failures go to OnError ("LoadItems").
    void LoadItems(const std::vector<std::shared_ptr<FileItem>>& items, const std::shared_ptr<FileItem>& selectedItem);
    Q_INVOKABLE void loadItems();
    virtual void LoadAudios(std::vector<ViewerItemPtr> audios, int32_t selectedIndex);
    void DisposeItemResources() { ControlViewModel_PreMediaChangedHandler(); }

    // The refresh of a statistics event (UI thread).
    void Update();

    void ControlViewModel_SelectionChangedHandler();
    void ControlViewModel_PreMediaChangedHandler();
    void ControlViewModel_SeekPerformed();

signals:
    void isAppBarOpenChanged();
    void isRepeatAllCheckedChanged();
    void itemPathChanged();
    void controlViewModelChanged();

private:
    void OnEngineStatsUpdate();
    void SubscribeControl();
    void UnsubscribeControl();

    std::shared_ptr<Model::TorrentData> torrentData_;
    QPointer<Control> control_;
    QPointer<Control> subscribed_;         // the control whose events are followed
    std::vector<uint64_t> controlTokens_;  // SelectionChanged, PreMediaChangedHandler, SeekPerformed
    bool navigated_ = false;
    bool isAppBarOpen_ = false;
    // The navigation's items, kept for loadItems().
    NavigationData navigation_;
    CoalescedPost refresh_;
};

}  // namespace Rivulo::ViewModels
