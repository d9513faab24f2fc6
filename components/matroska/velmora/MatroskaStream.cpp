// One stream of the source: its events, its sample queue and the pipeline's requests.

#include "components/matroska/velmora/Velmora.h"
#include "platform/media/MediaGuids.h"

namespace Velmora {

MatroskaStream::MatroskaStream(Velmora* source, IMFStreamDescriptor* descriptor, TrackInfo track,
                               const CTrackEntry* entry, AvcState avc)
    : Track(std::move(track)), Entry(entry), Avc(std::move(avc)), source_(source), descriptor_(descriptor) {
    MFCreateEventQueue(events_.Put());
}

MatroskaStream::~MatroskaStream() {
    if (events_) {
        events_->Shutdown();
    }
}

HRESULT MatroskaStream::GetEvent(std::uint32_t flags, IMFMediaEvent** event) {
    Ref<IMFMediaEventQueue> queue;
    {
        std::lock_guard guard(source_->MainLock());
        if (state_ == StreamState::Shutdown) {
            return MF_E_SHUTDOWN;
        }
        queue = events_;
    }
    return queue->GetEvent(flags, event);
}

HRESULT MatroskaStream::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
    std::lock_guard guard(source_->MainLock());
    if (state_ == StreamState::Shutdown) {
        return MF_E_SHUTDOWN;
    }
    return events_->BeginGetEvent(callback, state);
}

HRESULT MatroskaStream::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
    std::lock_guard guard(source_->MainLock());
    if (state_ == StreamState::Shutdown) {
        return MF_E_SHUTDOWN;
    }
    return events_->EndGetEvent(result, event);
}

HRESULT MatroskaStream::QueueEvent(MediaEventType type, const Guid& extendedType, HRESULT status,
                                   const PropVariant* value) {
    std::lock_guard guard(source_->MainLock());
    if (state_ == StreamState::Shutdown) {
        return MF_E_SHUTDOWN;
    }
    return events_->QueueEventParamVar(type, extendedType, status, value);
}

HRESULT MatroskaStream::GetMediaSource(IMFMediaSource** source) {
    if (source == nullptr) {
        return E_POINTER;
    }
    std::lock_guard guard(source_->MainLock());
    if (state_ == StreamState::Shutdown) {
        return MF_E_SHUTDOWN;
    }
    return QueryInterface<IMFMediaSource>(static_cast<IMFMediaSource*>(source_.Get()), source);
}

HRESULT MatroskaStream::GetStreamDescriptor(IMFStreamDescriptor** descriptor) {
    if (descriptor == nullptr) {
        return E_POINTER;
    }
    std::lock_guard guard(source_->MainLock());
    if (!descriptor_) {
        return state_ == StreamState::Shutdown ? MF_E_SHUTDOWN : E_UNEXPECTED;
    }
    if (state_ == StreamState::Shutdown) {
        return MF_E_SHUTDOWN;
    }
    return descriptor_.CopyTo(descriptor);
}

HRESULT MatroskaStream::RequestSample(IUnknown* token) {
    std::lock_guard guard(source_->MainLock());
    if (state_ == StreamState::Shutdown) {
        return MF_E_SHUTDOWN;
    }
    if (state_ == StreamState::Stopped) {
        return S_OK;
    }
    if (endOfStream_ && samples_.empty() && active_) {
        // After its end the stream answers every request with the end until the next Start; the end is
        // no error of the media, so nothing goes to the source's queue.
        return MF_E_END_OF_STREAM;
    }
    HRESULT hr = S_OK;
    if (!active_) {
        hr = MF_E_INVALIDREQUEST;
    } else {
        tokens_.emplace_back(token);
        DispatchSamples();
    }
    if (FAILED(hr)) {
        source_->QueueSourceError(hr);
        return hr;
    }
    return S_OK;
}

HRESULT MatroskaStream::Activate(bool selected) {
    if (selected != active_) {
        active_ = selected;
        if (!active_) {
            samples_.clear();
            tokens_.clear();
        }
    }
    return S_OK;
}

