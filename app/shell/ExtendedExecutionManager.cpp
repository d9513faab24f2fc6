/*
 * Holds at most one extended-execution session and replaces or drops it as activity changes and
 * revocations come in. Requests run through BeginAsync, which keeps a new session local until the
 * system allows it and only then stores it. Everything mutable lives in a shared State, so a
 * suspended request or a posted revocation can finish after the manager is gone. IsRequesting
 * keeps two requests from overlapping.
 */
#include "app/shell/ExtendedExecutionManager.h"

#include "ads/analytics/AppAnalytics.h"
#include "platform/core/ExceptionText.h"
#include "platform/core/Log.h"

namespace Rivulo {

namespace {

const Platform::Logger kLog("background");

}  // namespace

// A running request holds this strongly, while revocation handlers hold it weakly. It can
// therefore outlive the manager during a request, which is why a successful lock() proves nothing
// about the manager and Alive is checked as well.
struct ExtendedExecutionManager::State {
    std::shared_ptr<Platform::IExecutor> Dispatcher;
    SessionFactory CreateSession;
    std::function<bool()> IsDownloading;
    std::unique_ptr<Platform::IExtendedExecutionSession> Session;
    bool IsRequesting = false;
    bool Alive = true;  // false once the manager went
};

ExtendedExecutionManager::ExtendedExecutionManager(std::shared_ptr<Platform::IExecutor> dispatcher,
                                                   SessionFactory createSession, std::function<bool()> isDownloading)
    : state_(std::make_shared<State>()) {
    state_->Dispatcher = std::move(dispatcher);
    state_->CreateSession = std::move(createSession);
    state_->IsDownloading = std::move(isDownloading);
}

ExtendedExecutionManager::~ExtendedExecutionManager() {
    state_->Alive = false;
    Clear(*state_);
}

bool ExtendedExecutionManager::HasSession() const { return state_->Session != nullptr; }

bool ExtendedExecutionManager::IsRequesting() const { return state_->IsRequesting; }

void ExtendedExecutionManager::Report(std::exception_ptr error) {
    kLog.Write("extended execution: {}", Platform::DescribeException(error));
    Orvel::Analytics::AppAnalytics::TrackException(error, "OnError");
}

void ExtendedExecutionManager::Clear(State& state) {
    if (state.Session) {
        // The handler is detached first, so the session has none left to call while it is being
        // destroyed.
        state.Session->SetRevoked(nullptr);
        state.Session.reset();
    }
}

void ExtendedExecutionManager::ClearExtendedExecution() { Clear(*state_); }

Platform::Task<void> ExtendedExecutionManager::BeginExtendedExecutionAsync() { return BeginAsync(state_); }

Platform::Task<void> ExtendedExecutionManager::BeginAsync(std::shared_ptr<State> state) {
    // A second caller completes at once, without waiting for the outcome of the request already
    // running.
    if (state->IsRequesting) {
        co_return;
    }
    state->IsRequesting = true;
    try {
        // The held session goes before the new one is asked for, so a denied or failed request
        // ends with none.
        Clear(*state);
        std::unique_ptr<Platform::IExtendedExecutionSession> session = state->CreateSession();
        session->SetReason(Platform::ExtendedExecutionReason::Unspecified);
        session->SetDescription(Description);
        // The capture is weak because State owns the session and the session holds this handler; a
        // strong pointer would form a cycle that keeps both alive.
        session->SetRevoked([weak = std::weak_ptr<State>(state)](Platform::IExtendedExecutionSession& sender,
                                                                  Platform::ExtendedExecutionRevokedReason reason) {
            Revoked(weak, &sender, reason);
        });
        const Platform::ExtendedExecutionResult result = co_await session->RequestExtensionAsync();
        if (result == Platform::ExtendedExecutionResult::Allowed && state->Alive) {
            state->Session = std::move(session);
        } else {
            // Denied, or the manager went meanwhile: the session ends here.
            session->SetRevoked(nullptr);
            session.reset();
        }
    } catch (...) {
        // Without this reset every later request would return at the guard above. The exception
        // then goes to Report, or to whoever awaits BeginExtendedExecutionAsync.
        state->IsRequesting = false;
        throw;
    }
    state->IsRequesting = false;
}

void ExtendedExecutionManager::UpdateExtendedExecution(bool active) {
    if (active) {
        Platform::FireAndForget(BeginAsync(state_), Report);
    } else {
        ClearExtendedExecution();
    }
}

void ExtendedExecutionManager::RestoreExtendedExecutionIfNeeded(bool active) {
    // While a request is running no session is stored yet, so this can still call BeginAsync,
    // whose guard ends the extra call.
    if (active && !state_->Session) {
        Platform::FireAndForget(BeginAsync(state_), Report);
    }
}

void ExtendedExecutionManager::SessionRevoked(Platform::IExtendedExecutionSession& sender,
                                              Platform::ExtendedExecutionRevokedReason reason) {
    Revoked(state_, &sender, reason);
}

void ExtendedExecutionManager::Revoked(const std::weak_ptr<State>& weak, const Platform::IExtendedExecutionSession* sender,
                                       Platform::ExtendedExecutionRevokedReason reason) {
    auto state = weak.lock();
    if (!state) {
        return;
    }
    // Revocations come on any thread: the work is the dispatcher's.
    state->Dispatcher->Post([weak, sender, reason] {
        auto state = weak.lock();
        // The session may have been replaced or destroyed before this work runs. The sender is
        // therefore only compared as an address, never dereferenced, and a revocation from a
        // session no longer held is ignored.
        if (!state || !state->Alive || state->Session.get() != sender) {
            return;
        }
        if (reason == Platform::ExtendedExecutionRevokedReason::Resumed) {
            // BeginAsync clears the revoked session itself before asking again. An empty
            // IsDownloading callback counts as not downloading.
            if (state->IsDownloading && state->IsDownloading()) {
                Platform::FireAndForget(BeginAsync(state), Report);
            }
        } else {
            Clear(*state);
        }
    });
}

}  // namespace Rivulo
