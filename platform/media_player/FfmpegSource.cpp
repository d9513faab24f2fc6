/*
 * Presents a container demuxed by FFmpeg as a media source with one media stream for each audio or
 * video track. FFmpeg pulls bytes from an IMFByteStream through two callbacks; Init probes the
 * container and builds the descriptors, and Start selects streams and seeks. After that each
 * RequestSample reads packets until the asking stream has one, and the sample arrives as an event
 * on that stream's queue. One mutex in the source guards the demuxer and the streams' state.
 * Source and streams refer to each other, so Shutdown must be called to free them.
 */
#include "platform/media_player/FfmpegSource.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/media/MediaLog.h"
#include "platform/media/Sample.h"
#include "platform/media_player/detail/CodecMap.h"
#include "platform/media_player/detail/Ffmpeg.h"

namespace Rivulo::Platform::Media::Playback {

using namespace detail;

namespace {

constexpr int kIoBufferSize = 64 * 1024;
// One tick is 100 ns, the unit of sample times, durations and seek positions on the media source
// side.
constexpr AVRational kHns{1, 10'000'000};
// AV_TIME_BASE_Q is a C compound literal.
constexpr AVRational kAvTimeBase{1, AV_TIME_BASE};

class FfmpegSource;

// The side of a track that a player sees. It has its own event queue and descriptor but does no
// demuxing: requests go on to the source, which also fills the packet queue.
class FfmpegStream final : public IMFMediaStream {
public:
    FfmpegStream(FfmpegSource* source, Ref<IMFStreamDescriptor> descriptor, Ref<IMFMediaEventQueue> events, int index)
        : source_(source), descriptor_(std::move(descriptor)), events_(std::move(events)), index_(index) {}

    // Goes straight to the queue without the source's lock, so a caller blocked here does not hold
    // up the source.
    HRESULT GetEvent(std::uint32_t flags, IMFMediaEvent** event) override { return events_->GetEvent(flags, event); }
    HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
        return events_->BeginGetEvent(callback, state);
    }
    HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
        return events_->EndGetEvent(result, event);
    }
    HRESULT QueueEvent(MediaEventType type, const Guid& ext, HRESULT status, const PropVariant* value) override {
        return events_->QueueEventParamVar(type, ext, status, value);
    }
    HRESULT GetMediaSource(IMFMediaSource** source) override;
    HRESULT GetStreamDescriptor(IMFStreamDescriptor** descriptor) override { return descriptor_.CopyTo(descriptor); }
    HRESULT RequestSample(IUnknown* token) override;

    // Source side, under the source's lock.
    IMFMediaEventQueue* Events() const { return events_.Get(); }
    // Packets read while another stream was asking, kept in container order until this stream
    // asks.
    std::deque<PacketPtr> packets;
    // Selected by the latest Start. Packets of inactive streams are dropped as they are read.
    bool active = false;
    bool everActive = false;
    // Set once MEEndOfStream has been queued; a seek clears it.
    bool ended = false;
    int Index() const { return index_; }
    void Detach();

private:
    Ref<FfmpegSource> Source();

    // Guards source_ alone. It is separate from the source's lock so that a stream can find its
    // source without waiting for a read in progress.
    std::mutex sourceMutex_;
    Ref<FfmpegSource> source_;  // the cycle ends at the source's Shutdown
    Ref<IMFStreamDescriptor> descriptor_;
    Ref<IMFMediaEventQueue> events_;
    // The stream's index in the container, which is also its stream identifier.
    const int index_;
};

class FfmpegSource final : public IMFMediaSource {
public:
    static HRESULT Open(IMFByteStream* stream, IMFMediaSource** out);

    // Streams hold references to the source, so a source that has any is not destroyed until
    // Shutdown has detached them.
    ~FfmpegSource() override { Close(); }

