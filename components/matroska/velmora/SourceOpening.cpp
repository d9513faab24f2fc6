// Opening the source: the Open operation parses the file model, places the reading on the first
// Cluster, makes one stream per track that maps to a media type and builds the presentation descriptor
// (first default video and audio streams selected, else the first of each). Runs under the operation
// lock; the stream table is changed under the main lock.

#include "components/matroska/velmora/Velmora.h"

#include <algorithm>
#include <cmath>

#include "components/matroska/velmora/SourceReading.h"
#include "platform/media/MediaGuids.h"
#include "platform/media/MediaLog.h"

namespace Velmora {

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
    if (!EnterCluster()) {
        return E_FAIL;  // no Cluster with a readable Timestamp
    }
    hr = CheckTimestampScale();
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

HRESULT Velmora::CheckTimestampScale() {
    const auto& info = file_->Segment.Info;
    const std::uint64_t scale = info.TimestampScale.Value;
    if (scale == 0) {
        MediaLog("velmora", "TimestampScale 0: the file has no time base");
        return MF_E_UNSUPPORTED_FORMAT;
    }
    std::int64_t first = 0;
    const bool firstFits = cluster_.Timestamp.Value <= static_cast<std::uint64_t>(INT64_MAX) &&
                           Ticks(static_cast<std::int64_t>(cluster_.Timestamp.Value), scale, &first);
    const double duration = info.Duration.Value * static_cast<double>(scale) / 100.0;
    const bool durationFits = !info.Duration.Present || (std::isfinite(duration) && std::fabs(duration) < 9.2e18);
    if (!firstFits || !durationFits) {
        MediaLog("velmora", "TimestampScale {}: the file's times do not fit in 64 bits", scale);
        return MF_E_UNSUPPORTED_FORMAT;
    }
    return S_OK;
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

MatroskaStream* Velmora::StreamForTrack(std::uint64_t number) {
    for (auto& s : streams_) {
        if (s->Track.Number == number) {
            return s.Get();
        }
    }
    return nullptr;
}

}  // namespace Velmora
