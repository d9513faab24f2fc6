// ViewerControlViewModelBase: the subtitles of the current video. External SRT files go to the
// player's timed-text tracks; external VobSub files and the Matroska file's own tracks go to the
// subtitle renderer ("captivo") and the Matroska source's chooser ("subtitles_controller"), both
// found in the shared property set once the media opened.

#include <fstream>
#include <stdexcept>

#include "platform/core/Executor.h"
#include "viewer/helper/ViewerControlViewModelBase.h"
#include "viewer/rules/ViewerControlRules.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

namespace Rules = Orvel::UI::Viewer::Rules;
namespace Media = Rivulo::Platform::Media;
using Rivulo::Platform::Task;

std::vector<std::uint8_t> ViewerControlViewModelBase::ReadFileContent(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) throw std::runtime_error("cannot read " + file.string() + ": " + ec.message());
    // A file named by a torrent may be anything: a subtitle is never this large.
    if (size > Rules::kMaxSubtitleFileBytes) throw std::length_error(file.string() + " is too large for a subtitle file");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + file.string());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The file may have shrunk since its size was taken: if 1000 bytes were expected and 800 came,
    // the 200 zeros left at the end are cut off.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void ViewerControlViewModelBase::ClearRendererSelection() {
    if (subtitlesController_) subtitlesController_->ClearSelection();
    if (captivo_) captivo_->RemoveSubtitles();
}

// Kept in the settings, so the choice also counts for the next video: ApplySubtitlesAfterOpen
// reads it there.
void ViewerControlViewModelBase::SetSubtitleDisabled(bool value) {
    settings_.SetDisableSubtitles(value);
    OnPropertyChanged("SubtitleDisabled");
}

// An index into externalSubtitles_; -1 means that no external file is chosen.
void ViewerControlViewModelBase::SetCurrentExternalSubtitle(std::int32_t index) {
    if (currentExternalSubtitle_ == index) return;
    currentExternalSubtitle_ = index;
    OnPropertyChanged("CurrentExternalSubtitle");
}

// The Matroska source's controller comes first, the player's tracks only without it.
// internalFromPlayer_ records which one filled the list, because the track number of an external
// file is worked out from it. Streams of other types are skipped, so a list position is not a
// stream id: if stream 0 is skipped, stream 1 becomes entry 0.
std::vector<Contract::InternalSubtitles> ViewerControlViewModelBase::GetInternalSubtitles() {
    std::vector<Contract::InternalSubtitles> list;
    if (subtitlesController_) {
        std::int32_t count = 0;
        subtitlesController_->GetStreamsCount(&count);
        for (std::int32_t id = 0; id < count; ++id) {
            std::string type, language, name;
            subtitlesController_->GetStreamTypeByID(id, &type);
            if (!Rules::IsDrawnSubtitleType(type)) continue;
            subtitlesController_->GetStreamLanguageByID(id, &language);
            subtitlesController_->GetStreamNameByID(id, &name);
            list.push_back({Rules::SubtitleTrackTitle(language, name), type});
        }
        internalFromPlayer_ = false;
        return list;
    }
    if (!isMediaPlayerLoaded_) return list;
    auto& c = MediaPlayerController();
    for (std::int32_t i = 0; i < c.GetTimedMetadataStreamCount(); ++i) {
        if (!c.IsTimedMetadataSubtitleType(i)) continue;
        // The type stays empty: SetInternalSubtitle selects a player's track by its index alone.
        list.push_back({Rules::SubtitleTrackTitle(c.GetTimedMetadataStreamLanguage(i), c.GetTimedMetadataStreamName(i)), ""});
    }
    internalFromPlayer_ = true;
    return list;
}

