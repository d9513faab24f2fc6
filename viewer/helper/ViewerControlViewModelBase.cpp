/*
 * Keeps the viewer's item list, its selected item and the shuffle order, and tells bound views
 * about each change by property name. The loaders swap the content while selection is blocked, set
 * the kind flags, then select an item through SetSelectedItem. That method detaches the old item,
 * numbers the new selection and starts a coroutine that finds external subtitles, plays the item
 * and announces it, giving up once a newer number exists. Next and Previous take their position
 * from the rules functions, using the shuffle order when shuffle is on. Shuffle and repeat state
 * is not stored here but derived from the settings at each read.
 */
#include "viewer/helper/ViewerControlViewModelBase.h"

#include <QMimeDatabase>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "viewer/helper/ViewerTexts.h"
#include "viewer/rules/ViewerControlRules.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

namespace Rules = Orvel::UI::Viewer::Rules;
namespace Media = Rivulo::Platform::Media;
using Rivulo::Platform::Task;

ViewerControlViewModelBase::ViewerControlViewModelBase(bool isXBox, Rivulo::Platform::IClock& clock)
    : eqManager_(Media::MakeRef<Tonwell::Manager>()), random_(Rules::MillisecondSeededRandom()), isXBox_(isXBox),
      // A timer ticks where its Start ran; a start off the UI thread (a player event) would tick on
      // the pool: the ticks are taken to the dispatcher, and dropped if the timer stopped meanwhile.
      hideCursorTimer_(clock, kHideCursorInterval,
                       [this] { OnUiThread([this] { if (hideCursorTimer_.IsEnabled()) HideCursorTimerTick(); }); }),
      slideShowTimer_(clock, kSlideShowInterval,
                      [this] { OnUiThread([this] { if (slideShowTimer_.IsEnabled()) SelectNextItem(); }); }) {
    Media::CreatePropertySet(subtitlesPropertySet_.Put());
    Media::CreatePropertySet(equalizerPropertySet_.Put());
    LoadViewerTexts();
    MakeCommands();
}

// Retire comes first so that no timer or posted handler works on a half-destroyed object. The
// selected item is shared and may outlive this model, so its handler, which captures this, has to
// be removed.
ViewerControlViewModelBase::~ViewerControlViewModelBase() {
    Retire();
    if (selectedItem_ && selectedSubscription_) selectedItem_->PropertyChanged.Remove(*selectedSubscription_);
    ReleaseDisplay();
}

// Posted handlers hold their own reference to the flag cleared here, so they can still read it
// after this object is gone. Calling it twice is harmless: a derived destructor calls it before
// its own part goes, and the base destructor calls it again.
void ViewerControlViewModelBase::Retire() noexcept {
    alive_->alive.store(false);
    hideCursorTimer_.Stop();
    slideShowTimer_.Stop();
}

// ---- loaders ----

void ViewerControlViewModelBase::LoadList(std::vector<ViewerItemPtr> items, std::int32_t index, bool audios,
                                          bool videos, bool images) {
    leftWithPosition_ = false;
    if (audios || videos) {
        LoadMediaPlayer();
        MediaPlayerController().Stop();
    }
    // While this is false SetSelectedItem returns at once, so a view that writes its index back on
    // hearing of "Items" cannot change the selection halfway through the load.
    itemsIsLoaded_ = false;
    // The entries left go after the views have heard of the new list.
    const std::vector<ViewerItemPtr> previous = std::exchange(items_, std::move(items));
    OnPropertyChanged("Items");
    // The order holds one entry per item, so it is drawn after the new list is in place.
    if (IsShuffleEnabled()) ShufflePlaylist(true);
    itemsIsLoaded_ = true;
    SetKinds(audios, videos, images, false, false, false);
    // An index outside the list, such as -1, selects nothing, and the item selected before stays.
    if (index >= 0 && static_cast<std::size_t>(index) < items_.size()) {
        // Passing through null makes the next call see no previous item, so the entry opened here
        // keeps its resume position. It also makes the change notification fire when the same
        // entry is loaded again.
        if (audios || videos) SetSelectedItem(nullptr);
        SetSelectedItem(items_[static_cast<std::size_t>(index)]);
    }
    if (images) SetCanRotate(true);
    UpdateUI();
    OnPropertyChanged("ItemsCount");
    ItemsLoaded.Raise(*this, 0);
}