    HRESULT GetEvent(std::uint32_t flags, IMFMediaEvent** event) override { return events_->GetEvent(flags, event); }
    HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
        return events_->BeginGetEvent(callback, state);
    }
    HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
        return events_->EndGetEvent(result, event);
    }
    HRESULT QueueEvent(MediaEventType type, const Guid& ext, HRESULT status, const PropVariant* value) override {
        return events_->QueueEventParamVar(type, ext, status, value);
    }
    HRESULT GetCharacteristics(std::uint32_t* characteristics) override {
        if (characteristics == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        if (shutdown_) return MF_E_SHUTDOWN;
        *characteristics = MFMEDIASOURCE_CAN_SEEK | MFMEDIASOURCE_CAN_PAUSE;
        return S_OK;
    }
    HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override {
        if (descriptor == nullptr) return E_POINTER;
        std::lock_guard lock(mutex_);
        if (shutdown_) return MF_E_SHUTDOWN;
        // Callers get a copy, so changing its selection does not touch the source. Their choice
        // comes back as the argument to Start.
        return descriptor_->Clone(descriptor);
    }
    HRESULT Start(IMFPresentationDescriptor* descriptor, const Guid* timeFormat, const PropVariant* position) override;
    // Stop and Pause announce the change and leave the read position and queued packets alone, so
    // a later Start without a position carries on from there.
    HRESULT Stop() override { return Announce(MESourceStopped, MEStreamStopped); }
    HRESULT Pause() override { return Announce(MESourcePaused, MEStreamPaused); }
    HRESULT Shutdown() override;

    HRESULT Request(FfmpegStream* stream, IUnknown* token);

private:
    FfmpegSource() = default;
    HRESULT Init(IMFByteStream* stream);
    HRESULT Announce(MediaEventType sourceEvent, MediaEventType streamEvent);
    HRESULT MakeSample(FfmpegStream* stream, const AVPacket* packet, IMFSample** sample);
    void Close();

    static int ReadPacket(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t SeekStream(void* opaque, std::int64_t offset, int whence);

    // Guards the demuxer, the streams and the flags. Request holds it while av_read_frame waits
    // for bytes, so taking it can block for as long as a read does.
    std::mutex mutex_;
    // Owns the byte stream for io_, which keeps just a raw pointer to it.
    Ref<IMFByteStream> stream_;
    Ref<IMFMediaEventQueue> events_;
    Ref<IMFPresentationDescriptor> descriptor_;
    AVFormatContext* format_ = nullptr;
    AVIOContext* io_ = nullptr;
    std::vector<Ref<FfmpegStream>> streams_;  // by container stream index; null for others
    std::int64_t startOffset_ = 0;            // the container's start time, 100-ns units
    // Tells a first start, with the demuxer still at the beginning, from a later one.
    bool started_ = false;
    bool endOfFile_ = false;
    bool shutdown_ = false;
};

// Returns a counted reference, so the source stays alive for the caller's use even if Detach runs
// meanwhile.
Ref<FfmpegSource> FfmpegStream::Source() {
    std::lock_guard lock(sourceMutex_);
    return source_;
}

void FfmpegStream::Detach() {
    // Declared before the lock and so destroyed after it: the reference to the source is released
    // with the mutex already free.
    Ref<FfmpegSource> old;
    std::lock_guard lock(sourceMutex_);
    old.Swap(source_);
}

HRESULT FfmpegStream::GetMediaSource(IMFMediaSource** source) {
    if (source == nullptr) return E_POINTER;
    Ref<FfmpegSource> s = Source();
    if (!s) return MF_E_SHUTDOWN;
    return Ref<IMFMediaSource>(s.Get()).CopyTo(source);
}

HRESULT FfmpegStream::RequestSample(IUnknown* token) {
    Ref<FfmpegSource> s = Source();
    if (!s) return MF_E_SHUTDOWN;
    return s->Request(this, token);
}

// Maps byte stream results to what FFmpeg expects. Zero bytes must become AVERROR_EOF, and a
// closed stream becomes AVERROR_EXIT, which Init, Start and Request turn back into MF_E_SHUTDOWN.
int FfmpegSource::ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
    auto* stream = static_cast<IMFByteStream*>(opaque);
    std::uint32_t read = 0;
    HRESULT hr = stream->Read(buffer, static_cast<std::uint32_t>(size), &read);
    if (hr == MF_E_SHUTDOWN) return AVERROR_EXIT;
    if (FAILED(hr)) return AVERROR(EIO);
    return read == 0 ? AVERROR_EOF : static_cast<int>(read);
}