// The order matters: the controller is looked up before the list is built, since
// GetInternalSubtitles reads from it, and the list is stored before a choice is made, since an
// external file's track number depends on its size. Without a property set, or without a renderer
// in it, the list is filled but nothing is chosen.
void ViewerControlViewModelBase::ApplySubtitlesAfterOpen() {
    // Objects of the previous media must not stay when the lookups below find nothing.
    subtitlesController_ = nullptr;
    captivo_ = nullptr;
    if (subtitlesPropertySet_) {
        Media::LookupAs(subtitlesPropertySet_.Get(), "subtitles_controller", subtitlesController_.Put());
    }
    internalSubtitles_ = GetInternalSubtitles();
    OnPropertyChanged("InternalSubtitles");
    if (!subtitlesPropertySet_) return;
    bool hasCaptivo = false;
    subtitlesPropertySet_->HasKey("captivo", &hasCaptivo);
    if (!hasCaptivo) return;
    Media::LookupAs(subtitlesPropertySet_.Get(), "captivo", captivo_.Put());
    Rules::SubtitleChoiceInput in;
    in.DisableSubtitles = settings_.DisableSubtitles();
    in.CurrentExternal = currentExternalSubtitle_;
    in.ExternalCount = static_cast<std::int32_t>(externalSubtitles_.size());
    in.HasSubtitlesController = subtitlesController_ != nullptr;
    if (subtitlesController_) {
        subtitlesController_->GetDefaultStreamID(&in.DefaultStreamId);
        subtitlesController_->GetStreamsCount(&in.StreamsCount);
    }
    std::string chosenType;
    // The callback uses the controller unchecked, so the rule may ask for a type only if
    // HasSubtitlesController is set. chosenType holds the last answer, so the id chosen must be
    // the last one asked about.
    const auto choice = Rules::ChooseSubtitleAfterOpen(in, [&](std::int32_t id) {
        subtitlesController_->GetStreamTypeByID(id, &chosenType);
        return chosenType;
    });
    if (choice.What == Rules::SubtitleChoice::Kind::External) SetExternalSubtitle(choice.Index);
    if (choice.What == Rules::SubtitleChoice::Kind::Internal) SetInternalSubtitle(choice.Index, chosenType);
}

void ViewerControlViewModelBase::SetInternalSubtitle(std::int32_t id, const std::string& type) {
    try {
        // A new number makes an external file that is still being read drop out when its read
        // ends.
        ++subtitleRequest_;
        SetSubtitleDisabled(false);
        ClearRendererSelection();
        SetCurrentExternalSubtitle(-1);
        if (subtitlesController_ && captivo_) {
            if (type == "srt") {
                captivo_->SetSrtSubtitles({});
                subtitlesController_->SelectStream(id);
            } else if (type == "vobsub") {
                std::vector<std::uint8_t> description;
                subtitlesController_->GetStreamDescriptionBufferByID(id, &description);
                // The stream's description takes the place of the index file that
                // SetExternalSubtitleAsync passes here; the data and id arguments stay empty, as
                // there is no second file.
                captivo_->SetVobSubSubtitles(std::string(description.begin(), description.end()), {}, "");
                subtitlesController_->SelectStream(id);
            } else {
                // Subtitles were enabled above; for a type not handled here this turns the setting
                // back to disabled.
                DisaleSubtitles();
            }
        } else if (isMediaPlayerLoaded_) {
            MediaPlayerController().SetSelectedSubtitlesTrackIndex(id);
        }
    } catch (...) {
        OnError(std::current_exception());
    }
}

void ViewerControlViewModelBase::SetExternalSubtitle(std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= externalSubtitles_.size()) return;
    SetSubtitleDisabled(false);
    ClearRendererSelection();
    SetCurrentExternalSubtitle(index);
    const std::uint64_t request = ++subtitleRequest_;
    pendingSubtitle_ = ReportFailure(SetExternalSubtitleAsync(index, request));
}

void ViewerControlViewModelBase::AddExternalSubtitles(std::vector<Contract::ExternalSubtitle> subtitles) {
    if (subtitles.empty()) return;
    for (auto& s : subtitles) externalSubtitles_.push_back(std::move(s));
    OnPropertyChanged("ExternalSubtitles");
}