// Shows one item without touching items_. Unless that item is also in the list, SelectedIndex then
// gives -1.
void ViewerControlViewModelBase::LoadSingle(ViewerItemPtr item, bool doc, bool pdf, bool data) {
    itemsIsLoaded_ = false;
    SetKinds(false, false, false, doc, pdf, data);
    itemsIsLoaded_ = true;
    SetSelectedItem(std::move(item));
    UpdateUI();
    ItemsLoaded.Raise(*this, 0);
}

void ViewerControlViewModelBase::LoadDoc(ViewerItemPtr item) { LoadSingle(std::move(item), true, false, false); }
void ViewerControlViewModelBase::LoadPdf(ViewerItemPtr item) { LoadSingle(std::move(item), false, true, false); }
void ViewerControlViewModelBase::LoadData(ViewerItemPtr item) { LoadSingle(std::move(item), false, false, true); }

// The loaded kind first, then the overlay, then the others off (a loader sets exactly one).
void ViewerControlViewModelBase::SetKinds(bool audios, bool videos, bool images, bool doc, bool pdf, bool data) {
    // Info visibility depends on the kind flags, so its notification follows a changed flag. The
    // address comparison picks out the one flag that image printing depends on. A flag that
    // already has the value raises nothing.
    const auto list = [this](bool& field, bool value, std::string_view name) {
        if (!SetProperty(field, value, name)) return;
        OnPropertyChanged("IsInfoVisible");
        OnPropertyChanged("IsFullScreenVisible");
        if (&field == &isImages_) OnPropertyChanged("CanImagePrint");
    };
    const auto single = [this](bool& field, bool value, std::string_view name) {
        if (SetProperty(field, value, name) && &field == &isDoc_) OnPropertyChanged("CanDocPrint");
    };
    if (audios || videos || images) {
        // The new flag goes on before the old ones go off. From videos to images both are briefly
        // true, and views never see a moment with no kind set.
        if (audios) list(isAudios_, true, "IsAudios");
        if (videos) list(isVideos_, true, "IsVideos");
        if (images) list(isImages_, true, "IsImages");
        SetInfoVisible(true);
        single(isPdf_, false, "IsPdf");
        single(isDoc_, false, "IsDoc");
        single(isData_, false, "IsData");
        if (!audios) list(isAudios_, false, "IsAudios");
        if (!videos) list(isVideos_, false, "IsVideos");
        if (!images) list(isImages_, false, "IsImages");
    } else {
        single(isDoc_, doc, "IsDoc");
        single(isPdf_, pdf, "IsPdf");
        single(isData_, data, "IsData");
        list(isVideos_, false, "IsVideos");
        list(isImages_, false, "IsImages");
        list(isAudios_, false, "IsAudios");
    }
}

void ViewerControlViewModelBase::LoadAudios(std::vector<ViewerItemPtr> items, std::int32_t index) {
    LoadList(std::move(items), index, true, false, false);
}

void ViewerControlViewModelBase::LoadVideos(std::vector<ViewerItemPtr> items, std::int32_t index) {
    LoadList(std::move(items), index, false, true, false);
}

void ViewerControlViewModelBase::LoadImages(std::vector<ViewerItemPtr> items, std::int32_t index) {
    LoadList(std::move(items), index, false, false, true);
}

// ---- selection ----

std::int32_t ViewerControlViewModelBase::PositionOf(const ViewerItemPtr& item) const {
    // Compares pointers, not contents. An entry listed twice gives its first position, and one not
    // in the list gives -1.
    const auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : static_cast<std::int32_t>(it - items_.begin());
}

// Gives 0 with no selection, but -1 when the selected item is not in the list, as after
// DeleteCurrentItem.
std::int32_t ViewerControlViewModelBase::SelectedIndex() const {
    return selectedItem_ ? PositionOf(selectedItem_) : 0;
}

