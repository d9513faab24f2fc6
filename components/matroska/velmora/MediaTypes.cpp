// Track records → platform media types.

#include <cstring>

#include "components/matroska/velmora/Velmora.h"
#include "platform/media/Formats.h"
#include "platform/media/MediaGuids.h"
#include "platform/media/MediaLog.h"

namespace Velmora {

namespace {

constexpr std::size_t BitmapInfoHeaderSize = 40;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::uint32_t ReadLe32(const ByteArray& bytes, std::size_t offset) {
    return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

HRESULT HandOut(IMFMediaType* type, IMFMediaType** out) {
    LogMediaType(type);
    std::uint32_t count = 0;
    type->GetCount(&count);
    if (count == 0) {
        return E_FAIL;
    }
    type->AddRef();
    *out = type;
    return S_OK;
}

void SetCommonVideo(IMFMediaType* type, const CTrackEntry& track, const Guid& subtype) {
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, static_cast<std::uint32_t>(track.Video.PixelWidth.Value),
                       static_cast<std::uint32_t>(track.Video.PixelHeight.Value));
    // Without a DefaultDuration the track states no frame rate (a denominator of 0 is no rate).
    if (track.DefaultDuration.Value / 100 != 0) {
        MFSetAttributeRatio(type, MF_MT_FRAME_RATE, 10000000u, static_cast<std::uint32_t>(track.DefaultDuration.Value / 100));
    }
    MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_MixedInterlaceOrProgressive);
}

// The Annex-B form of an avcC's parameter sets; false when a set runs past the record.
bool BuildSequenceHeader(const ByteArray& avcc, ByteArray& out) {
    out.clear();
    std::size_t pos = 5;
    for (int kind = 0; kind < 2; ++kind) {
        if (pos >= avcc.size()) {
            return false;
        }
        unsigned count = kind == 0 ? (avcc[pos] & 0x1F) : avcc[pos];
        ++pos;
        for (unsigned i = 0; i < count; ++i) {
            if (pos + 2 > avcc.size()) {
                return false;
            }
            std::size_t length = (avcc[pos] << 8) | avcc[pos + 1];
            pos += 2;
            if (length > avcc.size() - pos) {
                return false;
            }
            static constexpr std::uint8_t startCode[] = {0, 0, 0, 1};
            out.insert(out.end(), startCode, startCode + 4);
            out.insert(out.end(), avcc.begin() + static_cast<std::ptrdiff_t>(pos),
                       avcc.begin() + static_cast<std::ptrdiff_t>(pos + length));
            pos += length;
        }
    }
    return true;
}

}  // namespace

HRESULT CreateVideoMediaType(const CTrackEntry& track, const ByteArray& cp, IMFMediaType** out, AvcState* avc) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    Ref<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(type.Put());
    if (FAILED(hr)) {
        return hr;
    }
    const std::string codec = track.CodecIDString();
    if (StartsWith(codec, "V_MPEG4/ISO/AVC")) {
        if (cp.size() <= 5) {
            return E_FAIL;
        }
        std::uint32_t lengthSize = (cp[4] & 3) + 1;
        if (lengthSize < 3) {
            return E_NOTIMPL;
        }
        AvcState state;
        state.Enabled = true;
        state.NalLengthSize = lengthSize;
        if (!BuildSequenceHeader(cp, state.SequenceHeader)) {
            return E_FAIL;  // a parameter set runs past the record
        }
        SetCommonVideo(type.Get(), track, MFVideoFormat_H264);
        type->SetUINT32(MF_MT_MPEG2_LEVEL, cp[3]);
        type->SetUINT32(MF_MT_MPEG2_PROFILE, cp[1]);
        type->SetUINT32(MF_MT_MPEG2_FLAGS, lengthSize);
        type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, state.SequenceHeader.data(),
                      static_cast<std::uint32_t>(state.SequenceHeader.size()));
        if (avc != nullptr) {
            *avc = std::move(state);
        }
    } else if (StartsWith(codec, "V_MPEG4/ISO/ASP")) {
        SetCommonVideo(type.Get(), track, MFVideoFormat_MP4V);
        if (!cp.empty()) {
            type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, cp.data(), static_cast<std::uint32_t>(cp.size()));
        }
    } else if (StartsWith(codec, "V_MS/VFW/FOURCC")) {
        if (cp.size() < BitmapInfoHeaderSize) {
            return E_FAIL;  // no BITMAPINFOHEADER
        }
        std::uint32_t fourcc = ReadLe32(cp, 16);
        SetCommonVideo(type.Get(), track, fourcc == 0x33564944 ? MFVideoFormat_MP43 : MFVideoFormat_MP4V);
        // The decoder's configuration is what follows the header.
        if (cp.size() > BitmapInfoHeaderSize) {
            type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, cp.data() + BitmapInfoHeaderSize,
                          static_cast<std::uint32_t>(cp.size() - BitmapInfoHeaderSize));
        }
    } else {
        return E_FAIL;
    }
    return HandOut(type.Get(), out);
}

