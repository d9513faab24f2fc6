#pragma once

// Asynchronous calls and the library's work queue.
//
// A caller starts an operation with a callback and a state object; when the operation is done, the
// callback's Invoke runs with an IMFAsyncResult that carries the status, the state and (optionally)
// an object, and the caller collects the outcome with the operation's End call.
//
// MFPutWorkItem and MFInvokeCallback run callbacks on the library's own threads (a small pool started
// at first use, shared by every module in the process). Each item runs exactly once; items run in
// parallel, so a callback that needs order serialises itself. A callback may queue further items.
// At process exit the pool stops: items still queued are dropped (their references released).

#include <cstdint>

#include "platform/media/HResult.h"
#include "platform/media/Unknown.h"

namespace Rivulo::Platform::Media {

// Work queues. Every identifier runs on the one pool; the names exist for the callers' shape.
inline constexpr std::uint32_t MFASYNC_CALLBACK_QUEUE_STANDARD = 1;
inline constexpr std::uint32_t MFASYNC_CALLBACK_QUEUE_RT = 2;
inline constexpr std::uint32_t MFASYNC_CALLBACK_QUEUE_IO = 3;
inline constexpr std::uint32_t MFASYNC_CALLBACK_QUEUE_TIMER = 4;
inline constexpr std::uint32_t MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION = 7;

class IMFAsyncResult;

class IMFAsyncCallback : public virtual IUnknown {
public:
    // May answer E_NOTIMPL: the defaults (no flags, the standard queue) apply.
    virtual HRESULT GetParameters(std::uint32_t* flags, std::uint32_t* queue) = 0;
    virtual HRESULT Invoke(IMFAsyncResult* result) = 0;

protected:
    ~IMFAsyncCallback() override;
};

class IMFAsyncResult : public virtual IUnknown {
public:
    // The caller's state object (null when there is none: S_OK, *state null).
    virtual HRESULT GetState(IUnknown** state) = 0;
    virtual HRESULT GetStatus() = 0;
    virtual HRESULT SetStatus(HRESULT status) = 0;
    // The object the operation produced: E_POINTER for a null out, E_FAIL when there is none.
    virtual HRESULT GetObject(IUnknown** object) = 0;
    // The state without a reference (valid while the result lives).
    virtual IUnknown* GetStateNoAddRef() = 0;
    virtual IMFAsyncCallback* GetCallbackNoAddRef() = 0;

protected:
    ~IMFAsyncResult() override;
};

// A result with status S_OK for callback (may be null: the result is then only a carrier).
HRESULT MFCreateAsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state, IMFAsyncResult** out);
// Queues result's callback to be invoked with result. E_POINTER when result or its callback is null.
HRESULT MFInvokeCallback(IMFAsyncResult* result);
// Queues callback->Invoke with a new S_OK result holding state. MF_E_SHUTDOWN once the pool stopped.
HRESULT MFPutWorkItem(std::uint32_t queue, IMFAsyncCallback* callback, IUnknown* state);
// Queues result's callback with result itself.
HRESULT MFPutWorkItemEx(std::uint32_t queue, IMFAsyncResult* result);

// The pool's thread count (for tests and diagnostics).
unsigned MFWorkQueueThreadCount() noexcept;

}  // namespace Rivulo::Platform::Media