std::string ViewerControlViewModelBase::ItemsCount() const {
    return Rules::ItemsCount(SelectedIndex(), static_cast<std::int32_t>(items_.size()));
}

// Selecting the item that is already current is not skipped: it is detached, attached and played
// again. Callers that do not want a restart must compare first, as SelectItemByIndex does.
void ViewerControlViewModelBase::SetSelectedItem(ViewerItemPtr value) {
    if (!itemsIsLoaded_) return;
    // Read now because selectedItem_ is replaced before the value is used below.
    const bool hadPrevious = selectedItem_ != nullptr;
    if (loadOneFile_) {
        // The cast of a null pointer gives null, so this needs no separate check for an empty
        // selection.
        if (auto* flip = dynamic_cast<IFlipItem*>(selectedItem_.get())) flip->ClearContent();
    }
    if (selectedItem_) {
        // Raised while selectedItem_ is still the old item, so handlers can read what is being
        // left.
        PreMediaChangedHandler.Raise(*this, 0);
        RemoveResumePlayPosition();
        selectedItem_->SetIsCurrentItem(false);
        if (selectedSubscription_) selectedItem_->PropertyChanged.Remove(*selectedSubscription_);
        selectedSubscription_.reset();
    }
    SetDefaultPlayerUI();
    // Counts up for null too, so clearing the selection also stops one in progress. Example: two
    // quick Next presses get 5 and 6; when 5 resumes it finds selection_ at 6 and returns before
    // playing.
    const std::uint64_t selection = ++selection_;
    const bool changed = selectedItem_ != value;
    selectedItem_ = std::move(value);
    if (changed) OnPropertyChanged("SelectedItem");
    if (!selectedItem_) return;
    selectedSubscription_ = selectedItem_->PropertyChanged.Add(
        [this](Orvel::UI::BindableBase&, const Orvel::Utils::PropertyChangedEventArgs& e) {
            if (e.PropertyName == "Item") OnSelectedItemPropertyChanged();
        });
    selectedItem_->SetIsCurrentItem(true);
    // Only the first item opened in the viewer resumes where it stopped.
    if (hadPrevious) RemoveResumePlayPosition();
    // The task may fail after this object is gone, so the handler holds the shared flag and checks
    // it before using this.
    Rivulo::Platform::FireAndForget(OnSelectionChanged(selection), [this, alive = alive_](std::exception_ptr e) {
        if (alive->alive.load()) OnError(e);
    });
}

void ViewerControlViewModelBase::OnSelectedItemPropertyChanged() {
    if (!selectedItem_ || !selectedItem_->Item()) return;
    const bool retrieving = selectedItem_->Item()->RetrievingContent();
    SetProperty(isCurrentItemRetrievingContent_, retrieving, "IsCurrentItemRetrievingContent");
}

bool ViewerControlViewModelBase::StillCurrent(const Alive& alive, const ViewerControlViewModelBase* self,
                                              std::uint64_t selection) {
    // The flag is tested first, and && then skips self when the object is gone. The method is
    // static so that it can be called in that case.
    return alive.alive.load() && self->selection_ == selection;
}

Task<void> ViewerControlViewModelBase::OnSelectionChanged(std::uint64_t selection) {
    // A copy in the coroutine's frame: after an await the member alive_ may no longer exist.
    const std::shared_ptr<Alive> alive = alive_;
    std::vector<Contract::ExternalSubtitle> subtitles;
    if (auto* video = dynamic_cast<VideoItem*>(selectedItem_.get())) {
        // Holds the item across the await, since video is a raw pointer and the selection may move
        // on meanwhile.
        auto keep = selectedItem_;
        try {
            subtitles = co_await video->GetExternalSubtitlesAsync();
        } catch (...) {
            // An unreadable folder or index: the video plays without external subtitles.
            if (StillCurrent(*alive, this, selection)) OnError(std::current_exception());
        }
    }
    // Items that are not videos arrive here with an empty list, which clears the subtitles of the
    // video before.
    if (!StillCurrent(*alive, this, selection)) co_return;
    externalSubtitles_ = std::move(subtitles);
    // Outdates a subtitle choice still being read for the previous item.
    ++subtitleRequest_;
    OnPropertyChanged("ExternalSubtitles");
    SetCurrentExternalSubtitle(-1);
    co_await PlaySelectedFileAsync(selection);
    // Playing awaits too, so the selection may have been overtaken again. An overtaken one
    // announces nothing.
    if (!StillCurrent(*alive, this, selection)) co_return;
    OnPropertyChanged("ItemsCount");
    OnPropertyChanged("CanRotate");
    SelectionChanged.Raise(*this, 0);
    // The pointer comes back with a new item, except in a slide show.
    if (!isSlideShow_) ShowCursor();
}

