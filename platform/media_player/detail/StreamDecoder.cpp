/*
 * Turns a media type into codec parameters, opens a libavcodec decoder from them, and feeds it
 * samples as packets. The constructor sets context_ only when every step has succeeded; Send,
 * SendPending, Receive and Flush use it unchecked, so they need a decoder that opened. Send copies
 * a sample into packet_ and submits it through SendPending. When the decoder is full the packet
 * stays in packet_: take frames with Receive, then call SendPending again before the next Send,
 * which would overwrite it.
 */
#include "platform/media_player/detail/StreamDecoder.h"

#include <cstring>
#include <vector>

#include "platform/media/MediaLog.h"
#include "platform/media_player/FfmpegSource.h"
#include "platform/media_player/detail/CodecMap.h"

namespace Rivulo::Platform::Media::Playback::detail {

namespace {

// The 12 bytes of HE-AAC format fields that precede the AudioSpecificConfig in MF_MT_USER_DATA.
constexpr std::size_t kHeAacInfoSize = 12;

// The zeroed padding is required because FFmpeg's bitstream readers may read past the end of the
// data. extradata_size counts only the real bytes, and stays 0 if the allocation fails.
void SetExtradata(AVCodecParameters* par, const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return;
    par->extradata = static_cast<std::uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par->extradata == nullptr) return;
    std::memcpy(par->extradata, bytes.data(), bytes.size());
    par->extradata_size = static_cast<int>(bytes.size());
}

}  // namespace

// Gives null for a major type other than video or audio, and for a codec that cannot be
// determined.
CodecParametersPtr ParametersOf(IMFMediaType* type) {
    CodecParametersPtr par(avcodec_parameters_alloc());
    if (!par) return nullptr;
    Guid major;
    Guid subtype;
    type->GetMajorType(&major);
    bool hasSubtype = SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype));
    std::uint32_t id = 0;
    // An explicit FFmpeg id on the type takes precedence over the subtype table, so it also covers
    // codecs without a row there.
    AVCodecID codec = SUCCEEDED(type->GetUINT32(MF_MT_FFMPEG_CODEC_ID, &id)) ? static_cast<AVCodecID>(id)
                      : hasSubtype                                          ? CodecOfSubtype(subtype)
                                                                            : AV_CODEC_ID_NONE;
    std::vector<std::uint8_t> extradata;
    if (major == MFMediaType_Video) {
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h);
        par->width = static_cast<int>(w);
        par->height = static_cast<int>(h);
        if (FAILED(type->GetAllocatedBlob(MF_MT_MPEG_SEQUENCE_HEADER, &extradata))) {
            type->GetAllocatedBlob(MF_MT_USER_DATA, &extradata);
        }
    } else if (major == MFMediaType_Audio) {
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        // One PCM subtype stands for several codecs, so the sample size chooses: 24 bits gives
        // PCM_S24LE, and a missing attribute counts as 16 and gives PCM_S16LE.
        if (hasSubtype && subtype == MFAudioFormat_PCM && codec == AV_CODEC_ID_NONE) {
            std::uint32_t bits = MFGetAttributeUINT32(type, MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
            codec = bits == 8 ? AV_CODEC_ID_PCM_U8 : bits == 24 ? AV_CODEC_ID_PCM_S24LE
                    : bits == 32 ? AV_CODEC_ID_PCM_S32LE : AV_CODEC_ID_PCM_S16LE;
        }
        av_channel_layout_default(&par->ch_layout,
                                  static_cast<int>(MFGetAttributeUINT32(type, MF_MT_AUDIO_NUM_CHANNELS, 2)));
        par->sample_rate = static_cast<int>(MFGetAttributeUINT32(type, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0));
        par->block_align = static_cast<int>(MFGetAttributeUINT32(type, MF_MT_AUDIO_BLOCK_ALIGNMENT, 0));
        par->bits_per_coded_sample = static_cast<int>(MFGetAttributeUINT32(type, MF_MT_AUDIO_BITS_PER_SAMPLE, 0));
        // Bytes become bits, so 24000 bytes a second is 192000; widening to 64 bits before the
        // multiplication keeps large rates from wrapping.
        par->bit_rate = std::int64_t{MFGetAttributeUINT32(type, MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0)} * 8;
        // A sequence header is taken as it stands, hence the empty branch; only the user-data
        // fallback may need trimming.
        if (SUCCEEDED(type->GetAllocatedBlob(MF_MT_MPEG_SEQUENCE_HEADER, &extradata))) {
        } else if (SUCCEEDED(type->GetAllocatedBlob(MF_MT_USER_DATA, &extradata))) {
            std::uint32_t unused = 0;
            // A user-data blob made from HE-AAC format fields carries them before the configuration.
            if (hasSubtype && subtype == MFAudioFormat_AAC &&
                SUCCEEDED(type->GetUINT32(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, &unused)) &&
                FAILED(type->GetUINT32(MF_MT_FFMPEG_CODEC_ID, &unused))) {
                // A 14-byte blob keeps its last 2 bytes, the configuration. The min keeps the
                // erase within a blob shorter than 12 bytes, which ends up empty.
                extradata.erase(extradata.begin(),
                                extradata.begin() + static_cast<std::ptrdiff_t>(std::min(extradata.size(), kHeAacInfoSize)));
            }
        }
    } else {
        return nullptr;
    }
    if (codec == AV_CODEC_ID_NONE) return nullptr;
    par->codec_id = codec;
    SetExtradata(par.get(), extradata);
    return par;
}

