/*
 * Keeps the viewer page in step with its torrent. OnNavigatedTo stores the navigation data and
 * hooks up two sources: three viewer events and the engine's statistics event. loadItems() then
 * reads the stored items, sorts them by kind, asks PlanViewerLoad which list to build and hands
 * the entries to the control. Statistics events reach Update() through a queued call on the UI
 * thread. control_, torrentData_ and navigated_ are the shared state; Update() and the viewer
 * handlers test the pointers they need, because leaving the page can overtake a queued call.
 */
#include "app/ViewModels/ViewerViewModel.h"

#include <stdexcept>

#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentsManager.h"
#include "app/ViewModels/Items/FileItemKinds.h"
#include "app/ViewModels/Items/StreamableFileItem.h"
#include "app/ViewModels/rules/ViewerPageRules.h"
#include "app/shell/common/Utils.h"
#include "engine/client/TorrentManager.h"
#include "viewer/helper/ImageItem.h"
#include "viewer/helper/ViewerEntries.h"

namespace Rivulo::ViewModels {

namespace {

namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;
namespace Contract = Orvel::UI::Controls::ViewerControl;

// Goes by the item's runtime type, and the first match wins, so the order decides for a class that
// fits two tests. A null item counts as Plain, which lets LoadItems classify a missing selection
// without a check of its own.
Rules::FileKind KindOf(const std::shared_ptr<FileItem>& item) {
    if (!item) {
        return Rules::FileKind::Plain;
    }
    if (std::dynamic_pointer_cast<Contract::IDocItem>(item)) {
        return Rules::FileKind::Doc;
    }
    if (std::dynamic_pointer_cast<ImageFileItem>(item)) {
        return Rules::FileKind::Image;
    }
    if (std::dynamic_pointer_cast<AudioFileItem>(item)) {
        return Rules::FileKind::Audio;
    }
    if (std::dynamic_pointer_cast<VideoFileItem>(item)) {
        return Rules::FileKind::Video;
    }
    return Rules::FileKind::Plain;
}

}  // namespace

ViewerViewModel::ViewerViewModel(QObject* parent, std::shared_ptr<const ViewModelServices> services)
    : ViewModelBase(parent, std::move(services)) {}

// The control is held by QPointer and not owned, so it can outlive this object; its three handlers
// are removed here.
ViewerViewModel::~ViewerViewModel() {
    UnsubscribeControl();
    UnsubscribeAll();
}

// Handlers come off the old control before the pointer changes. The new one is followed only while
// the page is navigated to; a control set earlier is picked up by OnNavigatedTo. Null is allowed
// and just detaches.
void ViewerViewModel::SetControlViewModel(Control* control) {
    if (control_ == control) {
        return;
    }
    UnsubscribeControl();
    control_ = control;
    if (navigated_) {
        SubscribeControl();
    }
    emit controlViewModelChanged();
}

// ---- Navigation -----------------------------------------------------------------------------------

void ViewerViewModel::OnNavigatedTo(const QVariant& data, bool) {
    // A variant that holds some other type gives a default-constructed NavigationData here, not an
    // error.
    navigation_ = data.value<NavigationData>();
    torrentData_ = navigation_.TorrentData;
    navigated_ = true;
    // The control has settings of its own, so the app's repeat option is copied in and announced
    // there for the control's bindings to reread.
    if (control_) {
        control_->Settings().SetIsRepeatAllChecked(SettingsManager().IsRepeatAllChecked());
        control_->OnPropertyChanged("IsRepeatAllChecked");
    }
    // Does nothing when the control is not set yet. navigated_ is already true by now, so a later
    // SetControlViewModel subscribes instead.
    SubscribeControl();
    const UiLink link = Link();
    if (Model::TorrentsManager* torrents = Services().Torrents) {
        // The handler runs on the engine's thread, so it captures a copy of the post and the link,
        // not this. The view model is looked up inside the queued call, where a null result ends
        // it.
        CoalescedPost refresh = refresh_;
        Subscribe(torrents->EngineUpdated, [link, refresh](Model::TorrentsManager&, const Zelvano::Client::StatsUpdateEventArgs&) {
            // Back to the engine at once; one low-priority refresh queued at a time.
            refresh.Request(
                link,
                [link] {
                    if (auto* self = static_cast<ViewerViewModel*>(link.Get())) {
                        self->OnEngineStatsUpdate();
                    }
                },
                DispatchPriority::Low);
        });
    }
}

// Clearing torrentData_ is what stops a refresh that is still queued: Update() returns as soon as
// it finds it empty. navigation_ stays as it is until the next OnNavigatedTo overwrites it.
void ViewerViewModel::OnNavigatedFrom() {
    UnsubscribeControl();
    UnsubscribeAll();
    navigated_ = false;
    torrentData_.reset();
}

// Can be called repeatedly: a control that is already followed is left alone, so its handlers are
// not added twice. subscribed_ is kept apart from control_ so that tokens are always removed from
// the control that issued them.
void ViewerViewModel::SubscribeControl() {
    if (!control_ || subscribed_ == control_) {
        return;
    }
    // Must come before the new tokens are stored, since overwriting the old ones would leave their
    // handlers with no way to be removed.
    UnsubscribeControl();
    subscribed_ = control_;
    const UiLink link = Link();
    // Raised on the viewer's dispatcher, the UI thread.
    auto on = [link](void (ViewerViewModel::*handler)()) {
        // The event's arguments are ignored; the handlers read the current state from control_
        // instead.
        return [link, handler](Control&, const int&) {
            if (auto* self = static_cast<ViewerViewModel*>(link.Get())) {
                (self->*handler)();
            }
        };
    };
    // UnsubscribeControl removes these by position, so the order here and there has to match.
    controlTokens_ = {control_->SelectionChanged.Add(on(&ViewerViewModel::ControlViewModel_SelectionChangedHandler)),
                      control_->PreMediaChangedHandler.Add(on(&ViewerViewModel::ControlViewModel_PreMediaChangedHandler)),
                      control_->SeekPerformed.Add(on(&ViewerViewModel::ControlViewModel_SeekPerformed))};
}

void ViewerViewModel::UnsubscribeControl() {
    // subscribed_ turns null by itself when the control is destroyed. Its events are gone with it
    // then, and only the tokens need clearing.
    if (subscribed_ && controlTokens_.size() == 3) {
        subscribed_->SelectionChanged.Remove(controlTokens_[0]);
        subscribed_->PreMediaChangedHandler.Remove(controlTokens_[1]);
        subscribed_->SeekPerformed.Remove(controlTokens_[2]);
    }
    controlTokens_.clear();
    subscribed_ = nullptr;
}

// ---- Options and texts ----------------------------------------------------------------------------

bool ViewerViewModel::IsRepeatAllChecked() const { return SettingsManager().IsRepeatAllChecked(); }

// The option lives in the app's settings and again in the control's, so both are written.
// Settings, control and this object each raise their own notification, because bindings may listen
// to any of them. An unchanged value is written and announced again.
void ViewerViewModel::SetIsRepeatAllChecked(bool value) {
    SettingsManager().SetIsRepeatAllChecked(value);
    SettingsManager().OnPropertyChanged("IsRepeatAllChecked");
    if (control_) {
        control_->Settings().SetIsRepeatAllChecked(value);
        control_->OnPropertyChanged("IsRepeatAllChecked");
    }
    OnPropertyChanged("IsRepeatAllChecked");
}

// Gives an empty string when the control, the selection or its item is missing. The selection
// handler announces the property, so the page rereads it on each change.
QString ViewerViewModel::ItemPath() const {
    if (!control_ || !control_->SelectedItem() || !control_->SelectedItem()->Item()) {
        return {};
    }
    return QString::fromStdString(control_->SelectedItem()->Item()->Path());
}

// ---- Loading --------------------------------------------------------------------------------------

void ViewerViewModel::loadItems() { LoadItems(navigation_.Items, navigation_.SelectedItem); }

// Works in two steps: classify the items into kinds, a list parallel to items, then turn the
// plan's indices back into viewer entries. Exceptions end in OnError and do not reach the caller
// in the page.
void ViewerViewModel::LoadItems(const std::vector<std::shared_ptr<FileItem>>& items, const std::shared_ptr<FileItem>& selectedItem) {
    try {
        if (!control_) {
            throw std::logic_error("the viewer has no view model");
        }
        std::vector<Rules::FileKind> kinds;
        kinds.reserve(items.size());
        // Compares pointers, not paths, and keeps the first match. For items {a, b, c} and
        // selected c it becomes 2. It stays empty when the selected file is not in the list, which
        // is why the file's kind is passed to the plan separately.
        std::optional<size_t> selected;
        for (size_t i = 0; i < items.size(); ++i) {
            kinds.push_back(KindOf(items[i]));
            if (!selected && items[i] == selectedItem) {
                selected = i;
            }
        }
        const auto plan = Rules::PlanViewerLoad(kinds, selected, KindOf(selectedItem));
        std::vector<ViewerItemPtr> entries;
        entries.reserve(plan.Entries.size());
        for (size_t index : plan.Entries) {
            const auto& item = items[index];
            switch (plan.Load) {
                case Rules::ViewerLoad::Images:
                    entries.push_back(std::make_shared<VC::ImageItem>(std::dynamic_pointer_cast<Contract::IImageItem>(item)));
                    break;
                case Rules::ViewerLoad::Audios:
                    entries.push_back(std::make_shared<VC::AudioItem>(item));
                    break;
                // Entries are handed over only for the three list loads. Doc and Data build a
                // single entry from selectedItem below and leave this vector unused.
                default:
                    entries.push_back(std::make_shared<VC::VideoItem>(item));
                    break;
            }
        }
        switch (plan.Load) {
            case Rules::ViewerLoad::Images: control_->LoadImages(std::move(entries), plan.SelectedIndex); break;
            case Rules::ViewerLoad::Audios: LoadAudios(std::move(entries), plan.SelectedIndex); break;
            case Rules::ViewerLoad::Videos: control_->LoadVideos(std::move(entries), plan.SelectedIndex); break;
            case Rules::ViewerLoad::Doc:
                control_->LoadDoc(std::make_shared<VC::DocItem>(std::dynamic_pointer_cast<Contract::IDocItem>(selectedItem)));
                break;
            case Rules::ViewerLoad::Data: control_->LoadData(std::make_shared<VC::DataItem>(selectedItem)); break;
            case Rules::ViewerLoad::None: break;
        }
    } catch (...) {
        OnError(std::current_exception(), false, "LoadItems");
    }
}

// Virtual, so a subclass can change how audios are loaded. Expects control_ to be set, which
// LoadItems has checked.
void ViewerViewModel::LoadAudios(std::vector<ViewerItemPtr> audios, int32_t selectedIndex) {
    control_->LoadAudios(std::move(audios), selectedIndex);
}

// ---- Refresh --------------------------------------------------------------------------------------

void ViewerViewModel::OnEngineStatsUpdate() {
    // Runs from a queued call with no caller to handle an exception, so failures are reported
    // here.
    try {
        Update();
    } catch (...) {
        OnError(std::current_exception(), false, "OnEngineStatsUpdate");
    }
}

void ViewerViewModel::Update() {
    if (!torrentData_ || !control_) {
        return;  // left, or the page cleared the viewer while this refresh was queued
    }
    for (const ViewerItemPtr& entry : control_->Items()) {
        // Passes over null entries and entries whose item is not a FileItem.
        if (auto file = std::dynamic_pointer_cast<FileItem>(entry ? entry->Item() : nullptr)) {
            file->Update();
        }
    }
    // The cast gives null both when nothing is selected and when the selected entry is not a
    // stream, so one test covers both.
    auto* stream = dynamic_cast<VC::StreamItem*>(control_->SelectedItem().get());
    if (stream == nullptr) {
        return;
    }
    const auto& manager = torrentData_->Manager();
    const int64_t speed = manager ? manager->Monitor().DownloadSpeed() : 0;
    // FormatSpeed takes 32 bits, so the speed is capped first: 3000000000 becomes 2147483647,
    // where a bare cast would give -1294967296.
    const std::string info = Rules::StreamInfoText(
        GetString("DownloadingSpeedInfo/Text").toStdString(),
        Common::Utils::FormatSpeed(static_cast<int32_t>(std::min<int64_t>(speed, INT32_MAX))).toStdString(),
        GetString("SeedsInfo/Text").toStdString(), torrentData_->Seeds(), GetString("DownloadedInfo/Text").toStdString(),
        stream->GetBytesDownloaded());
    auto streamable = std::dynamic_pointer_cast<StreamableFileItem>(stream->Item());
    if (!streamable) {
        return;
    }
    // The player's position is read only once a duration is known; until then zero is passed in
    // its place.
    const auto fraction = Rules::SeekBarFraction(control_->NaturalDuration().count() > 0 ? control_->PlayerPosition() : Control::Duration{},
                                                 control_->NaturalDuration());
    if (!fraction) {
        return;  // no duration yet: nothing stored
    }
    // Progress takes the end of the range and the offset its start, so progress is a position on
    // the bar and not a length.
    const auto range = streamable->GetDownloadProgressRange(*fraction);
    stream->SetDownloadProgress(range.End);
    stream->SetDownloadProgressOffset(range.Start);
    streamable->SetAdditionalInfo(info);
}

// ---- The viewer's events --------------------------------------------------------------------------

void ViewerViewModel::ControlViewModel_SelectionChangedHandler() {
    if (!control_) {
        return;
    }
    OnPropertyChanged("ItemPath");
}

// Disposes the stream of whatever is selected at the moment of the call, so it has to run before
// the selection moves on. DisposeItemResources uses it directly as well.
void ViewerViewModel::ControlViewModel_PreMediaChangedHandler() {
    if (!control_) {
        return;
    }
    auto* stream = dynamic_cast<VC::StreamItem*>(control_->SelectedItem().get());
    if (auto streamable = stream ? std::dynamic_pointer_cast<StreamableFileItem>(stream->Item()) : nullptr) {
        streamable->DisposeStream();
    }
}

void ViewerViewModel::ControlViewModel_SeekPerformed() {
    if (!control_) {
        return;
    }
    auto* stream = dynamic_cast<VC::StreamItem*>(control_->SelectedItem().get());
    auto streamable = stream ? std::dynamic_pointer_cast<StreamableFileItem>(stream->Item()) : nullptr;
    // Streaming is stopped only while content is being retrieved. Unlike the handler above, this
    // one does not dispose the stream.
    if (streamable && streamable->RetrievingContent()) {
        streamable->StopStreaming();
    }
}

}  // namespace Rivulo::ViewModels