std::int64_t FfmpegSource::SeekStream(void* opaque, std::int64_t offset, int whence) {
    auto* stream = static_cast<IMFByteStream*>(opaque);
    // With this flag FFmpeg is asking for the total size, and the position must not move.
    if ((whence & AVSEEK_SIZE) != 0) {
        std::uint64_t length = 0;
        return SUCCEEDED(stream->GetLength(&length)) ? static_cast<std::int64_t>(length) : -1;
    }
    // The flag is an extra bit on top of the SEEK_ value and would defeat the comparisons below.
    whence &= ~AVSEEK_FORCE;
    std::uint64_t position = 0;
    HRESULT hr = E_INVALIDARG;
    if (whence == SEEK_SET) {
        hr = stream->Seek(msoBegin, offset, 0, &position);
    } else if (whence == SEEK_CUR) {
        hr = stream->Seek(msoCurrent, offset, 0, &position);
    } else if (whence == SEEK_END) {
        std::uint64_t length = 0;
        hr = stream->GetLength(&length);
        // Seeking from the end is worked out here: length 1000 and offset -100 seek to 900 from
        // the beginning.
        if (SUCCEEDED(hr)) hr = stream->Seek(msoBegin, static_cast<std::int64_t>(length) + offset, 0, &position);
    }
    return SUCCEEDED(hr) ? static_cast<std::int64_t>(position) : -1;
}

// Nested opens (playlists, concatenation lists, external references) would reach files and
// addresses named by the content: refused.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char* url, int, AVDictionary**) {
    MediaLog("media", "refused a nested open of {}", url != nullptr ? url : "(null)");
    return AVERROR(EPERM);
}

// Describes a container stream as a media type. The codec id is recorded for every stream, so a
// codec without a matching subtype can still be identified; such a type just lacks MF_MT_SUBTYPE.
// Returns null if the type cannot be created.
Ref<IMFMediaType> TypeOf(const AVStream* stream) {
    const AVCodecParameters* par = stream->codecpar;
    Ref<IMFMediaType> type;
    if (FAILED(MFCreateMediaType(type.Put()))) return nullptr;
    type->SetUINT32(MF_MT_FFMPEG_CODEC_ID, static_cast<std::uint32_t>(par->codec_id));
    const Guid* subtype = SubtypeOfCodec(par->codec_id);
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, static_cast<std::uint32_t>(par->width),
                           static_cast<std::uint32_t>(par->height));
        // The average rate is preferred and r_frame_rate is the fallback. If neither is usable the
        // attribute is left out rather than set to zero.
        AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        if (rate.num > 0 && rate.den > 0) {
            MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, static_cast<std::uint32_t>(rate.num),
                                static_cast<std::uint32_t>(rate.den));
        }
        AVRational aspect = par->sample_aspect_ratio;
        // An unknown aspect ratio has a zero numerator: 0/1 is stored as 1/1, square pixels.
        MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, aspect.num > 0 ? aspect.num : 1,
                            aspect.den > 0 ? aspect.den : 1);
        if (par->extradata_size > 0) {
            type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, par->extradata, static_cast<std::uint32_t>(par->extradata_size));
        }
    } else {
        // Init passes in video and audio streams alone, so whatever is not video is audio.
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<std::uint32_t>(par->ch_layout.nb_channels));
        type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<std::uint32_t>(par->sample_rate));
        type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, static_cast<std::uint32_t>(par->block_align));
        // FFmpeg counts bits and the attribute counts bytes: 192000 bits a second become 24000.
        type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, static_cast<std::uint32_t>(par->bit_rate / 8));
        if (par->bits_per_coded_sample > 0) {
            type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, static_cast<std::uint32_t>(par->bits_per_coded_sample));
        }
        if (par->extradata_size > 0) {
            type->SetBlob(MF_MT_USER_DATA, par->extradata, static_cast<std::uint32_t>(par->extradata_size));
        }
    }
    if (subtype != nullptr) {
        type->SetGUID(MF_MT_SUBTYPE, *subtype);
    }
    return type;
}

