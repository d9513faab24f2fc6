// The media source's state machine: construction, the entry points (each checks the state under the
// main lock and queues an operation), the operations that move the state (start, pause, stop, rate,
// request for data, end of stream) and the operation objects. Opening lives in SourceOpening.cpp, block
// reading in BlockReading.cpp, seeking in Seeking.cpp and the calls behind the subtitles controller in
// SourceSubtitles.cpp.

#include "components/matroska/velmora/Velmora.h"

#include <algorithm>

namespace Velmora {

// ---------------------------------------------------------------------------------------------------
// Construction

Velmora::Velmora(IPropertySet* configuration)
    : OpQueue(mainLock_), configuration_(configuration), link_(std::make_shared<SourceLink>()) {
    // The link holds a bare pointer and no reference, so it does not keep the source alive; the
    // destructor has to clear it.
    link_->Source = this;
}

Velmora::~Velmora() {
    {
        // Waits for a controller call that is still using this object. Calls that come later find
        // null and get their whenGone answer.
        std::lock_guard guard(link_->Mutex);
        link_->Source = nullptr;
    }
    // events_ is null when CreateInstance failed to make the queue and dropped the half-built
    // object.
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
    // On failure the local reference goes out of scope and takes the new source with it, and the
    // caller's pointer stays null. On success Detach hands that reference to the caller.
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
    // GetEvent on the queue may wait until an event arrives. Holding mainLock_ meanwhile would
    // stop QueueEvent from delivering that event, so only the queue reference is taken under the
    // lock. Shutdown of the queue ends the wait.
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

// Returns without waiting for an event, so unlike GetEvent it can keep mainLock_ during the call.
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
    // The descriptor exists only after opening; until then the client is told to wait rather than
    // given an empty one.
    if (state_ == SourceState::Invalid || state_ == SourceState::Opening || !descriptor_) {
        return MF_E_NOT_INITIALIZED;
    }
    // The caller gets a clone, so selecting or deselecting streams in it does not change
    // descriptor_.
    return descriptor_->Clone(descriptor);
}

// Checks the arguments and the state, then queues the work for DoStart; S_OK means accepted, and
// the outcome arrives as an event. An empty position means go on from the current place, and VT_I8
// carries a new time.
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
    // Only a new position outside the Stopped state counts as a seek. A VT_I8 position of 50000000
    // gives a seek while Started or Paused, but a plain start from Stopped, though DoStart moves
    // to that time in both cases.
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
    // QueueAsyncOperation locks mainLock_ again on this same thread, so that lock has to stay a
    // recursive one.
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

// Works in two steps. The first marks the source as shut down under mainLock_ alone, so that new
// calls are refused at once even while an operation is reading. The second waits for that
// operation and then frees what it was using. A second call returns MF_E_SHUTDOWN.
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
        // Emptying streams_ makes a later walk over it find nothing. The references move to a
        // local declared before the locks, so they are dropped after both locks are released.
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
    // opLock_ comes before mainLock_, as in DispatchOperation, whose operations take mainLock_
    // while it holds opLock_. The opposite order could deadlock. It is also why the first block
    // had to release mainLock_ before this wait.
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
    // The source is its own rate control, so the caller receives another interface of this same
    // object.
    return QueryInterface<IUnknown>(static_cast<IMFRateControl*>(this), object);
}

// Only 0 and 1 are supported, each with a small tolerance: 0.99995 becomes 1, while 0.5 and -1 are
// refused.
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
    // Exact comparison works here because the rate was just snapped to 0 or 1, and DoSetRate
    // stores that snapped value.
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
    // Covers requests for data only; other operation types are queued each time they are asked
    // for. If three streams ask before OnRequestData starts, a single operation results.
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

// Reports a failure that no caller is waiting for, since the entry point returned when the
// operation was queued.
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

// Normally the operation is already current through ValidateOperation and this just confirms it.
// It returns false when a different one is current, unless evenIfBusy lets this one take its
// place.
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
    // Only the operation that is current may clear the slot, so a late call for another one
    // changes nothing. With the slot empty ValidateOperation accepts again, hence the new pass
    // over the queue.
    if (currentOperation_.Get() == op) {
        currentOperation_ = nullptr;
        ProcessQueue();
    }
}

// Runs one operation at a time under opLock_, without mainLock_, so entry points stay responsive
// during long reads. Each way out calls EndCurrent; without it the slot would stay taken and
// ValidateOperation would refuse everything that follows.
HRESULT Velmora::DispatchOperation(SourceOp* op) {
    // These references keep the source and the operation alive to the end of the call, even when
    // EndCurrent drops the one in currentOperation_.
    Ref<Velmora> self(this);
    Ref<SourceOp> keep(op);
    if (IsShutDown()) {
        EndCurrent(op);
        return S_OK;
    }
    std::lock_guard opGuard(opLock_);
    // Shutdown may have run while this thread waited for opLock_, and the file model is then
    // already freed, so the state is tested again.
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
    // The effect is looked up at every start, so one put into the configuration after opening is
    // picked up by the next start. When the lookup finds nothing, the earlier effect stays.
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
        // If Shutdown came first, streams_ is empty, so no descriptor is visited and this returns
        // S_OK; the state test further down then ends the start quietly.
        hr = StartStreams(op->Descriptor.Get(), op->Data, op->Seek);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Runs after the streams were flushed and started, and without mainLock_, as moving in the
    // file may take long; opLock_, held by DispatchOperation, keeps other operations out. An empty
    // position leaves the reading place untouched.
    if (op->Data.vt() == VT_I8) {
        SeekToTime(op->Data.Int64());
    }
    std::lock_guard guard(mainLock_);
    // mainLock_ was free during the seek, so a Shutdown in that time must not be overwritten with
    // Started.
    if (state_ == SourceState::Shutdown) {
        return S_OK;
    }
    state_ = SourceState::Started;
    // The event echoes the position given to Start. With op->Seek set the client gets
    // MESourceSeeked, otherwise MESourceStarted.
    hr = events_->QueueEventParamVar(op->Seek ? MESourceSeeked : MESourceStarted, GUID_NULL, S_OK, &op->Data);
    if (FAILED(hr)) {
        events_->QueueEventParamVar(MESourceStarted, GUID_NULL, hr, nullptr);
    }
    return hr;
}

