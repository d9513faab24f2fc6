#pragma once

// The Matroska media source: one per byte stream, made by the byte-stream handler. Entry points check
// state under the main lock and queue operations; operations run on the work queue one at a time under
// the operation lock (always taken before the main lock). The file is read only under the operation
// lock, never under the main lock, so entry points and the subtitles controller never wait for bytes.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "components/matroska/reader/Block.h"
#include "components/matroska/reader/Element.h"
#include "components/matroska/reader/MatroskaFile.h"
#include "components/matroska/reader/StreamReader.h"
#include "components/matroska/reader/TrackEntry.h"
#include "components/matroska/velmora/OpQueue.h"
#include "platform/media/Events.h"
#include "platform/media/MediaSource.h"
#include "platform/media/PropertySet.h"
#include "platform/media/Sample.h"
#include "platform/media/Transform.h"

namespace Velmora {

using MatroskaReader::ByteArray;
using MatroskaReader::CTrackEntry;

enum class SourceState : std::uint32_t { Invalid = 0, Opening = 1, Stopped = 2, Paused = 3, Started = 4, Shutdown = 5 };
enum class StreamState : std::uint32_t { Stopped, Paused, Started, Shutdown };

class Velmora;

// What a stream keeps of its track (copied at open, so it outlives the file model).
struct TrackInfo {
    std::uint64_t Number = 0;
    std::uint64_t Type = 0;
    std::string CodecId;
    std::string Name;
    std::string Language;
    ByteArray CodecPrivate;  // decoded
    bool Default = false;
    std::uint64_t DefaultDuration = 0;  // ns
};

// AVC sample building state of one stream.
struct AvcState {
    bool Enabled = false;
    ByteArray SequenceHeader;  // handed out with the stream's first sample, then emptied
    std::uint32_t NalLengthSize = 4;
};

class MatroskaStream final : public IMFMediaStream {
public:
    MatroskaStream(Velmora* source, IMFStreamDescriptor* descriptor, TrackInfo track, const CTrackEntry* entry,
                   AvcState avc);

    HRESULT GetEvent(std::uint32_t flags, IMFMediaEvent** event) override;
    HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
    HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
    HRESULT QueueEvent(MediaEventType type, const Guid& extendedType, HRESULT status,
                       const PropVariant* value) override;
    HRESULT GetMediaSource(IMFMediaSource** source) override;
    HRESULT GetStreamDescriptor(IMFStreamDescriptor** descriptor) override;
    HRESULT RequestSample(IUnknown* token) override;

    // Under the source's main lock.
    HRESULT Activate(bool selected);
    HRESULT Start(const PropVariant& position, bool seek);
    HRESULT Pause();
    HRESULT Stop();
    HRESULT SetRate(float rate);
    HRESULT EndOfStream();
    HRESULT Shutdown();
    bool NeedsData() const;
    bool IsActive() const { return active_; }
    HRESULT DeliverPayload(IMFSample* sample);
    void Flush();
    std::size_t QueuedSamples() const { return samples_.size(); }

    const TrackInfo Track;
    const CTrackEntry* const Entry;  // valid while the file model lives (under the operation lock)
    AvcState Avc;                    // used under the operation lock

private:
    ~MatroskaStream() override;
    void DispatchSamples();