Task<void> ViewerControlViewModelBase::SetExternalSubtitleAsync(std::int32_t index, std::uint64_t request) {
    const std::shared_ptr<Alive> alive = alive_;
    // Copied, because AddExternalSubtitles may move the list's elements while the reads are
    // awaited.
    const Contract::ExternalSubtitle s = externalSubtitles_[static_cast<std::size_t>(index)];
    const auto files = s.Files();
    // Taken before the first read moves to the pool, as this is the executor to hand the bytes
    // back on.
    auto* ui = Rivulo::Platform::CurrentExecutor();
    auto read = [&](const std::filesystem::path& f) -> Task<std::vector<std::uint8_t>> {
        co_await Rivulo::Platform::ResumeOn(Rivulo::Platform::PoolExecutor());
        auto bytes = ReadFileContent(f);
        if (ui != nullptr) co_await Rivulo::Platform::ResumeOn(*ui);
        co_return bytes;
    };
    // Needs the renderer and both files, index first and data second; otherwise the subtitle goes
    // to the player as timed text. The player's own track is switched off first, so that two
    // subtitles are not shown at once.
    if (captivo_ && s.Type == Contract::ExternalSubtitle::TypeEnum::VobSub && files.size() >= 2) {
        if (isMediaPlayerLoaded_) MediaPlayerController().SetSelectedSubtitlesTrackIndex(-1);
        const auto idx = co_await read(files[0]);
        const auto sub = co_await read(files[1]);
        // Only the latest choice reaches the renderer.
        if (!alive->alive.load() || request != subtitleRequest_ || !captivo_) co_return;
        captivo_->SetVobSubSubtitles(std::string(idx.begin(), idx.end()), sub, s.Id);
        co_return;
    }
    if (!isMediaPlayerLoaded_ || files.empty()) co_return;
    const std::int32_t t =
        Rules::ExternalTimedTrackIndex(static_cast<std::int32_t>(internalSubtitles_.size()), internalFromPlayer_, index);
    auto& c = MediaPlayerController();
    // The player already has this track, so the file is not read again: with 3 tracks, number 2 is
    // selected at once, while number 3 has to be loaded.
    if (t < c.GetTimedMetadataStreamCount()) {
        c.SetSelectedSubtitlesTrackIndex(t);
        co_return;
    }
    std::vector<std::uint8_t> first = co_await read(files[0]);
    std::vector<std::uint8_t> second;
    if (files.size() > 1) second = co_await read(files[1]);
    if (!alive->alive.load() || request != subtitleRequest_ || !isMediaPlayerLoaded_) co_return;
    // Fetched again, as the player may have changed during the reads.
    auto& now = MediaPlayerController();
    now.SetSelectedSubtitlesTrackIndex(t);
    // With two files the arguments run against the file order: the second file's bytes come first.
    const bool accepted = files.size() > 1 ? now.SetSubtitlesSource(std::move(second), std::move(first))
                                           : now.SetSubtitlesSource(std::move(first));
    if (!accepted) throw std::runtime_error("the player refused the subtitle file " + files[0].string());
}

// Awaits the work and sends its failure to OnError, so the task kept in pendingSubtitle_ does not
// carry it. The liveness record is copied before the await, as this object may be gone when the
// work fails.
Task<void> ViewerControlViewModelBase::ReportFailure(Task<void> work) {
    auto alive = alive_;
    try {
        co_await work;
    } catch (...) {
        if (alive->alive.load()) OnError(std::current_exception());
    }
}

std::int32_t ViewerControlViewModelBase::CurrentInternalSubtitle() {
    if (subtitlesController_) {
        std::int32_t id = -1;
        subtitlesController_->GetSelectedStreamID(&id);
        return id;
    }
    return isMediaPlayerLoaded_ ? MediaPlayerController().SelectedSubtitlesTrackIndex() : -1;
}

// Stops a subtitle wherever it may come from: a file still being read, the external choice, the
// renderer and the player's track. SetInternalSubtitle also ends here for a type it does not
// handle.
void ViewerControlViewModelBase::DisaleSubtitles() {
    ++subtitleRequest_;
    SetSubtitleDisabled(true);
    SetCurrentExternalSubtitle(-1);
    ClearRendererSelection();
    if (isMediaPlayerLoaded_) MediaPlayerController().SetSelectedSubtitlesTrackIndex(-1);
}

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
