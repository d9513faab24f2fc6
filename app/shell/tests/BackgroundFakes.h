/*
 * Plays the system's side for the background managers, so a test can drive them and compare what
 * they did as plain strings. FakeBackground owns the journal, the sessions and the activity flags,
 * and its Facilities returns callbacks that lead back into them. A session request stays open as a
 * completion source until the test answers or fails it, or completes at once from a script. The
 * callbacks, and the displays and sessions they create, refer back to the FakeBackground, which
 * must therefore outlive them.
 */
#pragma once

// Fakes of the background managers' system: display requests, extended-execution sessions whose
// requests the test answers, a media element, and the helper's commands, all writing one journal.
// Each entry notes whether it was made on the UI dispatcher's thread.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/BackgroundExecutionManager.h"
#include "app/shell/IMediaElement.h"
#include "platform/core/Executor.h"
#include "platform/core/Task.h"

namespace Rivulo::Testing {

class BackgroundJournal {
public:
    // With a null ui the thread check is off and OffUi stays empty.
    explicit BackgroundJournal(const Platform::IExecutor* ui = nullptr) : ui_(ui) {}

    void Add(std::string entry) {
        std::lock_guard lock(mutex_);
        if (ui_ != nullptr && !ui_->IsCurrent()) {
            // Copied before the move below, which leaves entry unspecified.
            offUi_.push_back(entry);
        }
        entries_.push_back(std::move(entry));
    }
    // The entries since the last Take.
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(entries_, {});
    }
    // Take does not clear these, so they cover the journal's whole life.
    std::vector<std::string> OffUi() const {
        std::lock_guard lock(mutex_);
        return offUi_;
    }

private:
    const Platform::IExecutor* ui_;
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
    std::vector<std::string> offUi_;
};

class FakeDisplayRequest final : public Platform::IDisplayRequest {
public:
    FakeDisplayRequest(BackgroundJournal& journal, int id) : journal_(journal), id_(std::to_string(id)) {}
    // Journalled so that a test sees when the manager drops its request, not just when it releases
    // it.
    ~FakeDisplayRequest() override { journal_.Add("display " + id_ + " gone"); }
    void RequestActive() override { journal_.Add("display " + id_ + " active"); }
    void RequestRelease() override { journal_.Add("display " + id_ + " release"); }

private:
    BackgroundJournal& journal_;
    std::string id_;
};

// Requests wait for the test's answer (Answer), unless answers were given in advance (Script).
class FakeSessions {
public:
    explicit FakeSessions(BackgroundJournal& journal) : journal_(journal) {}

    class Session final : public Platform::IExtendedExecutionSession {
    public:
        Session(FakeSessions& owner, int id) : owner_(owner), id_(std::to_string(id)) {}
        ~Session() override {
            // Taken out of the live list first, so once the journal says gone, Last no longer
            // returns this session.
            owner_.Forget(this);
            owner_.journal_.Add("session " + id_ + " gone");
        }
        void SetReason(Platform::ExtendedExecutionReason) override {}
        void SetDescription(std::string description) override { description_ = std::move(description); }
        void SetRevoked(RevokedHandler handler) override { revoked_ = std::move(handler); }
        Platform::Task<Platform::ExtendedExecutionResult> RequestExtensionAsync() override {
            // The text is the description at this moment, so SetDescription has to come before the
            // request.
            owner_.journal_.Add("session " + id_ + " request: " + description_);
            return owner_.Pending(this);
        }
        // Runs the handler on the calling thread, which lets a test raise a revocation from
        // another thread; does nothing when no handler is set.
        void Revoke(Platform::ExtendedExecutionRevokedReason reason) {
            if (revoked_) {
                revoked_(*this, reason);
            }
        }

    private:
        FakeSessions& owner_;
        std::string id_;
        std::string description_;
        RevokedHandler revoked_;
    };

