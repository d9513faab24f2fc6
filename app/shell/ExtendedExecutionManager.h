#pragma once

// Keeps the system awake while torrents are active with an extended-execution session (a logind
// sleep lock here): asked for when activity starts, given back when it ends. A request already on
// its way stands for the next ones; a denied or failed request leaves no session, and the next
// activity change or window activation asks again. A revocation because the app resumed asks at
// once while downloading; one by system policy clears the session.
//
// Threads: made, used and destroyed on the UI thread (the dispatcher's), revocations included
// (they are posted there). A request finishing after the manager went gives its session back.
// Failures go to OnError (TrackException "OnError"); nothing escapes.

#include <functional>
#include <memory>

#include "platform/core/Executor.h"
#include "platform/core/Task.h"
#include "platform/power/ExtendedExecution.h"

namespace Rivulo {

class ExtendedExecutionManager {
public:
    using SessionFactory = std::function<std::unique_ptr<Platform::IExtendedExecutionSession>()>;
    static constexpr const char* Description = "Long operation is in progress";

    // isDownloading: the torrent list's IsDownloading (false when there is none).
    ExtendedExecutionManager(std::shared_ptr<Platform::IExecutor> dispatcher, SessionFactory createSession,
                             std::function<bool()> isDownloading);
    ~ExtendedExecutionManager();

    ExtendedExecutionManager(const ExtendedExecutionManager&) = delete;
    ExtendedExecutionManager& operator=(const ExtendedExecutionManager&) = delete;

    // Fire-and-forget: a session while active, none otherwise.
    void UpdateExtendedExecution(bool active);
    // Fire-and-forget: asks when active and none is held.
    void RestoreExtendedExecutionIfNeeded(bool active);
    Platform::Task<void> BeginExtendedExecutionAsync();
    void ClearExtendedExecution();
    void SessionRevoked(Platform::IExtendedExecutionSession& sender, Platform::ExtendedExecutionRevokedReason reason);

    bool HasSession() const;
    bool IsRequesting() const;

    struct State;

private:
    static Platform::Task<void> BeginAsync(std::shared_ptr<State> state);
    static void Clear(State& state);
    static void Revoked(const std::weak_ptr<State>& state, const Platform::IExtendedExecutionSession* sender,
                        Platform::ExtendedExecutionRevokedReason reason);
    static void Report(std::exception_ptr error);

    std::shared_ptr<State> state_;
};

}  // namespace Rivulo