namespace {

// visit (index, selected, stream identifier) for the first count stream descriptors (all when count
// is larger); the first failure, of the descriptor or of visit, is returned.
template <typename Visit>
HRESULT VisitStreamDescriptors(IMFPresentationDescriptor* descriptor, std::uint32_t count, Visit&& visit) {
    std::uint32_t total = 0;
    HRESULT hr = descriptor->GetStreamDescriptorCount(&total);
    if (FAILED(hr)) {
        return hr;
    }
    // StartStreams passes the size of its table and ValidatePresentationDescriptor passes
    // UINT32_MAX: for a descriptor of 3 streams the latter becomes 3, so the index never goes past
    // the end.
    count = std::min(count, total);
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
        hr = visit(i, selected, id);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

}  // namespace

// Looks only at the selection: a descriptor with no streams, or with three and none selected,
// gives E_INVALIDARG. Identifiers are not compared here; StartStreams refuses an unknown one when
// it looks up the stream.
HRESULT Velmora::ValidatePresentationDescriptor(IMFPresentationDescriptor* descriptor) {
    if (!descriptor_) {
        return E_UNEXPECTED;
    }
    bool any = false;
    std::uint32_t count = 0;
    HRESULT hr = VisitStreamDescriptors(descriptor, UINT32_MAX, [&](std::uint32_t, bool selected, std::uint32_t) {
        any = any || selected;
        ++count;
        return S_OK;
    });
    if (FAILED(hr)) {
        return hr;
    }
    return count != 0 && any ? S_OK : E_INVALIDARG;
}

// The caller holds mainLock_. Brings each stream in line with the descriptor's selection and
// counts the selected ones, which sets how many ends of stream OnEndOfStream waits for.
HRESULT Velmora::StartStreams(IMFPresentationDescriptor* descriptor, const PropVariant& position, bool seek) {
    pendingEndOfStreamCount_ = 0;
    return VisitStreamDescriptors(
        descriptor, static_cast<std::uint32_t>(streams_.size()), [&](std::uint32_t, bool selected, std::uint32_t id) {
            MatroskaStream* stream = StreamForTrack(id);
            if (stream == nullptr) {
                return E_INVALIDARG;
            }
            // Must be read before Activate changes it, as it decides between MEUpdatedStream for a
            // stream already in use and MENewStream for one just switched on.
            bool wasActive = stream->IsActive();
            stream->Activate(selected);
            if (!selected) {
                // A deselected stream is neither announced nor counted; it will not deliver an
                // end, and counting it would hold back MEEndOfPresentation for good.
                return S_OK;
            }
            ++pendingEndOfStreamCount_;
            HRESULT hr = events_->QueueEventParamUnk(wasActive ? MEUpdatedStream : MENewStream, GUID_NULL, S_OK,
                                                     static_cast<IMFMediaStream*>(stream));
            if (SUCCEEDED(hr)) {
                // A new position makes everything queued stale: it goes before the stream's own event.
                if (position.vt() == VT_I8) {
                    stream->Flush();
                }
                hr = stream->Start(position, seek);
            }
            return hr;
        });
}

HRESULT Velmora::DoPause(SourceOp* op) {
    if (!BecomeCurrent(op)) {
        return E_FAIL;
    }
    std::lock_guard guard(mainLock_);
    HRESULT hr = S_OK;
    // Pausing is valid only from Started. From Stopped, for example, no stream is touched and
    // MESourcePaused carries MF_E_INVALID_STATE_TRANSITION as its status.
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
    // Rewind runs after mainLock_ is released but still under opLock_, and only when all active
    // streams stopped, so that a later start with an empty position reads from the beginning.
    if (SUCCEEDED(hr)) {
        Rewind();
    }
    std::lock_guard guard(mainLock_);
    pendingRequest_ = nullptr;
    // mainLock_ was released for the rewind, so Shutdown may have come in between; its state is
    // final and must not turn into Stopped.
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
            // A refusal does not end the loop: the other active streams are still told, and the
            // first failure is the one reported. rate_ changes only if all of them accepted, so
            // GetRate goes on giving the old rate otherwise.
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
    // With two selected streams the count goes 2, 1, 0, and the last step sends
    // MEEndOfPresentation once. The test for a positive count keeps a surplus end from taking it
    // below zero.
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
        // Cleared before reading starts, so a stream that asks during ReadBlocks gets a fresh
        // operation instead of being counted as served by this one.
        requestQueued_ = false;
        if (pendingRequest_) {
            return S_OK;
        }
        pendingRequest_ = op;
    }
    // Called without mainLock_, so that Shutdown can get in and close the byte stream while a read
    // waits for data.
    HRESULT hr = ReadBlocks();
    std::lock_guard guard(mainLock_);
    pendingRequest_ = nullptr;  // on every way out, so a failed reading never blocks later ones
    return hr;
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
    // The position is not set here; Start fills in Data before it queues the operation.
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
    // The asynchronous result travels with the operation, so it stays available to DoOpen when the
    // operation runs later.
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
    // The value has already been snapped by SetRate, and DoSetRate passes it to the streams as it
    // is.
    op->Rate = rate;
    *out = op.Detach();
    return S_OK;
}

}  // namespace Velmora
