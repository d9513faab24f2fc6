#pragma once

// Format descriptions that media types are built from: the audio wave format (in place of the
// platform's WAVEFORMATEX family), the video interlace modes and the video area.

#include <cstdint>
#include <vector>

#include "platform/media/Attributes.h"

namespace Rivulo::Platform::Media {

// The common audio format fields; extra holds the cbSize bytes that follow them in the format's
// little-endian layout (22 for the MPEG layer 1/2 format, 12 for HE-AAC: payload type, profile and
// level indication, structure type, reserved).
struct WaveFormat {
    std::uint16_t wFormatTag = 0;
    std::uint16_t nChannels = 0;
    std::uint32_t nSamplesPerSec = 0;
    std::uint32_t nAvgBytesPerSec = 0;
    std::uint16_t nBlockAlign = 0;
    std::uint16_t wBitsPerSample = 0;
    std::vector<std::uint8_t> extra;
};

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 0x0001;
inline constexpr std::uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
inline constexpr std::uint16_t WAVE_FORMAT_MPEG = 0x0050;
inline constexpr std::uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
inline constexpr std::uint16_t WAVE_FORMAT_DOLBY_AC3_SPDIF = 0x0092;
inline constexpr std::uint16_t WAVE_FORMAT_MPEG_ADTS_AAC = 0x1600;
inline constexpr std::uint16_t WAVE_FORMAT_MPEG_HEAAC = 0x1610;
inline constexpr std::uint16_t WAVE_FORMAT_DTS = 0x2001;

// Sets the audio attributes of format on type: major type audio; the subtype of a known tag (none
// for an unknown one, tag 0 included); channels, rate, average bytes, block alignment, bits per sample
// (when non-zero); MF_MT_USER_DATA = extra when there is any; for HE-AAC also the payload type and
// the profile and level indication from extra. E_POINTER for a null type, E_INVALIDARG for HE-AAC
// with fewer than 4 extra bytes.
HRESULT MFInitMediaTypeFromWaveFormatEx(IMFMediaType* type, const WaveFormat& format);

enum MFVideoInterlaceMode : std::uint32_t {
    MFVideoInterlace_Unknown = 0,
    MFVideoInterlace_Progressive = 2,
    MFVideoInterlace_FieldInterleavedUpperFirst = 3,
    MFVideoInterlace_FieldInterleavedLowerFirst = 4,
    MFVideoInterlace_FieldSingleUpper = 5,
    MFVideoInterlace_FieldSingleLower = 6,
    MFVideoInterlace_MixedInterlaceOrProgressive = 7,
};

// An offset: value + fract / 65536.
struct MFOffset {
    std::uint16_t fract = 0;
    std::int16_t value = 0;
};

// 16 bytes as stored in the aperture attributes.
struct MFVideoArea {
    MFOffset OffsetX;
    MFOffset OffsetY;
    std::int32_t cx = 0;
    std::int32_t cy = 0;
};
static_assert(sizeof(MFVideoArea) == 16);

}  // namespace Rivulo::Platform::Media
