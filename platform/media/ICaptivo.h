#pragma once

// The subtitle effect's own interface, published by the effect in the shared property set under
// "captivo". The effect copies what it is given.

#include <cstdint>
#include <span>
#include <string>

#include "platform/media/HResult.h"
#include "platform/media/Unknown.h"

namespace Rivulo::Platform::Media {

class ICaptivo : public virtual IUnknown {
public:
    // An SRT file's bytes (empty: subtitles only from the source's stream 1).
    virtual HRESULT SetSrtSubtitles(std::span<const std::uint8_t> data) = 0;
    // The VobSub index text, the data file's bytes and the selected track index (as text).
    virtual HRESULT SetVobSubSubtitles(const std::string& idx, std::span<const std::uint8_t> sub,
                                       const std::string& index) = 0;
    virtual HRESULT RemoveSubtitles() = 0;

protected:
    ~ICaptivo() override;
};

}  // namespace Rivulo::Platform::Media