HRESULT MatroskaStream::Start(const PropVariant& position, bool seek) {
    endOfStream_ = false;
    endReported_ = false;
    if (state_ == StreamState::Shutdown) {
        return MF_E_SHUTDOWN;
    }
    HRESULT hr = events_->QueueEventParamVar(seek ? MEStreamSeeked : MEStreamStarted, GUID_NULL, S_OK, &position);
    if (SUCCEEDED(hr)) {
        state_ = StreamState::Started;
        if (position.vt() == VT_I8) {
            discontinuity_ = true;
        }
        DispatchSamples();
    }
    return hr;
}

HRESULT MatroskaStream::Pause() {
    if (state_ == StreamState::Shutdown) {
        return MF_E_SHUTDOWN;
    }
    state_ = StreamState::Paused;
    return events_->QueueEventParamVar(MEStreamPaused, GUID_NULL, S_OK, nullptr);
}

HRESULT MatroskaStream::Stop() {
    if (state_ == StreamState::Shutdown) {
        return MF_E_SHUTDOWN;
    }
    tokens_.clear();
    samples_.clear();
    state_ = StreamState::Stopped;
    return events_->QueueEventParamVar(MEStreamStopped, GUID_NULL, S_OK, nullptr);
}

HRESULT MatroskaStream::SetRate(float rate) {
    if (state_ == StreamState::Shutdown) {
        return MF_E_SHUTDOWN;
    }
    rate_ = rate;
    return S_OK;
}

HRESULT MatroskaStream::EndOfStream() {
    if (endOfStream_) {
        return S_OK;  // reported once per Start
    }
    endOfStream_ = true;
    DispatchSamples();
    return S_OK;
}

HRESULT MatroskaStream::Shutdown() {
    if (state_ == StreamState::Shutdown) {
        return MF_E_SHUTDOWN;
    }
    state_ = StreamState::Shutdown;
    if (events_) {
        events_->Shutdown();
    }
    samples_.clear();
    tokens_.clear();
    descriptor_ = nullptr;
    return S_OK;
}

bool MatroskaStream::NeedsData() const { return active_ && !endOfStream_ && samples_.size() <= 1; }

void MatroskaStream::Flush() { samples_.clear(); }

HRESULT MatroskaStream::DeliverPayload(IMFSample* sample) {
    if (state_ == StreamState::Shutdown || !active_) {
        return S_OK;
    }
    if (discontinuity_) {
        sample->SetUINT32(MFSampleExtension_Discontinuity, 1);
        discontinuity_ = false;
    }
    samples_.emplace_back(sample);
    DispatchSamples();
    return S_OK;
}

void MatroskaStream::DispatchSamples() {
    if (state_ != StreamState::Started) {
        return;
    }
    HRESULT hr = S_OK;
    while (!samples_.empty() && !tokens_.empty()) {
        Ref<IMFSample> sample = std::move(samples_.front());
        samples_.pop_front();
        Ref<IUnknown> token = std::move(tokens_.front());
        tokens_.pop_front();
        if (token) {
            sample->SetUnknown(MFSampleExtension_Token, token.Get());
        }
        PropVariant value = PropVariant::FromUnknown(static_cast<IMFAttributes*>(sample.Get()));
        hr = events_->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, &value);
        if (FAILED(hr)) {
            break;
        }
    }
    if (SUCCEEDED(hr)) {
        if (samples_.empty() && endOfStream_) {
            if (!endReported_) {
                endReported_ = true;
                hr = events_->QueueEventParamVar(MEEndOfStream, GUID_NULL, S_OK, nullptr);
                if (SUCCEEDED(hr)) {
                    hr = source_->QueueAsyncOperation(OperationType::EndOfStream);
                }
            }
        } else if (NeedsData()) {
            hr = source_->QueueAsyncOperation(OperationType::RequestData);
        }
    }
    if (FAILED(hr)) {
        source_->QueueSourceError(hr);
    }
}

}  // namespace Velmora