HRESULT CreateAudioMediaType(const CTrackEntry& track, const ByteArray& cp, IMFMediaType** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    Ref<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(type.Put());
    if (FAILED(hr)) {
        return hr;
    }
    const std::string codec = track.CodecIDString();
    double frequency = track.Audio.SamplingFrequency.Value;
    WaveFormat format;
    format.nChannels = static_cast<std::uint16_t>(track.Audio.Channels.Value);
    format.nSamplesPerSec = frequency > 0 && frequency < 4294967295.0 ? static_cast<std::uint32_t>(frequency) : 0;
    format.wBitsPerSample = static_cast<std::uint16_t>(track.Audio.BitDepth.Value);
    format.nBlockAlign = static_cast<std::uint16_t>(format.wBitsPerSample * format.nChannels / 8);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    const Guid* subtype = nullptr;
    if (StartsWith(codec, "A_PCM/")) {
        subtype = codec == "A_PCM/INT/BIG" ? &MFAudioFormat_PCM_BE
                  : codec == "A_PCM/FLOAT/IEEE" ? &MFAudioFormat_Float
                                                : &MFAudioFormat_PCM;
    } else if (codec == "A_MPEG/L3") {
        format.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    } else if (StartsWith(codec, "A_DTS")) {
        format.wFormatTag = WAVE_FORMAT_DTS;
        subtype = &MFAudioFormat_DTS;
    } else if (codec == "A_MPEG/L2" || codec == "A_MPEG/L1") {
        format.wFormatTag = WAVE_FORMAT_MPEG;
        format.wBitsPerSample = 0;
        format.extra.assign(22, 0);
        std::uint32_t bitrate = format.nAvgBytesPerSec * 1000;
        std::memcpy(format.extra.data() + 2, &bitrate, 4);
    } else if (codec == "A_AC3") {
        subtype = &MFAudioFormat_Dolby_AC3;
    } else if (codec == "A_EAC3") {
        subtype = &MFAudioFormat_Dolby_DDPlus;
    } else if (codec == "A_AAC") {
        format.wFormatTag = WAVE_FORMAT_MPEG_HEAAC;
        format.nAvgBytesPerSec = 0;
        format.nBlockAlign = 1;
        format.wBitsPerSample = 0;
        // Raw AAC, profile unknown, then the AudioSpecificConfig the decoder needs.
        format.extra = {0, 0, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        format.extra.insert(format.extra.end(), cp.begin(), cp.end());
    } else {
        return E_FAIL;
    }
    if (format.wFormatTag == 0) {
        format.wFormatTag = WAVE_FORMAT_PCM;  // only to fill the fields; the subtype follows
    }
    hr = MFInitMediaTypeFromWaveFormatEx(type.Get(), format);
    if (SUCCEEDED(hr) && subtype != nullptr) {
        type->SetGUID(MF_MT_SUBTYPE, *subtype);
    }
    return HandOut(type.Get(), out);
}

HRESULT CreateSubtitleMediaType(const CTrackEntry& track, IMFMediaType** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (track.CodecIDString() == "S_TEXT/ASCII") {
        return S_OK;
    }
    Ref<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(type.Put());
    if (FAILED(hr)) {
        return hr;
    }
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Subtitle);
    type->SetGUID(MF_MT_SUBTYPE, MFSubtitleFormat_UTF8);
    *out = type.Detach();
    return S_OK;
}

void LogMediaType(IMFMediaType* type) {
    if (!MediaLogEnabled() || type == nullptr) {
        return;
    }
    std::uint32_t count = 0;
    type->GetCount(&count);
    if (count == 0) {
        MediaLogWrite("velmora", "Empty media type.");
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        Guid key;
        PropVariant value;
        if (FAILED(type->GetItemByIndex(i, &key, &value))) {
            return;
        }
        MediaLogWrite("velmora", fmt::format("\t{}\t(type {})", GuidName(key), value.vt()));
    }
}

bool ConvertAvcFrame(ByteArray& frame, std::uint32_t nalLengthSize, std::vector<std::uint8_t>* nalSizes) {
    // Check every length first, so a bad frame is left as it was.
    std::size_t pos = 0;
    while (pos < frame.size()) {
        if (frame.size() - pos < nalLengthSize) {
            return false;
        }
        std::uint64_t length = 0;
        for (std::uint32_t i = 0; i < nalLengthSize; ++i) {
            length = (length << 8) | frame[pos + i];
        }
        if (length > frame.size() - pos - nalLengthSize) {
            return false;
        }
        pos += nalLengthSize + length;
    }
    pos = 0;
    while (pos < frame.size()) {
        std::uint64_t length = 0;
        for (std::uint32_t i = 0; i < nalLengthSize; ++i) {
            length = (length << 8) | frame[pos + i];
            frame[pos + i] = 0;
        }
        frame[pos + nalLengthSize - 1] = 1;
        std::uint32_t size = static_cast<std::uint32_t>(length + nalLengthSize);
        if (nalSizes != nullptr) {
            for (int b = 0; b < 4; ++b) {
                nalSizes->push_back(static_cast<std::uint8_t>(size >> (8 * b)));
            }
        }
        pos += size;
    }
    return true;
}

}  // namespace Velmora
