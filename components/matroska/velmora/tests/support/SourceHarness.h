/*
 * Opens a source from bytes, starts it, pulls its samples and reads reference packet lists to
 * compare them with. OpenBytes wraps the data in a memory stream, and OpenStream hands that to a
 * freshly activated handler and blocks on Completion until the source exists. StartAndWait then
 * reads the source queue up to the event that closes the Start and collects the announced streams,
 * which Pull drains one request at a time. The helpers block on the event queues in the calling
 * thread, so nothing else should read the same queue meanwhile. Describe and ReadFrameMd5 both
 * yield a time in 100-ns units, a size and an MD5, so their results can be matched.
 */
#pragma once

// Drives a Velmora source the way a pipeline does: creation through the handler, Start, one request
// per sample, events read from the queues. Shared by the source tests, the threaded tests and the fuzz target.

#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "components/matroska/velmora/ByteStreamHandler.h"
#include "platform/media/Buffers.h"
#include "platform/media/MediaGuids.h"

namespace Velmora::Testing {

// A file that can't be opened gives an empty vector, not an error.
inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string Md5(const std::uint8_t* data, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        // Each byte becomes two lowercase digits, high half first: 0xa7 gives "a7".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Waits for one asynchronous completion.
class Completion final : public IMFAsyncCallback {
public:
    HRESULT GetParameters(std::uint32_t*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Invoke(IMFAsyncResult* result) override {
        std::lock_guard guard(mutex_);
        // Stored under the mutex before the notification, so a Wait that begins after Invoke finds
        // the result at once and doesn't sleep.
        result_ = result;
        done_.notify_all();
        return S_OK;
    }
    Ref<IMFAsyncResult> Wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return static_cast<bool>(result_); });
        return std::move(result_);  // the result holds this callback: no cycle left behind
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    Ref<IMFAsyncResult> result_;
};

// Both codes start as failures, so when Begin fails, End still reads E_FAIL and Source stays
// empty.
struct Opened {
    HRESULT Begin = E_FAIL;  // BeginCreateObject
    HRESULT End = E_FAIL;    // EndCreateObject
    Ref<IMFMediaSource> Source;
};

inline Ref<IMFByteStreamHandler> MakeHandler(IPropertySet* configuration) {
    Ref<IUnknown> instance;
    Ref<IActivationFactory> factory(new HandlerFactory());
    factory->ActivateInstance(instance.Put());
    auto handler = QueryInterface<IMFByteStreamHandler>(instance);
    // The configuration is applied before the handler is handed out, and a null one is passed on
    // as it is.
    QueryInterface<IMediaExtension>(instance)->SetProperties(configuration);
    return handler;
}

inline Opened OpenStream(IMFByteStream* stream, IPropertySet* configuration = nullptr) {
    Opened opened;
    auto handler = MakeHandler(configuration);
    Ref<Completion> done(new Completion());
    opened.Begin = handler->BeginCreateObject(stream, "f.mkv", MF_RESOLUTION_MEDIASOURCE, nullptr, nullptr, done.Get(),
                                              nullptr);
    // A refused Begin returns here, because waiting for a completion that was never scheduled
    // would block for good.
    if (FAILED(opened.Begin)) {
        return opened;
    }
    Ref<IMFAsyncResult> result = done->Wait();
    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    Ref<IUnknown> object;
    opened.End = handler->EndCreateObject(result.Get(), &type, object.Put());
    opened.Source = QueryInterface<IMFMediaSource>(object);
    return opened;
}

inline Opened OpenBytes(std::vector<std::uint8_t> bytes, IPropertySet* configuration = nullptr) {
    auto stream = MemoryByteStream::Create(std::move(bytes));
    return OpenStream(stream.Get(), configuration);
}

inline MediaEventType TypeOf(IMFMediaEvent* event) {
    MediaEventType type = MEUnknown;
    event->GetType(&type);
    return type;
}

inline HRESULT StatusOf(IMFMediaEvent* event) {
    HRESULT status = S_OK;
    event->GetStatus(&status);
    return status;
}

// Blocks until an event arrives. An empty result means GetEvent failed, as it does after shutdown,
// and callers stop reading on it.
inline Ref<IMFMediaEvent> NextEvent(IMFMediaEventGenerator* generator) {
    Ref<IMFMediaEvent> event;
    generator->GetEvent(0, event.Put());
    return event;
}

struct PulledSample {
    std::int64_t Time = 0;
    std::int64_t Duration = 0;
    bool Key = false;
    bool Discontinuity = false;
    std::uint32_t Buffers = 0;
    std::vector<std::uint8_t> Bytes;  // the last buffer (the frame)
    std::string Md5;
};

// Passing false for hash skips the digest and leaves Md5 empty; the bytes are copied either way.
inline PulledSample Describe(IMFSample* sample, bool hash = true) {
    PulledSample s;
    sample->GetSampleTime(&s.Time);
    sample->GetSampleDuration(&s.Duration);
    std::uint32_t flag = 0;
    // A missing attribute counts as false, the same as one that is present but zero.
    s.Key = SUCCEEDED(sample->GetUINT32(MFSampleExtension_CleanPoint, &flag)) && flag != 0;
    flag = 0;
    s.Discontinuity = SUCCEEDED(sample->GetUINT32(MFSampleExtension_Discontinuity, &flag)) && flag != 0;
    sample->GetBufferCount(&s.Buffers);
    if (s.Buffers > 0) {
        Ref<IMFMediaBuffer> buffer;
        // Only the last buffer is copied: with three buffers that is index 2, and the earlier two
        // show up just in the count.
        sample->GetBufferByIndex(s.Buffers - 1, buffer.Put());
        std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        buffer->Lock(&data, nullptr, &length);
        // Copied before Unlock, since the pointer is valid only while the buffer is locked.
        s.Bytes.assign(data, data + length);
        buffer->Unlock();
    }
    if (hash) {
        s.Md5 = Md5(s.Bytes.data(), s.Bytes.size());
    }
    return s;
}

// The streams a Start announced, by stream identifier (TrackNumber), and the source's closing event.
struct Started {
    std::map<std::uint32_t, Ref<IMFMediaStream>> Streams;
    std::vector<MediaEventType> Events;  // source events up to MESourceStarted/MESourceSeeked
    HRESULT Status = E_FAIL;
};

inline Started StartAndWait(IMFMediaSource* source, IMFPresentationDescriptor* pd, std::optional<std::int64_t> position) {
    Started started;
    // No position becomes an empty variant, which asks to start from the current position; a
    // position of 0 is a real seek to the beginning.
    PropVariant where = position ? PropVariant::FromInt64(*position) : PropVariant();
    started.Status = source->Start(pd, nullptr, &where);
    if (FAILED(started.Status)) {
        return started;
    }
    for (;;) {
        Ref<IMFMediaEvent> event = NextEvent(source);
        if (!event) {
            started.Status = E_FAIL;
            return started;
        }
        MediaEventType type = TypeOf(event.Get());
        started.Events.push_back(type);
        // A stream the source has already announced comes back as MEUpdatedStream on a later
        // Start, so both types fill the map.
        if (type == MENewStream || type == MEUpdatedStream) {
            PropVariant value;
            event->GetValue(&value);
            auto stream = QueryInterface<IMFMediaStream>(value.Unknown());
            Ref<IMFStreamDescriptor> sd;
            stream->GetStreamDescriptor(sd.Put());
            std::uint32_t id = 0;
            sd->GetStreamIdentifier(&id);
            started.Streams[id] = stream;
        } else if (type == MESourceStarted || type == MESourceSeeked || type == MEError) {
            // The closing event's status replaces the one Start returned, so an operation that was
            // accepted but failed later is reported as failed.
            started.Status = StatusOf(event.Get());
            return started;
        }
    }
}

struct Pulled {
    std::vector<MediaEventType> Events;  // stream events other than samples
    std::vector<PulledSample> Samples;
    bool Ended = false;
};

// Requests up to limit samples (all of them by default), one request at a time, until MEEndOfStream.
inline Pulled Pull(IMFMediaStream* stream, std::size_t limit = SIZE_MAX) {
    Pulled pulled;
    // True from an accepted request until its sample arrives. Other events leave it set, so they
    // never cause a second request.
    bool outstanding = false;
    // Reaching the limit leaves no request pending, so a later Pull on the same stream carries on
    // from there. A limit of 0 requests nothing.
    while (pulled.Samples.size() < limit) {
        if (!outstanding) {
            HRESULT hr = stream->RequestSample(nullptr);
            if (hr == MF_E_END_OF_STREAM) {
                // Ended already: what is left in the queue tells how.
                Ref<IMFMediaEvent> event;
                // Reads without waiting, because no further event is certain to come; the loop
                // ends when the queue is empty. Leftover samples are dropped.
                while (SUCCEEDED(stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()))) {
                    MediaEventType type = TypeOf(event.Get());
                    if (type != MEMediaSample) {
                        pulled.Events.push_back(type);
                    }
                    pulled.Ended = pulled.Ended || type == MEEndOfStream;
                }
                break;
            }
            // Any other refusal returns what was gathered so far, with Ended still false.
            if (FAILED(hr)) {
                break;
            }
            outstanding = true;
        }
        Ref<IMFMediaEvent> event = NextEvent(stream);
        if (!event) {
            break;
        }
        MediaEventType type = TypeOf(event.Get());
        if (type == MEMediaSample) {
            outstanding = false;
            PropVariant value;
            event->GetValue(&value);
            pulled.Samples.push_back(Describe(QueryInterface<IMFSample>(value.Unknown()).Get()));
        } else {
            pulled.Events.push_back(type);
            if (type == MEEndOfStream) {
                pulled.Ended = true;
                break;
            }
        }
    }
    return pulled;
}