HRESULT FfmpegSource::Open(IMFByteStream* stream, IMFMediaSource** out) {
    Ref<FfmpegSource> source(new FfmpegSource());
    HRESULT hr = source->Init(stream);
    if (FAILED(hr)) {
        // A failed Init may already have created streams that refer back to the source. Shutdown
        // breaks that cycle; without it neither side would be freed.
        source->Shutdown();
        return hr;
    }
    return source.CopyTo(out);
}

// Sets up FFmpeg on the byte stream, reads the headers and builds streams and descriptors. It may
// return at any step with part of this done, and Open then calls Shutdown to clean up.
HRESULT FfmpegSource::Init(IMFByteStream* stream) {
    stream_ = stream;
    HRESULT hr = MFCreateEventQueue(events_.Put());
    if (FAILED(hr)) return hr;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    // The zero and the null write callback make the context read-only. The byte stream comes back
    // as the opaque argument of both callbacks.
    io_ = avio_alloc_context(buffer, kIoBufferSize, 0, stream, &ReadPacket, nullptr, &SeekStream);
    format_ = avformat_alloc_context();
    if (io_ == nullptr || format_ == nullptr) return E_OUTOFMEMORY;
    format_->pb = io_;
    // Tells FFmpeg that the I/O context belongs to the caller, so closing the format leaves it for
    // Close to free.
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    format_->io_open = &RefuseNestedOpen;
    // No file name: the container is told by its content, never by a name. Readers that open files
    // of their own (concatenation lists) copy the protocol list rather than io_open: it names none.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    int error = avformat_open_input(&format_, nullptr, nullptr, &options);
    av_dict_free(&options);
    if (error < 0) {
        format_ = nullptr;  // freed by avformat_open_input
        MediaLog("media", "no container recognised: {}", AvErrorText(error));
        return error == AVERROR_EXIT ? MF_E_SHUTDOWN : MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    }
    // Reads ahead to fill in codec details the headers lack. The packets it looks at are buffered
    // by FFmpeg and still come out of av_read_frame.
    error = avformat_find_stream_info(format_, nullptr);
    if (error < 0) {
        MediaLog("media", "no stream information: {}", AvErrorText(error));
        return error == AVERROR_EXIT ? MF_E_SHUTDOWN : MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    }
    // Containers need not start at zero. A start time of 1.4 s, 1,400,000 in FFmpeg's units,
    // becomes 14,000,000 ticks, which MakeSample subtracts and Start adds back.
    if (format_->start_time != AV_NOPTS_VALUE) {
        startOffset_ = av_rescale_q(format_->start_time, kAvTimeBase, kHns);
    }
    // One slot for each container stream, so a packet's stream_index finds its stream directly.
    // Skipped streams keep a null slot.
    streams_.resize(format_->nb_streams);
    std::vector<Ref<IMFStreamDescriptor>> descriptors;
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        AVStream* s = format_->streams[i];
        auto kind = s->codecpar->codec_type;
        // Attached pictures, such as cover art, are marked as video but are not a track to play.
        if ((kind != AVMEDIA_TYPE_VIDEO && kind != AVMEDIA_TYPE_AUDIO) || (s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            continue;
        }
        Ref<IMFMediaType> type = TypeOf(s);
        if (!type) return E_OUTOFMEMORY;
        IMFMediaType* types[] = {type.Get()};
        Ref<IMFStreamDescriptor> sd;
        // The identifier is the container index, which Start uses to find the stream again. It can
        // differ from the position in the descriptor: if container stream 0 is a subtitle track,
        // the video at index 1 has position 0 and identifier 1.
        hr = MFCreateStreamDescriptor(i, 1, types, sd.Put());
        if (FAILED(hr)) return hr;
        if (auto* lang = av_dict_get(s->metadata, "language", nullptr, 0)) sd->SetString(MF_SD_LANGUAGE, lang->value);
        if (auto* title = av_dict_get(s->metadata, "title", nullptr, 0)) sd->SetString(MF_SD_STREAM_NAME, title->value);
        Ref<IMFMediaEventQueue> queue;
        hr = MFCreateEventQueue(queue.Put());
        if (FAILED(hr)) return hr;
        streams_[i] = Ref<FfmpegStream>(new FfmpegStream(this, sd, queue, static_cast<int>(i)));
        descriptors.push_back(sd);
    }
    if (descriptors.empty()) {
        MediaLog("media", "no audio or video stream");
        return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    }
    std::vector<IMFStreamDescriptor*> raw;
    for (auto& d : descriptors) raw.push_back(d.Get());
    hr = MFCreatePresentationDescriptor(static_cast<std::uint32_t>(raw.size()), raw.data(), descriptor_.Put());
    if (FAILED(hr)) return hr;
    // Selected by default: the first video and the first audio stream.
    bool video = false;
    bool audio = false;
    for (std::uint32_t i = 0; i < raw.size(); ++i) {
        Guid major;
        Ref<IMFMediaTypeHandler> handler;
        raw[i]->GetMediaTypeHandler(handler.Put());
        handler->GetMajorType(&major);
        // A reference, so setting it below records that this kind has its default stream.
        bool& chosen = major == MFMediaType_Video ? video : audio;
        if (!chosen) {
            chosen = true;
            // Takes the position in the descriptor, not the container index.
            descriptor_->SelectStream(i);
        }
    }
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
        descriptor_->SetUINT64(MF_PD_DURATION,
                               static_cast<std::uint64_t>(av_rescale_q(format_->duration, kAvTimeBase, kHns)));
    }
    return S_OK;
}

