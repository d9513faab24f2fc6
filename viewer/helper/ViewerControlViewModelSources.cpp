// ViewerControlViewModelBase: sources beyond a plain file. Replaying the current stream item from a
// fresh stream, renewing an address that expired, and the bitrates of an adaptive source.

#include <algorithm>
#include <stdexcept>

#include "viewer/helper/ViewerControlViewModelBase.h"
#include "viewer/rules/ViewerControlRules.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

namespace Rules = Orvel::UI::Viewer::Rules;
using Rivulo::Platform::Task;

// The selection number is taken now, so the reload drops out if another item is chosen while it
// waits. The failure handler holds its own copy of the liveness record and asks it before touching
// this object, which may be gone by then.
void ViewerControlViewModelBase::ReloadStreamableFile() {
    Rivulo::Platform::FireAndForget(ReloadStreamableFileAsync(selection_), [this, alive = alive_](std::exception_ptr e) {
        if (alive->alive.load()) OnError(e);
    });
}

Task<void> ViewerControlViewModelBase::ReloadStreamableFileAsync(std::uint64_t selection) {
    const std::shared_ptr<Alive> alive = alive_;
    // Holding the item keeps the raw stream pointer into it valid across the awaits, even if
    // another item is selected.
    const ViewerItemPtr item = selectedItem_;
    auto* stream = dynamic_cast<StreamItem*>(item.get());
    if (stream == nullptr) co_return;
    // GetStream gives null rather than failing once its attempts are used up, so PlayFileAsync can
    // be handed null content.
    auto content = co_await stream->GetStream();
    if (!StillCurrent(*alive, this, selection)) co_return;
    co_await PlayFileAsync(selection, std::move(content), stream->GetContentType(), std::string());
}

Task<void> ViewerControlViewModelBase::SetAdaptiveSourceAsync(std::uint64_t selection, std::string address) {
    const std::shared_ptr<Alive> alive = alive_;
    // Read once before the await, so the player opens at the same level that picks the menu entry
    // afterwards.
    const std::int32_t level = settings_.BitrateLevel();
    co_await MediaPlayerController().SetAdaptiveSourceAsync(address, level);
    if (!StillCurrent(*alive, this, selection) || !isMediaPlayerLoaded_) co_return;
    SetAvailableBitrates(MediaPlayerController().GetAvailableBitrates());
    if (availableBitrates_.empty()) {
        currentBitrate_.reset();
        SetIsAvailableBitratesVisible(false);
    } else {
        // The saved level may come from a source with more entries, so it is clamped to this list
        // before it serves as an index. The field is assigned directly: SetCurrentBitrate would
        // send the choice to the player and save the level again.
        const auto at = Rules::ClampBitrateLevel(level, static_cast<std::int32_t>(availableBitrates_.size()));
        currentBitrate_ = availableBitrates_[static_cast<std::size_t>(at)];
        SetIsAvailableBitratesVisible(true);
    }
}

void ViewerControlViewModelBase::SetAvailableBitrates(std::vector<BitrateInfo> value) {
    availableBitrates_ = std::move(value);
    OnPropertyChanged("AvailableBitrates");
    OnPropertyChanged("IsAvailableBitratesVisible");
}

void ViewerControlViewModelBase::SetIsAvailableBitratesVisible(bool value) {
    SetFlag(isAvailableBitratesVisible_, value, "IsAvailableBitratesVisible");
}

void ViewerControlViewModelBase::SetCurrentBitrate(std::optional<BitrateInfo> value) {
    if (!SetProperty(currentBitrate_, std::move(value), "CurrentBitrate")) return;
    if (isMediaPlayerLoaded_)
        MediaPlayerController().SetBitrate(currentBitrate_ ? currentBitrate_->Bitrate : std::nullopt);
    // The level saved is the place in the list: the third entry saves 2. No choice, or one that is
    // not in the list, saves 0. SetAdaptiveSourceAsync reads it back for the next adaptive source.
    const auto it = currentBitrate_ ? std::find(availableBitrates_.begin(), availableBitrates_.end(), *currentBitrate_)
                                    : availableBitrates_.end();
    settings_.SetBitrateLevel(it == availableBitrates_.end() ? 0 : static_cast<std::int32_t>(it - availableBitrates_.begin()));
}

