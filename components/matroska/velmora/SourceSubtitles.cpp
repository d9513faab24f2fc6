// The calls behind the subtitles controller: the subtitle streams in table order, numbered from 0,
// their names, languages, types and description buffers, and the chosen track whose blocks go to the
// subtitle effect. All under the main lock; none reads the file.

#include "components/matroska/velmora/Velmora.h"

#include <algorithm>
#include <utility>

namespace Velmora {

// Takes no lock itself, so the caller must hold mainLock_ and use the returned pointer only while
// it does. The index counts subtitle streams alone: with track types 1, 17, 2, 17 the two
// subtitles get 0 and 1. No match, like a shut-down source, gives -1 and null.
template <typename Match>
std::pair<std::int32_t, MatroskaStream*> Velmora::FindSubtitle(Match&& match) {
    if (state_ == SourceState::Shutdown) {
        return {-1, nullptr};
    }
    std::int32_t index = 0;
    for (auto& s : streams_) {
        if (s->Track.Type == 17) {
            if (match(index, *s)) {
                return {index, s.Get()};
            }
            ++index;
        }
    }
    return {-1, nullptr};
}

// A negative id, one past the last subtitle and a shut-down source all end in missing, and use is
// then not called. use runs with mainLock_ held, so Shutdown cannot take the streams away under
// it.
template <typename Use>
HRESULT Velmora::WithSubtitleStream(std::int32_t id, HRESULT missing, Use&& use) {
    std::lock_guard guard(mainLock_);
    MatroskaStream* s = id < 0 ? nullptr : FindSubtitle([id](std::int32_t index, const MatroskaStream&) {
        return index == id;
    }).second;
    if (s == nullptr) {
        return missing;
    }
    use(*s);
    return S_OK;
}

std::int32_t Velmora::GetSubtitleStreamCount() {
    std::lock_guard guard(mainLock_);
    if (state_ == SourceState::Shutdown) {
        return 0;
    }
    return static_cast<std::int32_t>(
        std::count_if(streams_.begin(), streams_.end(), [](const Ref<MatroskaStream>& s) { return s->Track.Type == 17; }));
}

HRESULT Velmora::GetSubtitleName(std::int32_t id, std::string* name) {
    return WithSubtitleStream(id, E_FAIL, [&](const MatroskaStream& s) { *name = s.Track.Name; });
}

HRESULT Velmora::GetSubtitleLanguage(std::int32_t id, std::string* language) {
    return WithSubtitleStream(id, E_FAIL, [&](const MatroskaStream& s) { *language = s.Track.Language; });
}

HRESULT Velmora::GetSubtitleType(std::int32_t id, std::string* type) {
    return WithSubtitleStream(id, E_FAIL, [&](const MatroskaStream& s) {
        const std::string& codec = s.Track.CodecId;
        if (codec == "S_TEXT/UTF8" || codec == "S_TEXT/ASS" || codec == "S_ASS") {
            *type = "srt";
        } else if (codec == "S_TEXT/SSA" || codec == "S_SSA") {
            *type = "ssa";
        } else if (codec == "S_VOBSUB") {
            *type = "vobsub";
        } else {
            // An unlisted codec is still a success: the caller gets S_OK with an empty type, and
            // an error only for an unknown id.
            type->clear();
        }
    });
}

HRESULT Velmora::GetSubtitleDescriptionBuffer(std::int32_t id, std::vector<std::uint8_t>* buffer) {
    return WithSubtitleStream(id, E_FAIL, [&](const MatroskaStream& s) { *buffer = s.Track.CodecPrivate; });
}

// Keeps the track number, not the id. GetSelectedSubtitle turns it back into an id by searching
// the table, and a bad id leaves the earlier selection as it was.
HRESULT Velmora::SelectSubtitle(std::int32_t id) {
    return WithSubtitleStream(id, E_INVALIDARG, [&](const MatroskaStream& s) {
        subtitleSelected_ = true;
        selectedSubtitleTrack_ = s.Track.Number;
    });
}

HRESULT Velmora::ClearSubtitleSelection() {
    std::lock_guard guard(mainLock_);
    subtitleSelected_ = false;
    selectedSubtitleTrack_ = 0;
    return S_OK;
}

std::int32_t Velmora::GetSelectedSubtitle() {
    std::lock_guard guard(mainLock_);
    // The flag decides whether anything is selected; the track number alone is not consulted.
    if (!subtitleSelected_) {
        return -1;
    }
    return FindSubtitle([this](std::int32_t, const MatroskaStream& s) { return s.Track.Number == selectedSubtitleTrack_; })
        .first;
}

// With several tracks flagged as default the first in table order wins; with none the answer is
// -1.
std::int32_t Velmora::GetDefaultSubtitle() {
    std::lock_guard guard(mainLock_);
    return FindSubtitle([](std::int32_t, const MatroskaStream& s) { return s.Track.Default; }).first;
}

}  // namespace Velmora
