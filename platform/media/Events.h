#pragma once

// Media events and the event queue that sources, streams and the player's pipeline raise them on.
//
// IMFMediaEventQueue: QueueEvent never blocks. GetEvent waits for the next event (or answers
// MF_E_NO_EVENTS_AVAILABLE at once with MF_EVENT_FLAG_NO_WAIT). BeginGetEvent registers one
// callback that runs on the work queue when an event is there, and EndGetEvent hands the event to it;
// a second BeginGetEvent before that is MF_E_MULTIPLE_BEGIN. Shutdown releases every queued event,
// wakes blocked GetEvent calls and a pending callback with MF_E_SHUTDOWN, and from then on every call
// answers MF_E_SHUTDOWN. Thread-safe.

#include <cstdint>

#include "platform/media/Async.h"
#include "platform/media/Attributes.h"
#include "platform/media/Guid.h"
#include "platform/media/HResult.h"
#include "platform/media/PropVariant.h"
#include "platform/media/Unknown.h"

namespace Rivulo::Platform::Media {

enum MediaEventType : std::uint32_t {
    MEUnknown = 0,
    MEError = 1,
    MEExtendedType = 2,
    MENonFatalError = 3,
    MESessionStarted = 103,
    MESessionEnded = 107,
    MENewPresentation = 200,
    MESourceStarted = 201,
    MEStreamStarted = 202,
    MESourceSeeked = 203,
    MEStreamSeeked = 204,
    MENewStream = 205,
    MEUpdatedStream = 206,
    MESourceStopped = 207,
    MEStreamStopped = 208,
    MESourcePaused = 209,
    MEStreamPaused = 210,
    MEEndOfPresentation = 211,
    MEEndOfStream = 212,
    MEMediaSample = 213,
    MEStreamTick = 214,
    MEStreamThinMode = 215,
    MEStreamFormatChanged = 216,
    MESourceRateChanged = 217,
    MESourceCharacteristicsChanged = 219,
    MEBufferingStarted = 222,
    MEBufferingStopped = 223,
};

inline constexpr std::uint32_t MF_EVENT_FLAG_NO_WAIT = 0x1;

class IMFMediaEvent : public IMFAttributes {
public:
    virtual HRESULT GetType(MediaEventType* type) = 0;
    virtual HRESULT GetExtendedType(Guid* extendedType) = 0;
    // The status the event carries (a failure for MEError); E_POINTER for a null out.
    virtual HRESULT GetStatus(HRESULT* status) = 0;
    virtual HRESULT GetValue(PropVariant* value) = 0;

protected:
    ~IMFMediaEvent() override;
};

class IMFMediaEventGenerator : public virtual IUnknown {
public:
    virtual HRESULT GetEvent(std::uint32_t flags, IMFMediaEvent** event) = 0;
    virtual HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) = 0;
    virtual HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) = 0;
    virtual HRESULT QueueEvent(MediaEventType type, const Guid& extendedType, HRESULT status,
                               const PropVariant* value) = 0;

protected:
    ~IMFMediaEventGenerator() override;
};

class IMFMediaEventQueue : public virtual IUnknown {
public:
    virtual HRESULT GetEvent(std::uint32_t flags, IMFMediaEvent** event) = 0;
    virtual HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) = 0;
    virtual HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) = 0;
    virtual HRESULT QueueEvent(IMFMediaEvent* event) = 0;
    // value may be null (an event without a value).
    virtual HRESULT QueueEventParamVar(MediaEventType type, const Guid& extendedType, HRESULT status,
                                       const PropVariant* value) = 0;
    // The value is the interface (VT_UNKNOWN), or empty for null.
    virtual HRESULT QueueEventParamUnk(MediaEventType type, const Guid& extendedType, HRESULT status,
                                       IUnknown* value) = 0;
    virtual HRESULT Shutdown() = 0;

protected:
    ~IMFMediaEventQueue() override;
};

HRESULT MFCreateEventQueue(IMFMediaEventQueue** out);
HRESULT MFCreateMediaEvent(MediaEventType type, const Guid& extendedType, HRESULT status, const PropVariant* value,
                           IMFMediaEvent** out);

}  // namespace Rivulo::Platform::Media
