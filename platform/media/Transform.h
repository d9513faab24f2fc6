/*
 * Sets the contract between the pipeline and a transform: constants, plain records and an
 * interface of pure virtual methods, with no logic of its own. A caller picks media types per
 * stream, announces state changes through messages, then moves samples with ProcessInput and
 * ProcessOutput. Outcomes come back as HRESULT and results go through out pointers, so interfaces
 * handed out follow the one-reference rule of IUnknown.
 */
#pragma once

// Transforms (effects): one or more input streams in, one output stream out, driven by the pipeline
// with ProcessInput / ProcessOutput. The player uses them as video effects (ARGB32 frames) and audio
// effects (float samples); a transform may also take private inputs on further stream numbers.

#include <cstdint>

#include "platform/media/Attributes.h"
#include "platform/media/Events.h"
#include "platform/media/Sample.h"

namespace Rivulo::Platform::Media {

// Passed in the flags of SetInputType or SetOutputType to ask whether a type would be accepted,
// without making it current.
inline constexpr std::uint32_t MFT_SET_TYPE_TEST_ONLY = 0x1;

// These are separate bits for MFT_INPUT_STREAM_INFO::dwFlags and combine with OR: whole samples
// plus one sample per buffer is 0x1 | 0x2 = 0x3.
inline constexpr std::uint32_t MFT_INPUT_STREAM_WHOLE_SAMPLES = 0x1;
inline constexpr std::uint32_t MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER = 0x2;
inline constexpr std::uint32_t MFT_INPUT_STREAM_FIXED_SAMPLE_SIZE = 0x4;

inline constexpr std::uint32_t MFT_OUTPUT_STREAM_WHOLE_SAMPLES = 0x1;
inline constexpr std::uint32_t MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER = 0x2;
inline constexpr std::uint32_t MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE = 0x4;
// With PROVIDES the transform allocates the output sample and the caller leaves pSample null; with
// CAN_PROVIDE either side may supply it.
inline constexpr std::uint32_t MFT_OUTPUT_STREAM_PROVIDES_SAMPLES = 0x100;
inline constexpr std::uint32_t MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES = 0x200;

inline constexpr std::uint32_t MFT_INPUT_STATUS_ACCEPT_DATA = 0x1;
inline constexpr std::uint32_t MFT_OUTPUT_STATUS_SAMPLE_READY = 0x1;

// The fixed 32-bit underlying type keeps the notification values, which start at 0x10000000, well
// apart from the small command values.
enum MFT_MESSAGE_TYPE : std::uint32_t {
    MFT_MESSAGE_COMMAND_FLUSH = 0,
    MFT_MESSAGE_COMMAND_DRAIN = 1,
    MFT_MESSAGE_SET_D3D_MANAGER = 2,
    MFT_MESSAGE_NOTIFY_BEGIN_STREAMING = 0x10000000,
    MFT_MESSAGE_NOTIFY_END_STREAMING = 0x10000001,
    MFT_MESSAGE_NOTIFY_END_OF_STREAM = 0x10000002,
    MFT_MESSAGE_NOTIFY_START_OF_STREAM = 0x10000003,
};

struct MFT_INPUT_STREAM_INFO {
    std::int64_t hnsMaxLatency = 0;
    std::uint32_t dwFlags = 0;
    std::uint32_t cbSize = 0;
    std::uint32_t cbMaxLookahead = 0;
    std::uint32_t cbAlignment = 0;
};

struct MFT_OUTPUT_STREAM_INFO {
    std::uint32_t dwFlags = 0;
    std::uint32_t cbSize = 0;
    std::uint32_t cbAlignment = 0;
};

// The struct has no destructor, so pSample is not released with it: whoever receives a sample from
// the transform must drop that reference, for instance through Ref::Adopt.
struct MFT_OUTPUT_DATA_BUFFER {
    std::uint32_t dwStreamID = 0;
    IMFSample* pSample = nullptr;  // the caller's sample, or one the transform provides (a reference)
    std::uint32_t dwStatus = 0;
    IUnknown* pEvents = nullptr;  // unused: transforms here raise no output events
};

// Virtual inheritance lets an object combine this with other interfaces and still have one
// reference count.
class IMFTransform : public virtual IUnknown {
public:
    virtual HRESULT GetStreamLimits(std::uint32_t* inputMinimum, std::uint32_t* inputMaximum,
                                    std::uint32_t* outputMinimum, std::uint32_t* outputMaximum) = 0;
    virtual HRESULT GetStreamCount(std::uint32_t* inputs, std::uint32_t* outputs) = 0;
    // The two sizes are array capacities in elements, not bytes.
    virtual HRESULT GetStreamIDs(std::uint32_t inputSize, std::uint32_t* inputIds, std::uint32_t outputSize,
                                 std::uint32_t* outputIds) = 0;
    virtual HRESULT GetInputStreamInfo(std::uint32_t stream, MFT_INPUT_STREAM_INFO* info) = 0;
    virtual HRESULT GetOutputStreamInfo(std::uint32_t stream, MFT_OUTPUT_STREAM_INFO* info) = 0;
    virtual HRESULT GetAttributes(IMFAttributes** attributes) = 0;
    virtual HRESULT GetInputStreamAttributes(std::uint32_t stream, IMFAttributes** attributes) = 0;
    virtual HRESULT GetOutputStreamAttributes(std::uint32_t stream, IMFAttributes** attributes) = 0;
    virtual HRESULT DeleteInputStream(std::uint32_t stream) = 0;
    virtual HRESULT AddInputStreams(std::uint32_t count, std::uint32_t* ids) = 0;
    virtual HRESULT GetInputAvailableType(std::uint32_t stream, std::uint32_t index, IMFMediaType** type) = 0;
    virtual HRESULT GetOutputAvailableType(std::uint32_t stream, std::uint32_t index, IMFMediaType** type) = 0;
    // type null clears the stream's type.
    virtual HRESULT SetInputType(std::uint32_t stream, IMFMediaType* type, std::uint32_t flags) = 0;
    virtual HRESULT SetOutputType(std::uint32_t stream, IMFMediaType* type, std::uint32_t flags) = 0;
    virtual HRESULT GetInputCurrentType(std::uint32_t stream, IMFMediaType** type) = 0;
    virtual HRESULT GetOutputCurrentType(std::uint32_t stream, IMFMediaType** type) = 0;
    virtual HRESULT GetInputStatus(std::uint32_t stream, std::uint32_t* flags) = 0;
    virtual HRESULT GetOutputStatus(std::uint32_t* flags) = 0;
    virtual HRESULT SetOutputBounds(std::int64_t lowerBound, std::int64_t upperBound) = 0;
    virtual HRESULT ProcessEvent(std::uint32_t stream, IMFMediaEvent* event) = 0;
    // parameter: the message's argument (an interface for MFT_MESSAGE_SET_D3D_MANAGER, else 0).
    virtual HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, std::uintptr_t parameter) = 0;
    virtual HRESULT ProcessInput(std::uint32_t stream, IMFSample* sample, std::uint32_t flags) = 0;
    // count is the number of entries in buffers, and each entry names its stream in dwStreamID;
    // status reports on the call as a whole, apart from the per-entry dwStatus.
    virtual HRESULT ProcessOutput(std::uint32_t flags, std::uint32_t count, MFT_OUTPUT_DATA_BUFFER* buffers,
                                  std::uint32_t* status) = 0;

protected:
    // Protected, so code holding an IMFTransform pointer cannot delete it and has to go through
    // Release.
    ~IMFTransform() override;
};

}  // namespace Rivulo::Platform::Media