    Ref<Velmora> source_;
    Ref<IMFMediaEventQueue> events_;
    Ref<IMFStreamDescriptor> descriptor_;
    StreamState state_ = StreamState::Stopped;
    bool active_ = false;
    bool endOfStream_ = false;
    bool endReported_ = false;
    bool discontinuity_ = true;  // the first sample of a stream starts its timeline
    float rate_ = 1.0f;
    std::deque<Ref<IMFSample>> samples_;
    std::deque<Ref<IUnknown>> tokens_;
};

// Shared between a source and its controller: the controller reaches the source only through it.
struct SourceLink {
    std::mutex Mutex;
    Velmora* Source = nullptr;
};

class Velmora final : public IMFMediaSource, public IMFGetService, public IMFRateControl,
                      public OpQueue<Velmora, SourceOp> {
public:
    static HRESULT CreateInstance(IPropertySet* configuration, Velmora** out);

    // IMFMediaEventGenerator / IMFMediaSource
    HRESULT GetEvent(std::uint32_t flags, IMFMediaEvent** event) override;
    HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
    HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
    HRESULT QueueEvent(MediaEventType type, const Guid& extendedType, HRESULT status,
                       const PropVariant* value) override;
    HRESULT GetCharacteristics(std::uint32_t* characteristics) override;
    HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override;
    HRESULT Start(IMFPresentationDescriptor* descriptor, const Guid* timeFormat, const PropVariant* position) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Shutdown() override;
    // IMFGetService / IMFRateControl
    HRESULT GetService(const Guid& service, IUnknown** object) override;
    HRESULT SetRate(bool thin, float rate) override;
    HRESULT GetRate(bool* thin, float* rate) override;

    HRESULT BeginOpen(IMFByteStream* stream, IMFAsyncCallback* callback);
    HRESULT EndOpen(IMFAsyncResult* result);

    // Behind the subtitles controller (all under the main lock).
    std::int32_t GetSubtitleStreamCount();
    HRESULT GetSubtitleName(std::int32_t id, std::string* name);
    HRESULT GetSubtitleLanguage(std::int32_t id, std::string* language);
    HRESULT GetSubtitleType(std::int32_t id, std::string* type);
    HRESULT GetSubtitleDescriptionBuffer(std::int32_t id, std::vector<std::uint8_t>* buffer);
    HRESULT SelectSubtitle(std::int32_t id);
    HRESULT ClearSubtitleSelection();
    std::int32_t GetSelectedSubtitle();
    std::int32_t GetDefaultSubtitle();
    bool IsShutDown();

    std::shared_ptr<SourceLink> Link() const { return link_; }

    // Used by the streams (under the main lock).
    std::recursive_mutex& MainLock() { return mainLock_; }
    HRESULT QueueAsyncOperation(OperationType type);
    void QueueSourceError(HRESULT status);

    // OpQueue
    HRESULT DispatchOperation(SourceOp* op) override;
    HRESULT ValidateOperation(SourceOp* op) override;

private:
    explicit Velmora(IPropertySet* configuration);
    ~Velmora() override;

    bool BecomeCurrent(SourceOp* op, bool evenIfBusy = false);
    void EndCurrent(SourceOp* op);

    HRESULT DoOpen(SourceOp* op);
    HRESULT DoStart(SourceOp* op);
    HRESULT DoPause(SourceOp* op);
    HRESULT DoStop(SourceOp* op);
    HRESULT DoSetRate(SourceOp* op);
    HRESULT OnRequestData(SourceOp* op);
    HRESULT OnEndOfStream(SourceOp* op);

    HRESULT OpenFile();
    // A TimestampScale of 0, or one whose times overflow for the first Cluster or the Duration, fails the open.
    HRESULT CheckTimestampScale();
    HRESULT CreateTrackStreams();
    HRESULT CreateStreamForTrack(const CTrackEntry& track, const ByteArray& codecPrivate);
    HRESULT InitPresentationDescriptor();
    HRESULT ValidatePresentationDescriptor(IMFPresentationDescriptor* descriptor);
    HRESULT StartStreams(IMFPresentationDescriptor* descriptor, const PropVariant& position, bool seek);

    HRESULT ReadBlocks();
    // Reads the Timestamp of the Cluster under ClusterCursor; a Cluster whose Timestamp cannot be read
    // is skipped for the next Cluster found by scanning. False when none is found.
    bool EnterCluster();
    bool StreamsNeedData();
    HRESULT ProcessBlock(std::uint64_t clusterTimestamp);
    HRESULT CreateSamples(MatroskaStream* stream, MatroskaReader::CBlock& block, std::int64_t start, std::int64_t end,
                          bool keyFrame);
    HRESULT EndOfAllStreams();
    void Rewind();
    void SeekToTime(std::int64_t target);
    // The track whose key frames a seek lands on: the first video stream's, else the first audio
    // stream's (tracks without a stream never drive it).
    std::uint64_t SeekTrack();
    HRESULT ReadFailure();

    MatroskaStream* StreamForTrack(std::uint64_t number);
    // The subtitle streams in table order, numbered from 0: the first for which match (index, stream)
    // holds, with its index; (-1, null) when none does or the source is shut down. Under the main lock.
    template <typename Match>
    std::pair<std::int32_t, MatroskaStream*> FindSubtitle(Match&& match);
    // Takes the main lock, finds subtitle stream id and hands it to use; missing when there is none.
    template <typename Use>
    HRESULT WithSubtitleStream(std::int32_t id, HRESULT missing, Use&& use);

    std::recursive_mutex mainLock_;
    std::recursive_mutex opLock_;
    SourceState state_ = SourceState::Invalid;

    // File model and reading position (under the operation lock).
    Ref<IMFByteStream> byteStream_;
    Ref<IMFByteStream> recorder_;  // the byte stream as the reader sees it, remembering a failed read
    Ref<MatroskaReader::CStreamReader> reader_;
    std::unique_ptr<MatroskaReader::CMatroskaFile> file_;
    std::unique_ptr<MatroskaReader::CElement> root_;
    std::unique_ptr<MatroskaReader::CElement> segmentCursor_;
    std::unique_ptr<MatroskaReader::CElement> clusterCursor_;
    std::unique_ptr<MatroskaReader::CElement> blockCursor_;
    MatroskaReader::CCluster cluster_;
    bool readFailureReported_ = false;
    bool resyncGaveUp_ = false;  // a scan for the next Cluster ran into its bound

    Ref<IMFMediaEventQueue> events_;
    Ref<IMFPresentationDescriptor> descriptor_;
    std::vector<Ref<MatroskaStream>> streams_;
    std::uint32_t pendingEndOfStreamCount_ = 0;
    Ref<SourceOp> currentOperation_;
    Ref<SourceOp> pendingRequest_;
    bool requestQueued_ = false;
    float rate_ = 1.0f;
    std::int64_t duration_ = 0;
    Ref<IPropertySet> configuration_;
    Ref<IMFTransform> subtitleEffect_;
    bool subtitleSelected_ = false;
    std::uint64_t selectedSubtitleTrack_ = 0;
    std::shared_ptr<SourceLink> link_;
};

// Track media types (MediaTypes.cpp). avc receives the AVC state for the stream.
HRESULT CreateVideoMediaType(const CTrackEntry& track, const ByteArray& codecPrivate, IMFMediaType** out,
                             AvcState* avc);
HRESULT CreateAudioMediaType(const CTrackEntry& track, const ByteArray& codecPrivate, IMFMediaType** out);
HRESULT CreateSubtitleMediaType(const CTrackEntry& track, IMFMediaType** out);
void LogMediaType(IMFMediaType* type);
// An AVC frame in length-prefixed form rewritten in place to start codes; false (frame untouched past
// the point reached) when a length field or a NAL unit runs past the frame.
bool ConvertAvcFrame(ByteArray& frame, std::uint32_t nalLengthSize, std::vector<std::uint8_t>* nalSizes);

inline constexpr std::size_t MaxStreams = 32;

}  // namespace Velmora