void ViewerControlViewModelBase::SelectItemByIndex(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return;
    // A view writing back the current index would otherwise restart the item.
    if (items_[static_cast<std::size_t>(index)] == selectedItem_) return;
    SetSelectedItem(items_[static_cast<std::size_t>(index)]);
}

// Null means list order. Otherwise the result points to shuffle_ itself and holds until the order
// is next drawn or edited.
const std::vector<std::int32_t>* ViewerControlViewModelBase::UsableShuffleOrder() {
    if (!IsShuffleEnabled()) return nullptr;
    const auto count = static_cast<std::int32_t>(items_.size());
    // Equal sizes mean that this order was already checked or drawn for a list this long, so
    // stepping does not check the whole order each time.
    if (shuffleCheckedFor_ == items_.size() && shuffle_.size() == items_.size()) return &shuffle_;
    // The option roams: another device may have switched it on for a list this order was not made for.
    if (Rules::IsShuffleOrderUsable(ShuffleOrder(), count)) {
        shuffleCheckedFor_ = items_.size();
    } else {
        ShufflePlaylist(true);
    }
    return &shuffle_;
}

void ViewerControlViewModelBase::SelectNextItem() {
    if (items_.empty()) return;
    const auto* order = UsableShuffleOrder();
    const auto next = Rules::NextItemPosition(SelectedIndex(), static_cast<std::int32_t>(items_.size()), order);
    // A negative position means there is nowhere to go, and the current item stays.
    if (next >= 0) SetSelectedItem(items_[static_cast<std::size_t>(next)]);
}

void ViewerControlViewModelBase::SelectPreviousItem() {
    if (items_.empty()) return;
    const auto* order = UsableShuffleOrder();
    const auto previous = Rules::PreviousItemPosition(SelectedIndex(), static_cast<std::int32_t>(items_.size()), order);
    if (previous >= 0) SetSelectedItem(items_[static_cast<std::size_t>(previous)]);
}

void ViewerControlViewModelBase::AddItems(const std::vector<ViewerItemPtr>& items) {
    items_.insert(items_.end(), items.begin(), items.end());
    // Draws a whole new order for the old and added items together, before the views hear of the
    // longer list.
    if (IsShuffleEnabled()) ShufflePlaylist(true);
    OnPropertyChanged("Items");
    UpdateUI();
    OnPropertyChanged("ItemsCount");
    CollectionChanged.Raise(*this, 0);
}

// Removes the first entry found for each item and skips items that are not listed. The selected
// entry is only marked in the loop and taken out at the end.
void ViewerControlViewModelBase::DeleteItems(const std::vector<ItemPtr>& items) {
    const std::vector<ViewerItemPtr> previous = items_;  // kept until the views have heard
    bool deleteCurrent = false;
    for (const auto& item : items) {
        const auto it = std::find_if(items_.begin(), items_.end(), [&](const ViewerItemPtr& e) { return e->Item() == item; });
        if (it == items_.end()) continue;
        if (*it == selectedItem_) {
            if (isMediaPlayerLoaded_) MediaPlayerController().Stop();
            deleteCurrent = true;
        } else {
            items_.erase(it);
        }
    }
    if (IsShuffleEnabled()) ShufflePlaylist(true);
    if (deleteCurrent) {
        // The selected entry is still in the list here, so a size of one means that nothing else
        // is left.
        if (items_.size() == 1) {
            items_.clear();
        } else {
            // The order was drawn with the selected entry still counted. Dropping the highest
            // position makes it fit the shorter list: with 4 entries, 2 0 3 1 becomes 2 0 1, which
            // is valid for 3.
            if (IsShuffleEnabled()) std::erase(shuffle_, static_cast<std::int32_t>(items_.size()) - 1);
            // The order was edited by hand, so the next step has to check it again.
            shuffleCheckedFor_.reset();
            std::erase(items_, selectedItem_);
        }
    }
    OnPropertyChanged("Items");
    if (items_.empty()) GoBack();
    OnPropertyChanged("ItemsCount");
    CollectionChanged.Raise(*this, 0);
}