// One line of an ffmpeg framemd5 file.
struct PacketLine {
    int Stream = 0;
    std::int64_t Pts = 0;
    std::int64_t Time = 0;  // pts in 100-ns units
    std::int64_t Size = 0;
    std::string Md5;
};

inline std::vector<PacketLine> ReadFrameMd5(const std::string& path) {
    std::vector<PacketLine> lines;
    std::ifstream in(path);
    std::string line;
    std::map<int, std::int64_t> timeBase;  // denominators of "#tb N: 1/D"
    while (std::getline(in, line)) {
        int stream = 0;
        long long denominator = 0;
        // Matches time base headers such as "#tb 0: 1/1000". The line then falls to the check
        // below, which skips it along with the other # lines.
        if (std::sscanf(line.c_str(), "#tb %d: 1/%lld", &stream, &denominator) == 2) {
            timeBase[stream] = denominator;
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Commas become spaces so that the stream extraction below can split the fields.
        for (char& c : line) {
            if (c == ',') {
                c = ' ';
            }
        }
        std::istringstream fields(line);
        PacketLine p;
        std::int64_t dts = 0;
        std::int64_t duration = 0;
        fields >> p.Stream >> dts >> p.Pts >> duration >> p.Size >> p.Md5;
        // A stream without a time base line is taken to count in milliseconds.
        std::int64_t d = timeBase.count(p.Stream) ? timeBase[p.Stream] : 1000;
        // Multiplying first keeps the precision: pts 1024 at 1/48000 gives 10240000000 / 48000 =
        // 213333, with the fraction cut off.
        p.Time = p.Pts * 10000000 / d;
        lines.push_back(p);
    }
    return lines;
}

}  // namespace Velmora::Testing