// Applies the caller's stream selection, seeks if asked to, and queues the events that report it.
// An empty position means carry on from where the demuxer stands, while a VT_I8 value is a time in
// 100-ns units.
HRESULT FfmpegSource::Start(IMFPresentationDescriptor* descriptor, const Guid* timeFormat, const PropVariant* position) {
    if (descriptor == nullptr) return E_INVALIDARG;
    if (timeFormat != nullptr && *timeFormat != GUID_NULL) return MF_E_UNSUPPORTED_TIME_FORMAT;
    if (position != nullptr && position->vt() != VT_EMPTY && position->vt() != VT_I8) {
        return MF_E_UNSUPPORTED_TIME_FORMAT;
    }
    std::lock_guard lock(mutex_);
    if (shutdown_) return MF_E_SHUTDOWN;
    bool seek = position != nullptr && position->vt() == VT_I8;
    std::int64_t target = seek ? position->Int64() : 0;
    // A first start at 0 needs no seek, since the demuxer is already there. The same position
    // given again later does seek, back to the beginning.
    if (seek && (started_ || target != 0)) {
        // The caller's time line begins at 0 and the container's at its start time. With an offset
        // of 14,000,000, a target of 50,000,000 becomes 64,000,000 ticks, or 6,400,000
        // microseconds.
        std::int64_t ts = av_rescale_q(target + startOffset_, kHns, kAvTimeBase);
        // Stream -1 means the time is in AV_TIME_BASE units. The backward flag asks for a point at
        // or before the target, so the first samples may be earlier than the position requested.
        int error = av_seek_frame(format_, -1, ts, AVSEEK_FLAG_BACKWARD);
        if (error < 0) {
            MediaLog("media", "seek failed: {}", AvErrorText(error));
            if (error == AVERROR_EXIT) return MF_E_SHUTDOWN;
        }
        endOfFile_ = false;
        for (auto& s : streams_) {
            if (s) {
                // Queued packets were read at the old position and must not be played after the
                // seek.
                s->packets.clear();
                s->ended = false;
            }
        }
    } else {
        // From here on the flag selects between the started and the seeked events.
        seek = false;
    }
    std::uint32_t count = 0;
    descriptor->GetStreamDescriptorCount(&count);
    PropVariant at = PropVariant::FromInt64(target);
    for (std::uint32_t i = 0; i < count; ++i) {
        bool selected = false;
        Ref<IMFStreamDescriptor> sd;
        if (FAILED(descriptor->GetStreamDescriptorByIndex(i, &selected, sd.Put()))) continue;
        std::uint32_t id = 0;
        sd->GetStreamIdentifier(&id);
        if (id >= streams_.size() || !streams_[id]) return E_INVALIDARG;
        auto& stream = streams_[id];
        bool wasActive = stream->active;
        stream->active = selected;
        if (!selected) continue;
        // A stream that stayed selected since the last Start is reported as updated. One that is
        // selected for the first time, or again after a break, is reported as new. Either event
        // carries the stream object.
        events_->QueueEventParamUnk(stream->everActive && wasActive ? MEUpdatedStream : MENewStream, GUID_NULL, S_OK,
                                    static_cast<IMFMediaStream*>(stream.Get()));
        stream->everActive = true;
        stream->Events()->QueueEventParamVar(seek ? MEStreamSeeked : MEStreamStarted, GUID_NULL, S_OK, &at);
    }
    started_ = true;
    // Queued after the stream events, so a listener has been given its streams before the source
    // reports that it has started.
    return events_->QueueEventParamVar(seek ? MESourceSeeked : MESourceStarted, GUID_NULL, S_OK, &at);
}