// Leaves selectedItem_ and the shuffle order as they are. The next step in shuffled order sees
// that the list size differs and checks the order again.
void ViewerControlViewModelBase::DeleteCurrentItem() {
    const std::vector<ViewerItemPtr> previous = items_;  // kept until the views have heard
    if (selectedItem_) std::erase(items_, selectedItem_);
    OnPropertyChanged("Items");
    OnPropertyChanged("ItemsCount");
    if (items_.empty()) NavigateBackHandler.Raise(*this, 0);
}

// ---- shuffle and repeat ----

void ViewerControlViewModelBase::ShufflePlaylist(bool shuffle) {
    // Switching off keeps the old order. It goes unused because UsableShuffleOrder asks the
    // setting first.
    if (!shuffle) return;
    shuffle_ = Rules::ShufflePlaylist(static_cast<std::int32_t>(items_.size()), random_);
    hasShuffle_ = true;
    shuffleCheckedFor_ = items_.size();
}

ShuffleType ViewerControlViewModelBase::ShuffleState() const {
    return Rules::ShuffleStateOf({settings_.IsShuffleEnabled(), settings_.IsOneTrackModeEnabled(), settings_.IsRepeatAllChecked()});
}

void ViewerControlViewModelBase::SetShuffleState(std::int32_t mode) {
    const auto writes = Rules::WritesForShuffleState(mode);
    // Not every mode sets this flag. Where it is absent, neither the setting nor the drawn order
    // changes; where it is true, a new order is drawn.
    if (writes.IsShuffleEnabled) SetIsShuffleEnabled(*writes.IsShuffleEnabled);
    settings_.SetIsOneTrackModeEnabled(writes.IsOneTrackModeEnabled);
    SetIsRepeatAllChecked(writes.IsRepeatAllChecked);
    OnPropertyChanged("ShuffleIcon");
    OnPropertyChanged("ShuffleIconRotation");
    // The shuffleState property has no signal of its own and notifies through this one.
    OnPropertyChanged("ShuffleLabel");
}

void ViewerControlViewModelBase::ShuffleCommand() {
    SetShuffleState(static_cast<std::int32_t>(Rules::NextShuffleState(ShuffleState())));
}

// Passing true draws a new order even when shuffle was already on.
void ViewerControlViewModelBase::SetIsShuffleEnabled(bool value) {
    settings_.SetIsShuffleEnabled(value);
    ShufflePlaylist(value);
    OnPropertyChanged("IsShuffleEnabled");
}

void ViewerControlViewModelBase::SetIsRepeatAllChecked(bool value) {
    settings_.SetIsRepeatAllChecked(value);
    OnPropertyChanged("IsRepeatAllChecked");
}

std::string ViewerControlViewModelBase::ShuffleLabelKey() const {
    return std::string(Rules::ShuffleLabelKey(static_cast<std::int32_t>(ShuffleState())));
}

QString ViewerControlViewModelBase::ShuffleIconText() const {
    // A QChar is a single UTF-16 unit, so the icon's code must fit in 16 bits.
    return QString(QChar(Rules::ShuffleIcon(static_cast<std::int32_t>(ShuffleState()))));
}

double ViewerControlViewModelBase::ShuffleIconRotation() const {
    return Rules::ShuffleIconRotation(static_cast<std::int32_t>(ShuffleState()));
}

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
