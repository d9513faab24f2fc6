/*
 * Turns a wave format description into the attributes of an audio media type. The format tag picks
 * the subtype, the numeric fields are copied across, and the extra bytes are stored whole as a
 * blob, with two more attributes read from them for one tag.
 */
#include "platform/media/Formats.h"

namespace Rivulo::Platform::Media {

namespace {

const Guid* SubtypeOfTag(std::uint16_t tag) {
    switch (tag) {
    case WAVE_FORMAT_PCM: return &MFAudioFormat_PCM;
    case WAVE_FORMAT_IEEE_FLOAT: return &MFAudioFormat_Float;
    case WAVE_FORMAT_MPEG: return &MFAudioFormat_MPEG;
    case WAVE_FORMAT_MPEGLAYER3: return &MFAudioFormat_MP3;
    case WAVE_FORMAT_DOLBY_AC3_SPDIF: return &MFAudioFormat_Dolby_AC3_SPDIF;
    case WAVE_FORMAT_MPEG_ADTS_AAC: return &MFAudioFormat_ADTS;
    case WAVE_FORMAT_MPEG_HEAAC: return &MFAudioFormat_AAC;
    case WAVE_FORMAT_DTS: return &MFAudioFormat_DTS;
    case 0x0161: return &MFAudioFormat_WMAudioV8;
    case 0x0162: return &MFAudioFormat_WMAudioV9;
    case 0x0163: return &MFAudioFormat_WMAudio_Lossless;
    case 0x0164: return &MFAudioFormat_WMASPDIF;
    default: return nullptr;
    }
}

}  // namespace

HRESULT MFInitMediaTypeFromWaveFormatEx(IMFMediaType* type, const WaveFormat& format) {
    if (type == nullptr) {
        return E_POINTER;
    }
    // Four extra bytes are read by index further down, so three are refused. Checking before
    // DeleteAllItems leaves the caller's type untouched on this failure.
    if (format.wFormatTag == WAVE_FORMAT_MPEG_HEAAC && format.extra.size() < 4) {
        return E_INVALIDARG;
    }
    HRESULT hr = type->DeleteAllItems();
    // Keeps the first failure. The argument is evaluated before step runs, so later setters are
    // still called after an error; only their results are ignored.
    auto step = [&](HRESULT next) {
        if (SUCCEEDED(hr)) hr = next;
    };
    step(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio));
    // An unlisted tag is no error: the type simply ends up without a subtype, the old one having
    // been deleted above.
    if (const Guid* subtype = SubtypeOfTag(format.wFormatTag)) {
        step(type->SetGUID(MF_MT_SUBTYPE, *subtype));
    }
    step(type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, format.nChannels));
    step(type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, format.nSamplesPerSec));
    step(type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, format.nAvgBytesPerSec));
    step(type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, format.nBlockAlign));
    if (format.wBitsPerSample != 0) {
        step(type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, format.wBitsPerSample));
    }
    if (format.wFormatTag == WAVE_FORMAT_PCM || format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        step(type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1));
    }
    if (format.wFormatTag == WAVE_FORMAT_MPEG_HEAAC) {
        // Both values are stored low byte first: bytes 0x34 and 0x12 give 0x34 | 0x1200 = 0x1234.
        step(type->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, format.extra[0] | (format.extra[1] << 8)));
        step(type->SetUINT32(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, format.extra[2] | (format.extra[3] << 8)));
    }
    if (!format.extra.empty()) {
        step(type->SetBlob(MF_MT_USER_DATA, format.extra.data(), static_cast<std::uint32_t>(format.extra.size())));
    }
    return hr;
}

}  // namespace Rivulo::Platform::Media