HRESULT FfmpegSource::Announce(MediaEventType sourceEvent, MediaEventType streamEvent) {
    std::lock_guard lock(mutex_);
    if (shutdown_) return MF_E_SHUTDOWN;
    for (auto& s : streams_) {
        if (s && s->active) s->Events()->QueueEventParamVar(streamEvent, GUID_NULL, S_OK, nullptr);
    }
    return events_->QueueEventParamVar(sourceEvent, GUID_NULL, S_OK, nullptr);
}

// Copies a packet into a new sample, so the sample does not depend on the packet's memory. Called
// with the source's lock held.
HRESULT FfmpegSource::MakeSample(FfmpegStream* stream, const AVPacket* packet, IMFSample** out) {
    Ref<IMFSample> sample;
    HRESULT hr = MFCreateSample(sample.Put());
    if (FAILED(hr)) return hr;
    Ref<IMFMediaBuffer> buffer;
    hr = MFCreateMemoryBuffer(static_cast<std::uint32_t>(packet->size), buffer.Put());
    if (FAILED(hr)) return hr;
    std::uint8_t* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    std::memcpy(data, packet->data, static_cast<std::size_t>(packet->size));
    buffer->Unlock();
    buffer->SetCurrentLength(static_cast<std::uint32_t>(packet->size));
    sample->AddBuffer(buffer.Get());
    AVRational base = format_->streams[stream->Index()]->time_base;
    // Packets without a presentation time fall back to the decoding time; with neither, the sample
    // carries no time at all.
    std::int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    // With a time base of 1/90000, a pts of 216000 is 2.4 s or 24,000,000 ticks; less a start
    // offset of 14,000,000 that gives 10,000,000, one second into playback.
    if (pts != AV_NOPTS_VALUE) sample->SetSampleTime(av_rescale_q(pts, base, kHns) - startOffset_);
    if (packet->duration > 0) sample->SetSampleDuration(av_rescale_q(packet->duration, base, kHns));
    // Marks key frames, where decoding can begin.
    if (packet->flags & AV_PKT_FLAG_KEY) sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
    return sample.CopyTo(out);
}

