#pragma once

// The Matroska source's subtitle track chooser, published in the shared property set under
// "subtitles_controller". An ID is the zero-based index of a subtitle stream among the file's
// subtitle streams; -1 stands for none.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/HResult.h"
#include "platform/media/Unknown.h"

namespace Rivulo::Platform::Media {

class ISubtitlesController : public virtual IUnknown {
public:
    virtual HRESULT GetStreamsCount(std::int32_t* count) = 0;
    virtual HRESULT GetStreamNameByID(std::int32_t id, std::string* name) = 0;
    virtual HRESULT GetStreamLanguageByID(std::int32_t id, std::string* language) = 0;
    // "srt", "ssa", "vobsub" or empty.
    virtual HRESULT GetStreamTypeByID(std::int32_t id, std::string* type) = 0;
    // The track's codec private bytes (a VobSub track's index text).
    virtual HRESULT GetStreamDescriptionBufferByID(std::int32_t id, std::vector<std::uint8_t>* buffer) = 0;
    virtual HRESULT SelectStream(std::int32_t id) = 0;
    virtual HRESULT ClearSelection() = 0;
    virtual HRESULT GetSelectedStreamID(std::int32_t* id) = 0;
    virtual HRESULT GetDefaultStreamID(std::int32_t* id) = 0;

protected:
    ~ISubtitlesController() override;
};

}  // namespace Rivulo::Platform::Media