    std::unique_ptr<Platform::IExtendedExecutionSession> Create() {
        std::lock_guard lock(mutex_);
        auto session = std::make_unique<Session>(*this, ++made_);
        live_.push_back(session.get());
        return session;
    }
    // Answers the oldest open request; false when there is none.
    bool Answer(Platform::ExtendedExecutionResult result) { return Finish([&](auto& s) { s.SetResult(result); }); }
    bool Fail() {
        return Finish([](auto& s) { s.SetException(std::make_exception_ptr(std::runtime_error("no lock"))); });
    }
    // The next requests are answered at once with these, in order.
    void Script(std::vector<Platform::ExtendedExecutionResult> answers) {
        std::lock_guard lock(mutex_);
        // Replaces what is left of an earlier script; requests already open still wait for Answer
        // or Fail.
        script_ = std::move(answers);
    }
    size_t Open() const {
        std::lock_guard lock(mutex_);
        return open_.size();
    }
    // The live session made last (null when it went).
    Session* Last() const {
        // With sessions 1 and 2 live, destroying 2 makes this return 1. The pointer is valid only
        // while that session lives.
        std::lock_guard lock(mutex_);
        return live_.empty() ? nullptr : live_.back();
    }

private:
    // A request is not tied to its session here: destroying the session leaves the request open,
    // so it can still be answered afterwards.
    Platform::Task<Platform::ExtendedExecutionResult> Pending(Session*) {
        std::lock_guard lock(mutex_);
        Platform::TaskCompletionSource<Platform::ExtendedExecutionResult> source;
        if (!script_.empty()) {
            source.SetResult(script_.front());
            script_.erase(script_.begin());
        } else {
            // The task returned below is completed later through this copy, which relies on copies
            // of a source sharing one state.
            open_.push_back(source);
        }
        return source.GetTask();
    }
    template <typename F>
    bool Finish(F&& complete) {
        Platform::TaskCompletionSource<Platform::ExtendedExecutionResult> source;
        {
            std::lock_guard lock(mutex_);
            if (open_.empty()) {
                return false;
            }
            source = open_.front();
            open_.erase(open_.begin());
        }
        // Completed outside the lock, because a continuation may run at once and create, request
        // or destroy a session, each of which locks mutex_ again.
        complete(source);
        return true;
    }
    void Forget(Session* session) {
        std::lock_guard lock(mutex_);
        std::erase(live_, session);
    }

    BackgroundJournal& journal_;
    mutable std::mutex mutex_;
    int made_ = 0;
    std::vector<Session*> live_;
    std::vector<Platform::TaskCompletionSource<Platform::ExtendedExecutionResult>> open_;
    std::vector<Platform::ExtendedExecutionResult> script_;
};

class FakeMediaElement final : public IMediaElement {
public:
    explicit FakeMediaElement(BackgroundJournal& journal) : journal_(journal) {}
    MediaElementState CurrentState() const override { return state_; }
    void SetSource(std::shared_ptr<std::istream>, const std::string& contentType) override {
        journal_.Add("element source " + contentType);
        // Goes straight to Playing; a test that needs Opening or Buffering uses Move. The entry
        // above is written first, so whatever the handler journals follows it.
        Move(MediaElementState::Playing);
    }
    void Stop() override {
        journal_.Add("element stop");
        Move(MediaElementState::Stopped);
    }
    void Pause() override {
        journal_.Add("element pause");
        Move(MediaElementState::Paused);
    }
    void SetHandlers(MediaElementHandlers handlers) override { handlers_ = std::move(handlers); }

    // The element's own changes (buffering, the track's end).
    void Move(MediaElementState state) {
        // Stored before the call, since the handler gets no argument and has to read CurrentState.
        // The handler runs even when the state is the same as before.
        state_ = state;
        if (handlers_.CurrentStateChanged) {
            handlers_.CurrentStateChanged();
        }
    }
    // Leaves the state alone; a test that wants the element stopped at the end calls Move first.
    void End() {
        if (handlers_.MediaEnded) {
            handlers_.MediaEnded();
        }
    }

private:
    BackgroundJournal& journal_;
    MediaElementState state_ = MediaElementState::Closed;
    MediaElementHandlers handlers_;
};

// The managers' facilities over the fakes; activity read from the two flags.
struct FakeBackground {
    explicit FakeBackground(const Platform::IExecutor* ui = nullptr) : journal(ui), sessions(journal) {}

    BackgroundExecutionManager::Facilities Facilities() {
        BackgroundExecutionManager::Facilities f;
        f.CreateDisplayRequest = [this] { return std::make_unique<FakeDisplayRequest>(journal, ++displays); };
        f.CreateSession = [this] { return sessions.Create(); };
        f.MediaControls = controls;
        f.OpenTrack = [this](const std::string& uri) {
            journal.Add("open " + uri);
            return Platform::FromResult(BackgroundPlayerManager::Track{std::make_shared<std::istringstream>("mp3"), "audio/mpeg"});
        };
        f.SendCommand = [this](std::string group) {
            journal.Add("launch " + group);
            return Platform::FromResult(true);
        };
        f.SendCommandToServiceConnection = [this](std::string option) {
            journal.Add("connection " + option);
            return Platform::FromResult(true);
        };
        // Read at each call, so a test can change the flags after the manager was built.
        f.IsActive = [this] { return active.load(); };
        f.IsDownloading = [this] { return downloading.load(); };
        return f;
    }

    // Comes before sessions, which is built with a reference to it.
    BackgroundJournal journal;
    FakeSessions sessions;
    std::atomic<int> displays{0};
    std::atomic<bool> active{false};
    std::atomic<bool> downloading{false};
    std::shared_ptr<Platform::MediaControls::SystemMediaTransportControls> controls =
        std::make_shared<Platform::MediaControls::SystemMediaTransportControls>();
};

}  // namespace Rivulo::Testing
