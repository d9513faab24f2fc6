/*
 * Translates between media subtypes and libavcodec ids by scanning a single table from the top, so
 * the first matching row decides in either direction.
 */
#pragma once

// Subtypes ↔ libavcodec codec ids, one table for both directions.

#include "platform/media/MediaGuids.h"
#include "platform/media_player/detail/Ffmpeg.h"

namespace Rivulo::Platform::Media::Playback::detail {

struct CodecMapping {
    const Guid* subtype;
    AVCodecID codec;
};

// Row order matters where a codec occurs twice: AAC and ADTS both map to AV_CODEC_ID_AAC, and the
// way back gives MFAudioFormat_AAC because its row comes first. Integer PCM has no row, as its
// codec also depends on the sample size; ParametersOf picks it.
inline constexpr CodecMapping kCodecMap[] = {
    {&MFVideoFormat_H264, AV_CODEC_ID_H264},   {&MFVideoFormat_HEVC, AV_CODEC_ID_HEVC},
    {&MFVideoFormat_MP4V, AV_CODEC_ID_MPEG4},  {&MFVideoFormat_MP43, AV_CODEC_ID_MSMPEG4V3},
    {&MFVideoFormat_MJPG, AV_CODEC_ID_MJPEG},  {&MFVideoFormat_VP80, AV_CODEC_ID_VP8},
    {&MFVideoFormat_VP90, AV_CODEC_ID_VP9},    {&MFVideoFormat_AV1, AV_CODEC_ID_AV1},
    {&MFVideoFormat_WMV1, AV_CODEC_ID_WMV1},   {&MFVideoFormat_WMV2, AV_CODEC_ID_WMV2},
    {&MFVideoFormat_WMV3, AV_CODEC_ID_WMV3},   {&MFVideoFormat_WVC1, AV_CODEC_ID_VC1},
    {&MFVideoFormat_MPG1, AV_CODEC_ID_MPEG1VIDEO},
    {&MFAudioFormat_AAC, AV_CODEC_ID_AAC},     {&MFAudioFormat_ADTS, AV_CODEC_ID_AAC},
    {&MFAudioFormat_MP3, AV_CODEC_ID_MP3},     {&MFAudioFormat_MPEG, AV_CODEC_ID_MP2},
    {&MFAudioFormat_Dolby_AC3, AV_CODEC_ID_AC3}, {&MFAudioFormat_DTS, AV_CODEC_ID_DTS},
    {&MFAudioFormat_Opus, AV_CODEC_ID_OPUS},   {&MFAudioFormat_FLAC, AV_CODEC_ID_FLAC},
    {&MFAudioFormat_Vorbis, AV_CODEC_ID_VORBIS}, {&MFAudioFormat_Float, AV_CODEC_ID_PCM_F32LE},
    {&MFAudioFormat_WMAudioV8, AV_CODEC_ID_WMAV2}, {&MFAudioFormat_WMAudioV9, AV_CODEC_ID_WMAPRO},
    {&MFAudioFormat_WMAudio_Lossless, AV_CODEC_ID_WMALOSSLESS},
};

inline AVCodecID CodecOfSubtype(const Guid& subtype) {
    for (const auto& m : kCodecMap) {
        if (*m.subtype == subtype) return m.codec;
    }
    return AV_CODEC_ID_NONE;
}

// The result points at the static GUID the table refers to, so the caller must not free it; null
// means the codec has no row.
inline const Guid* SubtypeOfCodec(AVCodecID codec) {
    for (const auto& m : kCodecMap) {
        if (m.codec == codec) return m.subtype;
    }
    return nullptr;
}

}  // namespace Rivulo::Platform::Media::Playback::detail