StreamDecoder::StreamDecoder(IMFMediaType* type) : packet_(av_packet_alloc()) {
    CodecParametersPtr par = ParametersOf(type);
    if (!par) return;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) {
        // Even without a decoder the codec's name is kept, while context_ stays null.
        codecName_ = avcodec_get_name(par->codec_id);
        return;
    }
    codecName_ = codec->name;
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), par.get()) < 0) return;
    // Send passes sample times on unconverted, so the decoder has to be told their unit.
    context->pkt_timebase = kHnsBase;
#if defined(__SANITIZE_THREAD__)
    // FFmpeg is not instrumented: ThreadSanitizer cannot see how its decoding threads hand frames over.
    context->thread_count = 1;
#else
    // 0 lets FFmpeg choose the number of threads. Frame threading delays output, so the first
    // packets may yield no frame yet.
    context->thread_count = 0;
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
#endif
    int error = avcodec_open2(context.get(), codec, nullptr);
    if (error < 0) {
        MediaLog("media", "cannot open decoder {}: {}", codecName_, AvErrorText(error));
        return;
    }
    context_ = std::move(context);
}

bool StreamDecoder::Send(IMFSample* sample) {
    // A null sample starts draining: Receive then hands out the frames still held back. Until
    // Flush, the decoder takes no further packets.
    if (sample == nullptr) {
        avcodec_send_packet(context_.get(), nullptr);
        return true;
    }
    Ref<IMFMediaBuffer> buffer;
    // True here means that nothing is left to resend; a sample whose bytes cannot be reached is
    // skipped.
    if (FAILED(sample->ConvertToContiguousBuffer(buffer.Put()))) return true;
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    if (FAILED(buffer->Lock(&data, nullptr, &length))) return true;
    av_packet_unref(packet_.get());
    if (av_new_packet(packet_.get(), static_cast<int>(length)) < 0) {
        buffer->Unlock();
        return false;
    }
    // The packet has its own padded copy, so the sample's buffer can be unlocked before decoding.
    std::memcpy(packet_->data, data, length);
    buffer->Unlock();
    std::int64_t time = 0;
    packet_->pts = SUCCEEDED(sample->GetSampleTime(&time)) ? time : AV_NOPTS_VALUE;
    std::int64_t duration = 0;
    if (SUCCEEDED(sample->GetSampleDuration(&duration))) packet_->duration = duration;
    if (MFGetAttributeUINT32(sample, MFSampleExtension_CleanPoint, 0) != 0) packet_->flags |= AV_PKT_FLAG_KEY;
    return SendPending();
}

bool StreamDecoder::SendPending() {
    int error = avcodec_send_packet(context_.get(), packet_.get());
    // Only a full decoder keeps the packet for another try. Any other error counts as consumed,
    // since resending the same bytes would not help.
    if (error == AVERROR(EAGAIN)) return false;
    if (error < 0 && error != AVERROR_EOF) {
        // A damaged packet: the decoder skips it and goes on with the next.
        MediaLog("media", "decoder refused a packet: {}", AvErrorText(error));
    }
    return true;
}

// False covers a decoder that needs more input, one that is fully drained, and a decoding error
// alike.
bool StreamDecoder::Receive(AVFrame* frame) {
    return avcodec_receive_frame(context_.get(), frame) >= 0;
}

void StreamDecoder::Flush() {
    // Drops buffered frames and references, and ends a drain, so packets from a new position can
    // follow. packet_ is left as it is.
    avcodec_flush_buffers(context_.get());
}

}  // namespace Rivulo::Platform::Media::Playback::detail
