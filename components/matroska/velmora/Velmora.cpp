// The media source: entry points, operations, opening, reading and seeking.

#include "components/matroska/velmora/Velmora.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "components/matroska/reader/Ids.h"
#include "platform/media/Buffers.h"
#include "platform/media/MediaGuids.h"
#include "platform/media/MediaLog.h"

namespace Velmora {

namespace Id = MatroskaReader::Id;
using MatroskaReader::CBlock;
using MatroskaReader::CElement;
using MatroskaReader::RecordList;

namespace {

// The byte stream as the reader sees it: remembers the first failed read, so the reading can tell a
// broken or closed stream from the end of the data.
class RecordingByteStream final : public IMFByteStream {
public:
    explicit RecordingByteStream(IMFByteStream* inner) : inner_(inner) {}
    HRESULT GetCapabilities(std::uint32_t* c) override { return inner_->GetCapabilities(c); }
    HRESULT GetLength(std::uint64_t* l) override { return Note(inner_->GetLength(l)); }
    HRESULT GetCurrentPosition(std::uint64_t* p) override { return inner_->GetCurrentPosition(p); }
    HRESULT SetCurrentPosition(std::uint64_t p) override { return inner_->SetCurrentPosition(p); }
    HRESULT IsEndOfStream(bool* e) override { return inner_->IsEndOfStream(e); }
    HRESULT Read(std::uint8_t* b, std::uint32_t c, std::uint32_t* r) override { return Note(inner_->Read(b, c, r)); }
    HRESULT Seek(MFBYTESTREAM_SEEK_ORIGIN o, std::int64_t off, std::uint32_t f, std::uint64_t* cur) override {
        return Note(inner_->Seek(o, off, f, cur));
    }
    HRESULT Close() override { return inner_->Close(); }
    HRESULT Failure() const { return failure_.load(); }

private:
    HRESULT Note(HRESULT hr) {
        if (FAILED(hr)) {
            HRESULT expected = S_OK;
            failure_.compare_exchange_strong(expected, hr);
        }
        return hr;
    }
    Ref<IMFByteStream> inner_;
    std::atomic<HRESULT> failure_{S_OK};
};

bool IsBlock(const CElement& e) { return e.ID.Value == Id::SimpleBlock || e.ID.Value == Id::BlockGroup; }

std::int64_t Ticks(std::int64_t ticks, std::uint64_t scale) {
    std::int64_t product = 0;
    if (scale > static_cast<std::uint64_t>(INT64_MAX) ||
        __builtin_mul_overflow(ticks, static_cast<std::int64_t>(scale), &product)) {
        return ticks < 0 ? INT64_MIN / 2 : INT64_MAX / 2;  // a hostile value: far away, never a wrap
    }
    return product / 100;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Construction

Velmora::Velmora(IPropertySet* configuration)
    : OpQueue(mainLock_), configuration_(configuration), link_(std::make_shared<SourceLink>()) {
    link_->Source = this;
}

Velmora::~Velmora() {
    {
        std::lock_guard guard(link_->Mutex);
        link_->Source = nullptr;
    }
    if (events_) {
        events_->Shutdown();
    }
    blockCursor_.reset();
    clusterCursor_.reset();
    segmentCursor_.reset();
    root_.reset();
    file_.reset();
}

HRESULT Velmora::CreateInstance(IPropertySet* configuration, Velmora** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    Ref<Velmora> source(new (std::nothrow) Velmora(configuration));
    if (!source) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = MFCreateEventQueue(source->events_.Put());
    if (FAILED(hr)) {
        return hr;
    }
    *out = source.Detach();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// Entry points

HRESULT Velmora::GetEvent(std::uint32_t flags, IMFMediaEvent** event) {
    Ref<IMFMediaEventQueue> queue;
    {
        std::lock_guard guard(mainLock_);
        if (state_ == SourceState::Shutdown) {
            return MF_E_SHUTDOWN;
        }
        queue = events_;
    }
    return queue->GetEvent(flags, event);
}

HRESULT Velmora::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
    std::lock_guard guard(mainLock_);
    if (state_ == SourceState::Shutdown) {
        return MF_E_SHUTDOWN;
    }
    return events_->BeginGetEvent(callback, state);
}

HRESULT Velmora::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
    std::lock_guard guard(mainLock_);
    if (state_ == SourceState::Shutdown) {
        return MF_E_SHUTDOWN;
    }
    return events_->EndGetEvent(result, event);
}

HRESULT Velmora::QueueEvent(MediaEventType type, const Guid& extendedType, HRESULT status, const PropVariant* value) {
    std::lock_guard guard(mainLock_);
    if (state_ == SourceState::Shutdown) {
        return MF_E_SHUTDOWN;
    }
    return events_->QueueEventParamVar(type, extendedType, status, value);
}

HRESULT Velmora::GetCharacteristics(std::uint32_t* characteristics) {
    if (characteristics == nullptr) {
        return E_POINTER;
    }
    std::lock_guard guard(mainLock_);
    if (state_ == SourceState::Shutdown) {
        return MF_E_SHUTDOWN;
    }
    *characteristics = MFMEDIASOURCE_CAN_SEEK | MFMEDIASOURCE_CAN_PAUSE;
    return S_OK;
}

HRESULT Velmora::CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) {
    if (descriptor == nullptr) {
        return E_POINTER;
    }
    std::lock_guard guard(mainLock_);
    if (state_ == SourceState::Shutdown) {
        return MF_E_SHUTDOWN;
    }
    if (state_ == SourceState::Invalid || state_ == SourceState::Opening || !descriptor_) {
        return MF_E_NOT_INITIALIZED;
    }
    return descriptor_->Clone(descriptor);
}

HRESULT Velmora::Start(IMFPresentationDescriptor* descriptor, const Guid* timeFormat, const PropVariant* position) {
    if (descriptor == nullptr || position == nullptr) {
        return E_INVALIDARG;
    }
    if (timeFormat != nullptr && *timeFormat != GUID_NULL) {
        return MF_E_UNSUPPORTED_TIME_FORMAT;
    }
    if (position->vt() != VT_EMPTY && position->vt() != VT_I8) {
        return MF_E_UNSUPPORTED_TIME_FORMAT;
    }
    std::lock_guard guard(mainLock_);
    bool seek = position->vt() == VT_I8 && state_ != SourceState::Stopped;
    if (state_ == SourceState::Shutdown) {
        return MF_E_SHUTDOWN;
    }
    if (state_ == SourceState::Invalid || state_ == SourceState::Opening) {
        return MF_E_NOT_INITIALIZED;
    }
    HRESULT hr = ValidatePresentationDescriptor(descriptor);
    if (FAILED(hr)) {
        return hr;
    }
    Ref<SourceOp> op;
    hr = SourceOp::CreateStartOp(descriptor, seek, op.Put());
    if (FAILED(hr)) {
        return hr;
    }
    op->Data = *position;
    return QueueOperation(op.Get());
}

HRESULT Velmora::Stop() {
    std::lock_guard guard(mainLock_);
    if (state_ == SourceState::Shutdown) {
        return MF_E_SHUTDOWN;
    }
    if (state_ == SourceState::Invalid || state_ == SourceState::Opening) {
        return MF_E_NOT_INITIALIZED;
    }
    return QueueAsyncOperation(OperationType::Stop);
}

HRESULT Velmora::Pause() {
    std::lock_guard guard(mainLock_);
    if (state_ == SourceState::Shutdown) {
        return MF_E_SHUTDOWN;
    }
    if (state_ == SourceState::Invalid || state_ == SourceState::Opening) {
        return MF_E_NOT_INITIALIZED;
    }
    return QueueAsyncOperation(OperationType::Pause);
}

HRESULT Velmora::Shutdown() {
    Ref<IMFByteStream> stream;
    std::vector<Ref<MatroskaStream>> streams;
    {
        std::lock_guard guard(mainLock_);
        if (state_ == SourceState::Shutdown) {
            return MF_E_SHUTDOWN;
        }
        state_ = SourceState::Shutdown;
        stream = byteStream_;
        for (auto& s : streams_) {
            s->Shutdown();
        }
        streams.swap(streams_);
        if (events_) {
            events_->Shutdown();
        }
        descriptor_ = nullptr;
        subtitleEffect_ = nullptr;
    }
    // Closing first ends a read that waits for bytes still downloading (with MF_E_SHUTDOWN); then the
    // operation in progress, if any, finishes and the file model can go.
    if (stream) {
        stream->Close();
    }
    std::lock_guard op(opLock_);
    std::lock_guard guard(mainLock_);
    blockCursor_.reset();
    clusterCursor_.reset();
    segmentCursor_.reset();
    root_.reset();
    file_.reset();
    reader_ = nullptr;
    recorder_ = nullptr;
    byteStream_ = nullptr;
    pendingRequest_ = nullptr;
    return S_OK;
}

HRESULT Velmora::GetService(const Guid& service, IUnknown** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (service != MF_RATE_CONTROL_SERVICE) {
        return MF_E_UNSUPPORTED_SERVICE;
    }
    return QueryInterface<IUnknown>(static_cast<IMFRateControl*>(this), object);
}

HRESULT Velmora::SetRate(bool thin, float rate) {
    if (thin) {
        return MF_E_THINNING_UNSUPPORTED;
    }
    if (rate > -0.00001f && rate < 0.00001f) {
        rate = 0.0f;
    } else if (rate > 0.9999f && rate < 1.0001f) {
        rate = 1.0f;
    } else {
        return MF_E_UNSUPPORTED_RATE;
    }
    std::lock_guard guard(mainLock_);
    if (rate == rate_) {
        return S_OK;
    }
    Ref<SourceOp> op;
    HRESULT hr = SourceOp::CreateSetRateOp(rate, op.Put());
    if (FAILED(hr)) {
        return hr;
    }
    return QueueOperation(op.Get());
}

HRESULT Velmora::GetRate(bool* thin, float* rate) {
    if (thin == nullptr || rate == nullptr) {
        return E_INVALIDARG;
    }
    std::lock_guard guard(mainLock_);
    *thin = false;
    *rate = rate_;
    return S_OK;
}

bool Velmora::IsShutDown() {
    std::lock_guard guard(mainLock_);
    return state_ == SourceState::Shutdown;
}

HRESULT Velmora::QueueAsyncOperation(OperationType type) {
    std::lock_guard guard(mainLock_);
    if (type == OperationType::RequestData) {
        // One request for data waiting in the queue serves every stream that asks meanwhile.
        if (requestQueued_) {
            return S_OK;
        }
        requestQueued_ = true;
    }
    Ref<SourceOp> op(new (std::nothrow) SourceOp(type));
    if (!op) {
        return E_OUTOFMEMORY;
    }
    return QueueOperation(op.Get());
}

void Velmora::QueueSourceError(HRESULT status) {
    std::lock_guard guard(mainLock_);
    if (state_ != SourceState::Shutdown && events_) {
        events_->QueueEventParamVar(MEError, GUID_NULL, status, nullptr);
    }
}

// ---------------------------------------------------------------------------------------------------
// Operations

HRESULT Velmora::ValidateOperation(SourceOp* op) {
    // Runs under the main lock: accepting the operation makes it current at once, so a second work
    // item never dispatches another operation while this one has not yet started.
    if (currentOperation_) {
        return MF_E_NOTACCEPTING;
    }
    currentOperation_ = op;
    return S_OK;
}

bool Velmora::BecomeCurrent(SourceOp* op, bool evenIfBusy) {
    std::lock_guard guard(mainLock_);
    if (currentOperation_ && currentOperation_.Get() != op && !evenIfBusy) {
        return false;
    }
    currentOperation_ = op;
    return true;
}

void Velmora::EndCurrent(SourceOp* op) {
    std::lock_guard guard(mainLock_);
    if (currentOperation_.Get() == op) {
        currentOperation_ = nullptr;
        ProcessQueue();
    }
}

HRESULT Velmora::DispatchOperation(SourceOp* op) {
    Ref<Velmora> self(this);
    Ref<SourceOp> keep(op);
    if (IsShutDown()) {
        EndCurrent(op);
        return S_OK;
    }
    std::lock_guard opGuard(opLock_);
    if (IsShutDown()) {
        EndCurrent(op);
        return S_OK;
    }
    HRESULT hr;
    switch (op->Type) {
        case OperationType::Open: hr = DoOpen(op); break;
        case OperationType::Start: hr = DoStart(op); break;
        case OperationType::Pause: hr = DoPause(op); break;
        case OperationType::Stop: hr = DoStop(op); break;
        case OperationType::SetRate: hr = DoSetRate(op); break;
        case OperationType::RequestData: hr = OnRequestData(op); break;
        case OperationType::EndOfStream: hr = OnEndOfStream(op); break;
        default: hr = E_UNEXPECTED; break;
    }
    if (FAILED(hr)) {
        QueueSourceError(hr);
    }
    EndCurrent(op);
    return hr;
}

HRESULT Velmora::DoStart(SourceOp* op) {
    if (!BecomeCurrent(op)) {
        return E_FAIL;
    }
    if (configuration_) {
        Ref<IMFTransform> effect;
        Ref<IUnknown> found;
        if (SUCCEEDED(configuration_->Lookup("captivo", found.Put())) && found) {
            effect = QueryInterface<IMFTransform>(found);
            std::lock_guard guard(mainLock_);
            subtitleEffect_ = effect;
        }
    }
    if (!op->Descriptor) {
        return MF_E_INVALIDREQUEST;
    }
    HRESULT hr;
    {
        std::lock_guard guard(mainLock_);
        hr = StartStreams(op->Descriptor.Get(), op->Data, op->Seek);
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (op->Data.vt() == VT_I8) {
        SeekToTime(op->Data.Int64());
    }
    std::lock_guard guard(mainLock_);
    if (state_ == SourceState::Shutdown) {
        return S_OK;
    }
    state_ = SourceState::Started;
    hr = events_->QueueEventParamVar(op->Seek ? MESourceSeeked : MESourceStarted, GUID_NULL, S_OK, &op->Data);
    if (FAILED(hr)) {
        events_->QueueEventParamVar(MESourceStarted, GUID_NULL, hr, nullptr);
    }
    return hr;
}

HRESULT Velmora::StartStreams(IMFPresentationDescriptor* descriptor, const PropVariant& position, bool seek) {
    pendingEndOfStreamCount_ = 0;
    std::uint32_t count = 0;
    HRESULT hr = descriptor->GetStreamDescriptorCount(&count);
    if (FAILED(hr)) {
        return hr;
    }
    count = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(streams_.size()));
    for (std::uint32_t i = 0; i < count; ++i) {
        bool selected = false;
        Ref<IMFStreamDescriptor> sd;
        hr = descriptor->GetStreamDescriptorByIndex(i, &selected, sd.Put());
        if (FAILED(hr)) {
            return hr;
        }
        std::uint32_t id = 0;
        hr = sd->GetStreamIdentifier(&id);
        if (FAILED(hr)) {
            return hr;
        }
        MatroskaStream* stream = StreamForTrack(id);
        if (stream == nullptr) {
            return E_INVALIDARG;
        }
        bool wasActive = stream->IsActive();
        stream->Activate(selected);
        if (selected) {
            ++pendingEndOfStreamCount_;
            hr = events_->QueueEventParamUnk(wasActive ? MEUpdatedStream : MENewStream, GUID_NULL, S_OK,
                                             static_cast<IMFMediaStream*>(stream));
            if (SUCCEEDED(hr)) {
                // A new position makes everything queued stale: it goes before the stream's own event.
                if (position.vt() == VT_I8) {
                    stream->Flush();
                }
                hr = stream->Start(position, seek);
            }
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

HRESULT Velmora::DoPause(SourceOp* op) {
    if (!BecomeCurrent(op)) {
        return E_FAIL;
    }
    std::lock_guard guard(mainLock_);
    HRESULT hr = S_OK;
    if (state_ == SourceState::Started) {
        for (auto& s : streams_) {
            if (s->IsActive()) {
                hr = s->Pause();
                if (FAILED(hr)) {
                    break;
                }
            }
        }
        state_ = SourceState::Paused;
    } else {
        hr = MF_E_INVALID_STATE_TRANSITION;  // the state stays as it was
    }
    if (state_ != SourceState::Shutdown) {
        events_->QueueEventParamVar(MESourcePaused, GUID_NULL, hr, nullptr);
    }
    return hr;
}

HRESULT Velmora::DoStop(SourceOp* op) {
    if (!BecomeCurrent(op)) {
        return E_FAIL;
    }
    HRESULT hr = S_OK;
    {
        std::lock_guard guard(mainLock_);
        for (auto& s : streams_) {
            if (s->IsActive()) {
                hr = s->Stop();
                if (FAILED(hr)) {
                    break;
                }
            }
        }
    }
    if (SUCCEEDED(hr)) {
        Rewind();
    }
    std::lock_guard guard(mainLock_);
    pendingRequest_ = nullptr;
    if (state_ != SourceState::Shutdown) {
        state_ = SourceState::Stopped;
        events_->QueueEventParamVar(MESourceStopped, GUID_NULL, hr, nullptr);
    }
    return hr;
}

HRESULT Velmora::DoSetRate(SourceOp* op) {
    if (!BecomeCurrent(op)) {
        return E_FAIL;
    }
    std::lock_guard guard(mainLock_);
    HRESULT hr = S_OK;
    for (auto& s : streams_) {
        if (s->IsActive()) {
            HRESULT one = s->SetRate(op->Rate);
            if (FAILED(one) && SUCCEEDED(hr)) {
                hr = one;
            }
        }
    }
    if (SUCCEEDED(hr)) {
        rate_ = op->Rate;
    }
    if (state_ != SourceState::Shutdown) {
        events_->QueueEventParamVar(MESourceRateChanged, GUID_NULL, hr, nullptr);
    }
    return hr;
}

HRESULT Velmora::OnEndOfStream(SourceOp* op) {
    if (!BecomeCurrent(op)) {
        return E_FAIL;
    }
    std::lock_guard guard(mainLock_);
    if (pendingEndOfStreamCount_ > 0 && --pendingEndOfStreamCount_ == 0 && state_ != SourceState::Shutdown) {
        events_->QueueEventParamVar(MEEndOfPresentation, GUID_NULL, S_OK, nullptr);
    }
    return S_OK;
}

HRESULT Velmora::OnRequestData(SourceOp* op) {
    if (!BecomeCurrent(op)) {
        return E_FAIL;
    }
    {
        std::lock_guard guard(mainLock_);
        requestQueued_ = false;
        if (pendingRequest_) {
            return S_OK;
        }
        pendingRequest_ = op;
    }
    HRESULT hr = ReadBlocks();
    std::lock_guard guard(mainLock_);
    pendingRequest_ = nullptr;  // on every way out, so a failed reading never blocks later ones
    return hr;
}

// ---------------------------------------------------------------------------------------------------
// Opening

HRESULT Velmora::BeginOpen(IMFByteStream* stream, IMFAsyncCallback* callback) {
    if (stream == nullptr || callback == nullptr) {
        return E_POINTER;
    }
    std::lock_guard guard(mainLock_);
    if (state_ != SourceState::Invalid) {
        return MF_E_INVALIDREQUEST;
    }
    byteStream_ = stream;
    std::uint32_t capabilities = 0;
    HRESULT hr = stream->GetCapabilities(&capabilities);
    if (FAILED(hr)) {
        return hr;
    }
    if ((capabilities & MFBYTESTREAM_IS_SEEKABLE) == 0) {
        return MF_E_BYTESTREAM_NOT_SEEKABLE;
    }
    if ((capabilities & MFBYTESTREAM_IS_READABLE) == 0) {
        return E_FAIL;
    }
    Ref<IMFAsyncResult> result;
    hr = MFCreateAsyncResult(nullptr, callback, nullptr, result.Put());
    if (FAILED(hr)) {
        return hr;
    }
    Ref<SourceOp> op;
    hr = SourceOp::CreateOpenOp(result.Get(), op.Put());
    if (FAILED(hr)) {
        return hr;
    }
    hr = QueueOperation(op.Get());
    if (SUCCEEDED(hr)) {
        state_ = SourceState::Opening;
    }
    return hr;
}

HRESULT Velmora::EndOpen(IMFAsyncResult* result) {
    if (result == nullptr) {
        return E_POINTER;
    }
    HRESULT status = result->GetStatus();
    if (FAILED(status)) {
        Shutdown();
    }
    return status;
}

HRESULT Velmora::DoOpen(SourceOp* op) {
    BecomeCurrent(op, true);
    Ref<IMFAsyncResult> result = op->Result;
    HRESULT status = OpenFile();
    if (result) {
        result->SetStatus(status);
        MFInvokeCallback(result.Get());
    }
    return S_OK;  // an open failure goes to the caller through the result, not as MEError
}

HRESULT Velmora::OpenFile() {
    Ref<IMFByteStream> stream;
    {
        std::lock_guard guard(mainLock_);
        stream = byteStream_;
    }
    if (!stream) {
        return E_UNEXPECTED;
    }
    auto recorder = Ref<RecordingByteStream>(new (std::nothrow) RecordingByteStream(stream.Get()));
    if (!recorder) {
        return E_OUTOFMEMORY;
    }
    recorder_ = recorder;
    reader_ = Ref<MatroskaReader::CStreamReader>(new (std::nothrow) MatroskaReader::CStreamReader(recorder.Get()));
    if (!reader_) {
        return E_OUTOFMEMORY;
    }
    file_ = std::make_unique<MatroskaReader::CMatroskaFile>(reader_.Get());
    HRESULT hr = file_->Parse();
    if (FAILED(hr)) {
        return hr;
    }
    root_ = CElement::Root(file_.get());
    segmentCursor_ = root_ ? root_->FirstChild(Id::Segment, true) : nullptr;
    if (!segmentCursor_) {
        return E_FAIL;  // no Segment: nothing to play
    }
    clusterCursor_ = segmentCursor_->FirstChild(Id::Cluster, true);
    if (!clusterCursor_) {
        return E_FAIL;  // no Cluster: nothing to play
    }
    hr = cluster_.Parse(clusterCursor_.get());
    if (FAILED(hr)) {
        return hr;
    }
    hr = CreateTrackStreams();
    if (FAILED(hr)) {
        return hr;
    }
    std::lock_guard guard(mainLock_);
    if (streams_.empty()) {
        return E_FAIL;  // no track that maps to a stream
    }
    return InitPresentationDescriptor();
}

HRESULT Velmora::CreateTrackStreams() {
    for (const auto& list : file_->Segment.Tracks) {
        for (const auto& track : list) {
            ByteArray codecPrivate = track->CodecPrivate;
            HRESULT hr = track->DecodeContent(codecPrivate, MatroskaReader::ScopeCodecPrivate);
            if (FAILED(hr)) {
                continue;  // an encoding that cannot be undone (encryption) or a broken one
            }
            CreateStreamForTrack(*track, codecPrivate);
        }
    }
    const auto& info = file_->Segment.Info;
    double duration = info.Duration.Value * static_cast<double>(info.TimestampScale.Value) / 100.0;
    std::lock_guard guard(mainLock_);
    duration_ = std::isfinite(duration) && duration > 0 && duration < 9.2e18 ? static_cast<std::int64_t>(duration) : 0;
    return S_OK;
}

HRESULT Velmora::CreateStreamForTrack(const CTrackEntry& track, const ByteArray& codecPrivate) {
    const std::uint64_t number = track.TrackNumber.Value;
    if (number == 0 || number > 0xFFFFFFFFu) {
        return S_OK;
    }
    {
        std::lock_guard guard(mainLock_);
        if (StreamForTrack(number) != nullptr) {
            return S_OK;
        }
    }
    Ref<IMFMediaType> type;
    AvcState avc;
    HRESULT hr;
    switch (track.TrackType.Value) {
        case 1: hr = CreateVideoMediaType(track, codecPrivate, type.Put(), &avc); break;
        case 2: hr = CreateAudioMediaType(track, codecPrivate, type.Put()); break;
        case 17: hr = CreateSubtitleMediaType(track, type.Put()); break;
        default: return S_OK;
    }
    if (FAILED(hr) || !type) {
        return hr;
    }
    Ref<IMFStreamDescriptor> sd;
    IMFMediaType* types[] = {type.Get()};
    hr = MFCreateStreamDescriptor(static_cast<std::uint32_t>(number), 1, types, sd.Put());
    if (FAILED(hr)) {
        return hr;
    }
    TrackInfo info;
    info.Number = number;
    info.Type = track.TrackType.Value;
    info.CodecId = track.CodecIDString();
    info.Name = track.Name;
    info.Language = track.Language.empty() ? "eng" : track.Language;
    info.CodecPrivate = codecPrivate;
    info.Default = track.FlagDefault.Value == 1;
    info.DefaultDuration = track.DefaultDuration.Value;
    sd->SetString(MF_SD_STREAM_NAME, info.Name);
    sd->SetString(MF_SD_LANGUAGE, info.Language);
    Ref<IMFMediaTypeHandler> handler;
    if (SUCCEEDED(sd->GetMediaTypeHandler(handler.Put()))) {
        handler->SetCurrentMediaType(type.Get());
    }
    Ref<MatroskaStream> stream(new (std::nothrow) MatroskaStream(this, sd.Get(), std::move(info), &track, std::move(avc)));
    if (!stream) {
        return E_OUTOFMEMORY;
    }
    std::lock_guard guard(mainLock_);
    if (streams_.size() >= MaxStreams) {
        stream->Shutdown();
        return E_FAIL;
    }
    streams_.push_back(stream);
    return S_OK;
}

HRESULT Velmora::InitPresentationDescriptor() {
    if (!segmentCursor_) {
        return E_FAIL;
    }
    std::vector<Ref<IMFStreamDescriptor>> held;
    std::vector<IMFStreamDescriptor*> raw;
    for (auto& s : streams_) {
        Ref<IMFStreamDescriptor> sd;
        HRESULT hr = s->GetStreamDescriptor(sd.Put());
        if (FAILED(hr)) {
            return hr;
        }
        raw.push_back(sd.Get());
        held.push_back(sd);
    }
    descriptor_ = nullptr;
    HRESULT hr = MFCreatePresentationDescriptor(static_cast<std::uint32_t>(raw.size()), raw.data(), descriptor_.Put());
    if (FAILED(hr)) {
        return hr;
    }
    bool videoChosen = false;
    bool audioChosen = false;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint32_t i = 0; i < streams_.size(); ++i) {
            std::uint64_t type = streams_[i]->Track.Type;
            bool& chosen = type == 1 ? videoChosen : audioChosen;
            if (type == 1 || type == 2) {
                if (!chosen && (pass == 1 || streams_[i]->Track.Default)) {
                    descriptor_->SelectStream(i);
                    chosen = true;
                } else if (pass == 0) {
                    descriptor_->DeselectStream(i);
                }
            } else if (pass == 1) {
                descriptor_->DeselectStream(i);
            }
        }
    }
    descriptor_->SetUINT64(MF_PD_DURATION, static_cast<std::uint64_t>(duration_));
    state_ = SourceState::Stopped;
    return S_OK;
}

HRESULT Velmora::ValidatePresentationDescriptor(IMFPresentationDescriptor* descriptor) {
    if (!descriptor_) {
        return E_UNEXPECTED;
    }
    std::uint32_t count = 0;
    HRESULT hr = descriptor->GetStreamDescriptorCount(&count);
    if (FAILED(hr)) {
        return hr;
    }
    if (count == 0) {
        return E_INVALIDARG;
    }
    bool any = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        bool selected = false;
        Ref<IMFStreamDescriptor> sd;
        hr = descriptor->GetStreamDescriptorByIndex(i, &selected, sd.Put());
        if (FAILED(hr)) {
            return hr;
        }
        any = any || selected;
    }
    return any ? S_OK : E_INVALIDARG;
}

MatroskaStream* Velmora::StreamForTrack(std::uint64_t number) {
    for (auto& s : streams_) {
        if (s->Track.Number == number) {
            return s.Get();
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Reading

bool Velmora::StreamsNeedData() {
    std::lock_guard guard(mainLock_);
    if (state_ == SourceState::Shutdown) {
        return false;
    }
    return std::any_of(streams_.begin(), streams_.end(), [](const Ref<MatroskaStream>& s) { return s->NeedsData(); });
}

HRESULT Velmora::EndOfAllStreams() {
    std::lock_guard guard(mainLock_);
    HRESULT hr = S_OK;
    for (auto& s : streams_) {
        if (s->IsActive()) {
            HRESULT one = s->EndOfStream();
            if (FAILED(one) && SUCCEEDED(hr)) {
                hr = one;
            }
        }
    }
    return hr;
}

HRESULT Velmora::ReadFailure() {
    return recorder_ ? static_cast<RecordingByteStream*>(recorder_.Get())->Failure() : S_OK;
}

HRESULT Velmora::ReadBlocks() {
    if (!file_) {
        return S_OK;
    }
    bool clusterHeaderFailed = false;
    // The blocks of the current Cluster ran out: on to the next one, or the end of the data.
    auto nextCluster = [&]() -> bool {
        blockCursor_.reset();
        if (!clusterHeaderFailed && SUCCEEDED(ReadFailure()) && clusterCursor_->Next(true)) {
            if (FAILED(cluster_.Parse(clusterCursor_.get()))) {
                clusterHeaderFailed = true;
            }
            return true;
        }
        clusterCursor_.reset();
        HRESULT failure = ReadFailure();
        if (FAILED(failure) && !readFailureReported_) {
            // A broken byte stream: one error, then every active stream ends.
            readFailureReported_ = true;
            QueueSourceError(failure);
        }
        EndOfAllStreams();
        return false;
    };
    while (StreamsNeedData()) {
        if (!clusterCursor_) {
            EndOfAllStreams();
            break;
        }
        if (blockCursor_) {
            if (blockCursor_->NextBlock()) {
                ProcessBlock(cluster_.Timestamp.Value);
            } else if (!nextCluster()) {
                break;
            }
        } else {
            blockCursor_ = clusterCursor_->FirstChild();
            if (blockCursor_ && (IsBlock(*blockCursor_) || blockCursor_->NextBlock())) {
                ProcessBlock(cluster_.Timestamp.Value);
            } else if (!nextCluster()) {
                break;
            }
        }
    }
    return S_OK;
}

HRESULT Velmora::ProcessBlock(std::uint64_t clusterTimestamp) {
    CElement& element = *blockCursor_;
    RecordList<CBlock> group;
    CBlock simple;
    std::vector<CBlock*> blocks;
    if (element.ID.Value == Id::SimpleBlock) {
        HRESULT hr = simple.ParseBlock(element);
        if (FAILED(hr)) {
            return hr;
        }
        if ((simple.Flags.Value & MatroskaReader::BlockFlagKeyFrame) == 0) {
            simple.ReferenceBlock.Value = 0;
            simple.ReferenceBlock.Present = true;
        }
        blocks.push_back(&simple);
    } else if (element.ID.Value == Id::BlockGroup) {
        HRESULT hr = MatroskaReader::ReadBlockGroup(group, &element);
        if (FAILED(hr)) {
            return hr;
        }
        for (auto& b : group) {
            blocks.push_back(b.get());
        }
    } else {
        return S_OK;
    }
    const std::uint64_t scale = file_->Segment.Info.TimestampScale.Value;
    HRESULT result = S_OK;
    for (CBlock* block : blocks) {
        Ref<MatroskaStream> stream;
        {
            std::lock_guard guard(mainLock_);
            MatroskaStream* s = StreamForTrack(block->TrackNumber.Value);
            // Blocks of tracks nobody plays are dropped here, not queued.
            if (s == nullptr || (!s->IsActive() && s->Track.Number != selectedSubtitleTrack_)) {
                continue;
            }
            stream = s;
        }
        std::int64_t start = Ticks(static_cast<std::int64_t>(clusterTimestamp) + block->Timecode.Value, scale);
        std::int64_t end = block->BlockDuration.Present ? start + Ticks(static_cast<std::int64_t>(block->BlockDuration.Value), scale)
                                                        : start + 1;
        start -= file_->FirstClusterTime;
        end -= file_->FirstClusterTime;
        HRESULT hr = CreateSamples(stream.Get(), *block, start, end, !block->ReferenceBlock.Present);
        if (FAILED(hr) && SUCCEEDED(result)) {
            result = hr;
        }
    }
    return result;
}

HRESULT Velmora::CreateSamples(MatroskaStream* stream, CBlock& block, std::int64_t start, std::int64_t end,
                               bool keyFrame) {
    std::int64_t frameDuration = static_cast<std::int64_t>(stream->Track.DefaultDuration / 100);
    if (frameDuration == 0) {
        frameDuration = end - start;
    }
    std::int64_t offset = 0;
    for (ByteArray& frame : block.Frames) {
        std::int64_t time = start + offset;
        offset += frameDuration;
        // A frame whose encoding cannot be undone is dropped, never handed on as stored.
        if (stream->Entry != nullptr && FAILED(stream->Entry->DecodeContent(frame, MatroskaReader::ScopeFrame))) {
            continue;
        }
        std::vector<std::uint8_t> nalSizes;
        if (stream->Avc.Enabled && !ConvertAvcFrame(frame, stream->Avc.NalLengthSize, &nalSizes)) {
            continue;  // a NAL length runs past the frame
        }
        Ref<IMFSample> sample;
        HRESULT hr = MFCreateSample(sample.Put());
        if (FAILED(hr)) {
            return hr;
        }
        sample->SetSampleTime(time);
        sample->SetSampleDuration(frameDuration);
        auto addBuffer = [&](const std::uint8_t* data, std::size_t size) -> HRESULT {
            if (size > 0xFFFFFFFFu) {
                return E_FAIL;
            }
            Ref<IMFMediaBuffer> buffer;
            HRESULT bhr = MFCreateMemoryBuffer(static_cast<std::uint32_t>(size), buffer.Put());
            if (FAILED(bhr)) {
                return bhr;
            }
            std::uint8_t* bytes = nullptr;
            bhr = buffer->Lock(&bytes, nullptr, nullptr);
            if (FAILED(bhr)) {
                return bhr;
            }
            if (size != 0) {
                std::memcpy(bytes, data, size);
            }
            buffer->Unlock();
            buffer->SetCurrentLength(static_cast<std::uint32_t>(size));
            return sample->AddBuffer(buffer.Get());
        };
        if (stream->Avc.Enabled) {
            if (!stream->Avc.SequenceHeader.empty()) {
                hr = addBuffer(stream->Avc.SequenceHeader.data(), stream->Avc.SequenceHeader.size());
                if (FAILED(hr)) {
                    return hr;
                }
                stream->Avc.SequenceHeader.clear();
            }
            sample->SetBlob(MF_NALU_LENGTH_INFORMATION, nalSizes.data(), static_cast<std::uint32_t>(nalSizes.size()));
        }
        hr = addBuffer(frame.data(), frame.size());
        if (FAILED(hr)) {
            return hr;
        }
        if (keyFrame) {
            sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
        }
        if (time == 0) {
            sample->SetUINT32(MFSampleExtension_Discontinuity, 1);
        }
        Ref<IMFTransform> effect;
        bool lookUpEffect = false;
        {
            std::lock_guard guard(mainLock_);
            if (state_ == SourceState::Shutdown) {
                return MF_E_SHUTDOWN;
            }
            if (stream->Track.Number == selectedSubtitleTrack_ && selectedSubtitleTrack_ != 0) {
                effect = subtitleEffect_;
                lookUpEffect = !effect && configuration_;
            } else {
                stream->DeliverPayload(sample.Get());
                continue;
            }
        }
        // A player may make its effects only once the streams are there, after the Start that looked for it.
        if (lookUpEffect) {
            Ref<IUnknown> found;
            if (SUCCEEDED(configuration_->Lookup("captivo", found.Put())) && found) {
                effect = QueryInterface<IMFTransform>(found);
                std::lock_guard guard(mainLock_);
                if (state_ != SourceState::Shutdown) {
                    subtitleEffect_ = effect;
                }
            }
        }
        // The effect takes its own lock: it is called without ours.
        if (effect) {
            effect->ProcessInput(1, sample.Get(), 0);
        }
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// Seeking

void Velmora::Rewind() {
    blockCursor_.reset();
    if (!file_ || !segmentCursor_) {
        return;
    }
    clusterCursor_ = segmentCursor_->FirstChild(Id::Cluster, true);
    if (clusterCursor_) {
        cluster_ = MatroskaReader::CCluster();
        cluster_.Parse(clusterCursor_.get());
    }
}

void Velmora::SeekToTime(std::int64_t target) {
    Rewind();
    if (!clusterCursor_ || target <= 0) {
        return;  // from the first block of the first Cluster; nothing is delivered
    }
    const std::uint64_t scale = file_->Segment.Info.TimestampScale.Value;
    const std::int64_t T = file_->FirstClusterTime + target;
    const std::uint64_t seekTrack = file_->GetPrimaryTrackNumber();
    std::uint64_t lastTried = ~std::uint64_t{0};
    for (const auto& cues : file_->Segment.Cues) {
        for (auto it = cues.rbegin(); it != cues.rend(); ++it) {
            const auto& cue = **it;
            if (T < Ticks(static_cast<std::int64_t>(cue.CueTime.Value), scale)) {
                continue;
            }
            for (const auto& position : cue.CueTrackPositions) {
                if (position->CueTrack.Value != seekTrack || position->CueClusterPosition.Value == lastTried) {
                    continue;
                }
                lastTried = position->CueClusterPosition.Value;
                auto cluster = std::make_unique<CElement>(file_.get(), segmentCursor_.get());
                std::uint64_t at = 0;
                if (__builtin_add_overflow(segmentCursor_->DataPosition, position->CueClusterPosition.Value, &at) ||
                    FAILED(cluster->SeekTo(at)) || FAILED(cluster->ReadHeader()) || cluster->ID.Value != Id::Cluster) {
                    continue;
                }
                MatroskaReader::CCluster record;
                if (FAILED(record.Parse(cluster.get()))) {
                    continue;
                }
                std::uint64_t candidate = 0;
                bool found = false;
                std::unique_ptr<CElement> block = cluster->FirstChild();
                bool on = block && (IsBlock(*block) || block->NextBlock());
                while (on) {
                    RecordList<CBlock> group;
                    CBlock simple;
                    CBlock* parsed = nullptr;
                    bool key = false;
                    if (block->ID.Value == Id::SimpleBlock) {
                        if (SUCCEEDED(simple.ParseBlock(*block))) {
                            parsed = &simple;
                            key = (simple.Flags.Value & MatroskaReader::BlockFlagKeyFrame) != 0;
                        }
                    } else if (SUCCEEDED(MatroskaReader::ReadBlockGroup(group, block.get())) && !group.empty()) {
                        parsed = group.back().get();
                        key = !parsed->ReferenceBlock.Present;
                    }
                    if (parsed != nullptr) {
                        std::int64_t time =
                            Ticks(static_cast<std::int64_t>(record.Timestamp.Value) + parsed->Timecode.Value, scale);
                        bool ours = parsed->TrackNumber.Value == seekTrack;
                        if ((ours && time > T) || time > T + 5000000) {
                            break;
                        }
                        if (ours && key) {
                            candidate = block->HeaderPosition;
                            found = true;
                        }
                    }
                    on = block->NextBlock();
                }
                if (found) {
                    auto cursor = std::make_unique<CElement>(file_.get(), cluster.get());
                    if (FAILED(cursor->SeekTo(candidate)) || FAILED(cursor->ReadHeader())) {
                        continue;
                    }
                    clusterCursor_ = std::move(cluster);
                    cluster_ = record;
                    cursor->Parent = clusterCursor_.get();
                    blockCursor_ = std::move(cursor);
                    ProcessBlock(cluster_.Timestamp.Value);
                    return;
                }
            }
        }
    }
    // No cue led to a key frame: the reading stays at the first Cluster.
}

// ---------------------------------------------------------------------------------------------------
// Subtitles

MatroskaStream* Velmora::GetSubtitleStream(std::int32_t id) {
    if (id < 0 || state_ == SourceState::Shutdown) {
        return nullptr;
    }
    std::int32_t index = 0;
    for (auto& s : streams_) {
        if (s->Track.Type == 17) {
            if (index == id) {
                return s.Get();
            }
            ++index;
        }
    }
    return nullptr;
}

std::int32_t Velmora::GetSubtitleStreamCount() {
    std::lock_guard guard(mainLock_);
    if (state_ == SourceState::Shutdown) {
        return 0;
    }
    return static_cast<std::int32_t>(
        std::count_if(streams_.begin(), streams_.end(), [](const Ref<MatroskaStream>& s) { return s->Track.Type == 17; }));
}

HRESULT Velmora::GetSubtitleName(std::int32_t id, std::string* name) {
    std::lock_guard guard(mainLock_);
    MatroskaStream* s = GetSubtitleStream(id);
    if (s == nullptr) {
        return E_FAIL;
    }
    *name = s->Track.Name;
    return S_OK;
}

HRESULT Velmora::GetSubtitleLanguage(std::int32_t id, std::string* language) {
    std::lock_guard guard(mainLock_);
    MatroskaStream* s = GetSubtitleStream(id);
    if (s == nullptr) {
        return E_FAIL;
    }
    *language = s->Track.Language;
    return S_OK;
}

HRESULT Velmora::GetSubtitleType(std::int32_t id, std::string* type) {
    std::lock_guard guard(mainLock_);
    MatroskaStream* s = GetSubtitleStream(id);
    if (s == nullptr) {
        return E_FAIL;
    }
    const std::string& codec = s->Track.CodecId;
    if (codec == "S_TEXT/UTF8" || codec == "S_TEXT/ASS" || codec == "S_ASS") {
        *type = "srt";
    } else if (codec == "S_TEXT/SSA" || codec == "S_SSA") {
        *type = "ssa";
    } else if (codec == "S_VOBSUB") {
        *type = "vobsub";
    } else {
        type->clear();
    }
    return S_OK;
}

HRESULT Velmora::GetSubtitleDescriptionBuffer(std::int32_t id, std::vector<std::uint8_t>* buffer) {
    std::lock_guard guard(mainLock_);
    MatroskaStream* s = GetSubtitleStream(id);
    if (s == nullptr) {
        return E_FAIL;
    }
    *buffer = s->Track.CodecPrivate;
    return S_OK;
}

HRESULT Velmora::SelectSubtitle(std::int32_t id) {
    std::lock_guard guard(mainLock_);
    MatroskaStream* s = GetSubtitleStream(id);
    if (s == nullptr) {
        return E_INVALIDARG;
    }
    subtitleSelected_ = true;
    selectedSubtitleTrack_ = s->Track.Number;
    return S_OK;
}

HRESULT Velmora::ClearSubtitleSelection() {
    std::lock_guard guard(mainLock_);
    subtitleSelected_ = false;
    selectedSubtitleTrack_ = 0;
    return S_OK;
}

std::int32_t Velmora::GetSelectedSubtitle() {
    std::lock_guard guard(mainLock_);
    if (!subtitleSelected_ || state_ == SourceState::Shutdown) {
        return -1;
    }
    std::int32_t index = 0;
    for (auto& s : streams_) {
        if (s->Track.Type == 17) {
            if (s->Track.Number == selectedSubtitleTrack_) {
                return index;
            }
            ++index;
        }
    }
    return -1;
}

std::int32_t Velmora::GetDefaultSubtitle() {
    std::lock_guard guard(mainLock_);
    if (state_ == SourceState::Shutdown) {
        return -1;
    }
    std::int32_t index = 0;
    for (auto& s : streams_) {
        if (s->Track.Type == 17) {
            if (s->Track.Default) {
                return index;
            }
            ++index;
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------------
// Operation objects

HRESULT SourceOp::CreateStartOp(IMFPresentationDescriptor* descriptor, bool seek, SourceOp** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    Ref<SourceOp> op(new (std::nothrow) SourceOp(OperationType::Start));
    if (!op) {
        return E_OUTOFMEMORY;
    }
    op->Descriptor = descriptor;
    op->Seek = seek;
    *out = op.Detach();
    return S_OK;
}

HRESULT SourceOp::CreateOpenOp(IMFAsyncResult* result, SourceOp** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    Ref<SourceOp> op(new (std::nothrow) SourceOp(OperationType::Open));
    if (!op) {
        return E_OUTOFMEMORY;
    }
    op->Result = result;
    *out = op.Detach();
    return S_OK;
}

HRESULT SourceOp::CreateSetRateOp(float rate, SourceOp** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    Ref<SourceOp> op(new (std::nothrow) SourceOp(OperationType::SetRate));
    if (!op) {
        return E_OUTOFMEMORY;
    }
    op->Rate = rate;
    *out = op.Detach();
    return S_OK;
}

}  // namespace Velmora
