// Reading blocks and building samples: the reading walks Clusters and blocks from the current
// position until no active stream needs data, turns each frame into a sample (time, duration, clean
// point, AVC start codes) and hands it to its stream, or the chosen subtitle track's to the subtitle
// effect. A block that cannot be read is dropped and the reading goes on; the end of the Segment ends
// every active stream. Runs under the operation lock; streams are reached under the main lock.

#include "components/matroska/velmora/Velmora.h"

#include <algorithm>
#include <cstring>

#include "components/matroska/velmora/SourceReading.h"
#include "platform/media/Buffers.h"
#include "platform/media/MediaGuids.h"
#include "platform/media/MediaLog.h"

namespace Velmora {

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

bool Velmora::EnterCluster() {
    for (;;) {
        cluster_ = MatroskaReader::CCluster();
        if (SUCCEEDED(cluster_.Parse(clusterCursor_.get())) && cluster_.Timestamp.Present) {
            return true;
        }
        // A Cluster whose Timestamp cannot be read is skipped: on at the next Cluster ID.
        if (!clusterCursor_->ScanFor(Id::Cluster, clusterCursor_->DataPosition)) {
            resyncGaveUp_ = resyncGaveUp_ || clusterCursor_->ScanLimitHit();
            return false;
        }
    }
}

HRESULT Velmora::ReadBlocks() {
    if (!file_) {
        return S_OK;
    }
    // The blocks of the current Cluster ran out: on to the next one, or the end of the data.
    auto nextCluster = [&]() -> bool {
        const bool damaged = blockCursor_ && blockCursor_->Damaged();
        const std::uint64_t damagedAt = damaged ? blockCursor_->DamagedAt() : 0;
        blockCursor_.reset();
        if (SUCCEEDED(ReadFailure())) {
            // Damaged contents: on at the Cluster's end when a Cluster follows there, else at the next
            // Cluster ID after the damage.
            bool on = clusterCursor_->Next(true);
            resyncGaveUp_ = resyncGaveUp_ || clusterCursor_->ScanLimitHit();
            if (!on && damaged && !resyncGaveUp_) {
                on = clusterCursor_->ScanFor(Id::Cluster, damagedAt);
                resyncGaveUp_ = resyncGaveUp_ || clusterCursor_->ScanLimitHit();
            }
            if (on && EnterCluster()) {
                return true;
            }
        }
        clusterCursor_.reset();
        HRESULT failure = ReadFailure();
        if (SUCCEEDED(failure) && resyncGaveUp_) {
            failure = MF_E_UNSUPPORTED_FORMAT;  // damaged data longer than a resynchronisation scans
        }
        if (FAILED(failure) && !readFailureReported_) {
            // A broken byte stream or file: one error, then every active stream ends.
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
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::int64_t duration = 1;
        if (!BlockTicks(clusterTimestamp, block->Timecode.Value, scale, &start) ||
            (block->BlockDuration.Present &&
             (block->BlockDuration.Value > static_cast<std::uint64_t>(INT64_MAX) ||
              !Ticks(static_cast<std::int64_t>(block->BlockDuration.Value), scale, &duration))) ||
            __builtin_sub_overflow(start, file_->FirstClusterTime, &start) ||
            __builtin_add_overflow(start, duration, &end)) {
            MediaLog("velmora", "block of track {}: its time does not fit in 64 bits", block->TrackNumber.Value);
            if (SUCCEEDED(result)) {
                result = MF_E_UNSUPPORTED_FORMAT;
            }
            continue;
        }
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
        std::int64_t time = 0;
        if (__builtin_add_overflow(start, offset, &time) || __builtin_add_overflow(offset, frameDuration, &offset)) {
            return MF_E_UNSUPPORTED_FORMAT;  // the frame's time does not fit in 64 bits
        }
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

}  // namespace Velmora
