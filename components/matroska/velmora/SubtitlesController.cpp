/*
 * Answers the subtitle calls by checking the output pointer and then forwarding to the source
 * through WithSource, which takes the link's lock and tests that the source is still there. The
 * lookups and the selection itself live in the source, which takes its own main lock inside each
 * call. Once the source is gone, count and id queries succeed with 0 or -1, while the calls for
 * one stream and the selection calls return MF_E_SHUTDOWN.
 */
#include "components/matroska/velmora/SubtitlesController.h"

namespace Velmora {

template <typename Call>
HRESULT SubtitlesController::WithSource(HRESULT whenGone, Call&& call) {
    // Lock order is the link's mutex first, then the source's main lock, taken in IsShutDown and
    // again in the forwarded call. Code that holds the main lock must not wait for this mutex, or
    // the two threads could block each other.
    std::lock_guard guard(link_->Mutex);
    Velmora* source = link_->Source;
    if (source == nullptr || source->IsShutDown()) {
        return whenGone;
    }
    return call(*source);
}

HRESULT SubtitlesController::GetStreamsCount(std::int32_t* count) {
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = 0;
    // The count was set to 0 beforehand, so the S_OK given for a missing source comes with a valid
    // answer.
    return WithSource(S_OK, [&](Velmora& s) {
        *count = s.GetSubtitleStreamCount();
        return S_OK;
    });
}

HRESULT SubtitlesController::GetStreamNameByID(std::int32_t id, std::string* name) {
    if (name == nullptr) {
        return E_POINTER;
    }
    return WithSource(MF_E_SHUTDOWN, [&](Velmora& s) { return s.GetSubtitleName(id, name); });
}

HRESULT SubtitlesController::GetStreamLanguageByID(std::int32_t id, std::string* language) {
    if (language == nullptr) {
        return E_POINTER;
    }
    return WithSource(MF_E_SHUTDOWN, [&](Velmora& s) { return s.GetSubtitleLanguage(id, language); });
}

HRESULT SubtitlesController::GetStreamTypeByID(std::int32_t id, std::string* type) {
    if (type == nullptr) {
        return E_POINTER;
    }
    return WithSource(MF_E_SHUTDOWN, [&](Velmora& s) { return s.GetSubtitleType(id, type); });
}

HRESULT SubtitlesController::GetStreamDescriptionBufferByID(std::int32_t id, std::vector<std::uint8_t>* buffer) {
    if (buffer == nullptr) {
        return E_POINTER;
    }
    return WithSource(MF_E_SHUTDOWN, [&](Velmora& s) { return s.GetSubtitleDescriptionBuffer(id, buffer); });
}

HRESULT SubtitlesController::SelectStream(std::int32_t id) {
    return WithSource(MF_E_SHUTDOWN, [&](Velmora& s) { return s.SelectSubtitle(id); });
}

HRESULT SubtitlesController::ClearSelection() {
    return WithSource(MF_E_SHUTDOWN, [&](Velmora& s) { return s.ClearSubtitleSelection(); });
}

HRESULT SubtitlesController::GetSelectedStreamID(std::int32_t* id) {
    if (id == nullptr) {
        return E_POINTER;
    }
    *id = -1;
    // As with the count, the -1 stored above is what the caller sees when the lambda does not run.
    return WithSource(S_OK, [&](Velmora& s) {
        *id = s.GetSelectedSubtitle();
        return S_OK;
    });
}

HRESULT SubtitlesController::GetDefaultStreamID(std::int32_t* id) {
    if (id == nullptr) {
        return E_POINTER;
    }
    *id = -1;
    return WithSource(S_OK, [&](Velmora& s) {
        *id = s.GetDefaultSubtitle();
        return S_OK;
    });
}

}  // namespace Velmora