// Serves one request of a stream. The sample is not returned but queued as MEMediaSample on the
// stream's own queue, so S_OK may also mean that the end of the stream was announced.
HRESULT FfmpegSource::Request(FfmpegStream* stream, IUnknown* token) {
    std::lock_guard lock(mutex_);
    if (shutdown_) return MF_E_SHUTDOWN;
    if (!stream->active) return MF_E_INVALIDREQUEST;
    // After its end a stream answers requests until the next Start with a failure, never with silence.
    if (stream->ended) return MF_E_END_OF_STREAM;
    // Reads until this stream has a packet or the file ends. If audio asks and three video packets
    // come first, those three wait in the video stream's queue.
    while (stream->packets.empty() && !endOfFile_) {
        PacketPtr packet(av_packet_alloc());
        int error = av_read_frame(format_, packet.get());
        if (error == AVERROR_EXIT || shutdown_) return MF_E_SHUTDOWN;
        if (error < 0) {
            if (error != AVERROR_EOF) MediaLog("media", "read failed, ending: {}", AvErrorText(error));
            // A read error ends playback as the end of the file would: packets already queued are
            // still handed out, and then each stream ends.
            endOfFile_ = true;
            break;
        }
        auto index = static_cast<std::size_t>(packet->stream_index);
        // The bounds check matters because FFmpeg can add streams while it reads, and those have
        // no slot here.
        if (index < streams_.size() && streams_[index] && streams_[index]->active) {
            streams_[index]->packets.push_back(std::move(packet));
        }
    }
    if (!stream->packets.empty()) {
        PacketPtr packet = std::move(stream->packets.front());
        stream->packets.pop_front();
        Ref<IMFSample> sample;
        HRESULT hr = MakeSample(stream, packet.get(), sample.Put());
        if (FAILED(hr)) return hr;
        // The token comes back on the sample, so the requester can match the two.
        if (token != nullptr) sample->SetUnknown(MFSampleExtension_Token, token);
        return stream->Events()->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, sample.Get());
    }
    {
        // Reached when the file has ended and this stream's queue is empty, so each stream learns
        // of its end at its own request.
        stream->ended = true;
        stream->Events()->QueueEventParamVar(MEEndOfStream, GUID_NULL, S_OK, nullptr);
        bool all = true;
        for (auto& s : streams_) {
            if (s && s->active && !s->ended) all = false;
        }
        // The presentation is over when the last active stream has ended; deselected streams do
        // not count.
        if (all) events_->QueueEventParamVar(MEEndOfPresentation, GUID_NULL, S_OK, nullptr);
    }
    return S_OK;
}

HRESULT FfmpegSource::Shutdown() {
    // Closing the byte stream first ends a read that is waiting inside the demuxer.
    if (stream_) stream_->Close();
    std::vector<Ref<FfmpegStream>> streams;
    {
        std::lock_guard lock(mutex_);
        // Makes a second call harmless.
        if (shutdown_) return S_OK;
        shutdown_ = true;
        // Taken out under the lock and dealt with after it, so no stream's mutex or queue is
        // touched while the source's lock is held.
        streams.swap(streams_);
    }
    for (auto& s : streams) {
        if (s) {
            // Breaks the reference cycle; later calls on the stream find no source and return
            // MF_E_SHUTDOWN.
            s->Detach();
            // Also ends a GetEvent that is waiting on this stream.
            s->Events()->Shutdown();
        }
    }
    if (events_) events_->Shutdown();
    Close();
    return S_OK;
}

// Frees the FFmpeg state. Both pointers are null afterwards, so Shutdown and then the destructor
// can each call it.
void FfmpegSource::Close() {
    std::lock_guard lock(mutex_);
    if (format_ != nullptr) {
        // Must come before io_ is freed, because the format context still points to it.
        avformat_close_input(&format_);
    }
    if (io_ != nullptr) {
        // Freed through the context, since FFmpeg may have replaced the buffer that Init
        // allocated.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

}  // namespace

// Checks the pointers and clears the result first, so a failed open leaves the caller with null.
HRESULT CreateFfmpegSource(IMFByteStream* stream, const std::string& /*url*/, IMFMediaSource** out) {
    if (stream == nullptr || out == nullptr) return E_POINTER;
    *out = nullptr;
    return FfmpegSource::Open(stream, out);
}

}  // namespace Rivulo::Platform::Media::Playback
