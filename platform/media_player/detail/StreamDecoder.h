#pragma once

// One stream's decoding: media type → codec, samples → frames.

#include <cstdint>
#include <string>

#include "platform/media/Attributes.h"
#include "platform/media/Sample.h"
#include "platform/media_player/detail/Ffmpeg.h"

namespace Rivulo::Platform::Media::Playback::detail {

inline constexpr AVRational kHnsBase{1, 10'000'000};

// The decoder's codec parameters from a media type: the codec from MF_MT_FFMPEG_CODEC_ID or the
// subtype; extradata from MF_MT_MPEG_SEQUENCE_HEADER or MF_MT_USER_DATA. Null when no codec fits.
CodecParametersPtr ParametersOf(IMFMediaType* type);

class StreamDecoder {
public:
    // Opens a decoder for type; Ok() tells whether one was found.
    explicit StreamDecoder(IMFMediaType* type);

    bool Ok() const noexcept { return context_ != nullptr; }
    const std::string& CodecName() const noexcept { return codecName_; }
    AVCodecContext* Context() const noexcept { return context_.get(); }

    // Sends a sample (null: drain). False when the decoder is full: receive its frames, then
    // SendPending.
    bool Send(IMFSample* sample);
    bool SendPending();
    // The next frame, or false when the decoder needs input (or is drained).
    bool Receive(AVFrame* frame);
    void Flush();

private:
    CodecContextPtr context_;
    PacketPtr packet_;
    std::string codecName_;
};

}  // namespace Rivulo::Platform::Media::Playback::detail
