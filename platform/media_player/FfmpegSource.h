#pragma once

// A media source over libavformat, for the containers no registered byte-stream handler serves
// (MP4, AVI, ...). It reads through an IMFByteStream, so a file still downloading plays too.
//
// Each stream's RequestSample demuxes on the caller's thread until a packet of that stream arrives
// (packets of other streams wait in their queues). Media types carry the usual subtypes and, under
// MF_MT_FFMPEG_CODEC_ID, the libavcodec codec id; samples carry the packet bytes, times in 100-ns
// units and MFSampleExtension_CleanPoint for key frames.

#include <string>

#include "platform/media/ByteStream.h"
#include "platform/media/MediaSource.h"

namespace Rivulo::Platform::Media::Playback {

// The libavcodec codec id of a stream (UINT32), and its codec parameters' raw fields the mapping to
// GUIDs does not carry (bits per coded sample, block alignment).
inline constexpr Guid MF_MT_FFMPEG_CODEC_ID = MakeGuid("{00000001-0006-4D46-9A52-697675AC6F4D}");

// Opens stream (blocking while its first bytes arrive). MF_E_UNSUPPORTED_BYTESTREAM_TYPE when
// libavformat recognises no container or finds no audio or video stream; MF_E_SHUTDOWN when the
// byte stream was closed meanwhile.
HRESULT CreateFfmpegSource(IMFByteStream* stream, const std::string& url, IMFMediaSource** out);

}  // namespace Rivulo::Platform::Media::Playback