void ViewerControlViewModelBase::OnPlaybackBitrateChanged(const PlayerEventArgs& args) {
    if (!args.Bitrate) return;
    SetProperty(currentAutoBitrate_, *args.Bitrate, "CurrentAutoBitrate");
}

void ViewerControlViewModelBase::OnSourceLinkExpired(const PlayerEventArgs&) {
    auto work = RenewSourceLink();
    pendingRenewal_ = work;
    Rivulo::Platform::FireAndForget(std::move(work), [](std::exception_ptr) {});  // RenewSourceLink reports its own
}

// The address of the current item expired: ask the item for a new one and play on from where it was.
Task<void> ViewerControlViewModelBase::RenewSourceLink() {
    // This object may go during the awaits: its liveness is checked through a copy.
    const std::shared_ptr<Alive> alive = alive_;
    // Clears the flag on each way out, early returns included. It goes through the shared record
    // and not through this object, which may be destroyed before the coroutine ends.
    struct Done {
        std::shared_ptr<Alive> alive;
        ~Done() { alive->updatingSourceLink.store(false); }
    } done{alive};
    const ViewerItemPtr item = selectedItem_;
    const std::uint64_t selection = selection_;
    if (!item || !item->Item()) co_return;
    std::exception_ptr failure;
    try {
        // Saved while the expired source is still the one in the player; further down a new source
        // replaces it.
        SavePlayPosition(false);
        item->Item()->SetRetrievingContent(true);
        OnSelectedItemPropertyChanged();
        auto* protectedItem = dynamic_cast<Contract::IProtectedItem*>(item->Item().get());
        auto* streamItem = dynamic_cast<Contract::IStreamItem*>(item->Item().get());
        // An item that cannot renew its address would stay busy for ever: say why it stopped.
        if (protectedItem == nullptr) throw std::runtime_error("the source address expired and the item cannot renew it");
        // The refresh has to finish before the address is asked for, or the expired one could come
        // back.
        co_await protectedItem->RefreshSourceAsync();
        if (streamItem == nullptr) throw std::runtime_error("the source address expired and the item has no other");
        std::string address = co_await streamItem->GetSourceAsync();
        // Another item was chosen meanwhile (or the player went): the old one is no longer busy.
        const auto stale = [&] { return !alive->alive.load() || !StillCurrent(*alive, this, selection) || !isMediaPlayerLoaded_; };
        // Checked after the awaits above and again once the adaptive source is set. Liveness comes
        // first in the test, so members are not read once this object is gone.
        if (stale()) {
            item->Item()->SetRetrievingContent(false);
            co_return;
        }
        const auto* adaptive = dynamic_cast<const Contract::IAdaptiveStreamingItem*>(item->Item().get());
        if (adaptive != nullptr && adaptive->UseAdaptiveStreaming()) {
            // This is the player's own call, not the member of the same name, so the bitrate list
            // and the chosen entry stay as they are.
            co_await MediaPlayerController().SetAdaptiveSourceAsync(address, settings_.BitrateLevel());
            if (stale()) {
                item->Item()->SetRetrievingContent(false);
                co_return;
            }
        } else {
            MediaPlayerController().SetSource(address);
        }
        Play();
    } catch (...) {
        failure = std::current_exception();
    }
    // The error is reported even when another item has been chosen since; only the refresh of the
    // selected item depends on the selection.
    if (failure && alive->alive.load()) {
        OnError(failure);
        item->Item()->SetRetrievingContent(false);
        if (StillCurrent(*alive, this, selection)) OnSelectedItemPropertyChanged();
    }
}

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
