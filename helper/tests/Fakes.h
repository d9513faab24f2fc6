/*
 * Replaces the power service and the app launcher with in-memory objects that count successful
 * calls and throw SystemServiceError when a switch is set. A test sets the atomic switches on its
 * own thread while the code under test calls the interface on another, then reads the counters.
 * FakePower can also hold its callers until it is released, and SharedText collects output under a
 * lock so that it can be read mid-run.
 */
#pragma once

// Stand-ins for the system services, safe to use from several threads, and a thread-safe text sink.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

#include "helper/SystemServices.h"

namespace Rivulo::Testing {

class FakePower final : public Helper::IPowerService {
public:
    std::atomic<int> Taken{0};
    // Inhibitors alive now, while Taken never goes down: after two are taken and one is destroyed,
    // Taken is 2 and Held is 1.
    std::atomic<int> Held{0};
    std::atomic<int> PowerOffs{0};
    std::atomic<bool> FailInhibit{false};
    std::atomic<bool> FailPowerOff{false};

    // When set, both calls wait until Release() (to hold a request in progress).
    void Block() {
        std::lock_guard lock(mutex_);
        blocked_ = true;
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            blocked_ = false;
        }
        cv_.notify_all();
    }
    // Set under the mutex that the wait gives up, so a test that sees it true can call Release()
    // without the wake-up being missed.
    std::atomic<bool> Waiting{false};

    std::unique_ptr<Helper::IInhibitor> TakeSleepInhibitor() override {
        // Waiting comes before the check, so FailInhibit may still be changed while the call is
        // held.
        WaitIfBlocked();
        if (FailInhibit) {
            throw Helper::SystemServiceError("no inhibitor for you");
        }
        ++Taken;
        return std::make_unique<Inhibitor>(Held);
    }

    void PowerOff() override {
        WaitIfBlocked();
        if (FailPowerOff) {
            throw Helper::SystemServiceError("not authorised");
        }
        ++PowerOffs;
    }

private:
    void WaitIfBlocked() {
        std::unique_lock lock(mutex_);
        Waiting = blocked_;
        cv_.wait(lock, [&] { return !blocked_; });
        Waiting = false;
    }

    struct Inhibitor final : Helper::IInhibitor {
        explicit Inhibitor(std::atomic<int>& held) : held_(held) { ++held_; }
        ~Inhibitor() override { --held_; }
        // Refers to the counter inside FakePower, which must therefore outlive its inhibitors.
        std::atomic<int>& held_;
    };

    std::mutex mutex_;
    std::condition_variable cv_;
    bool blocked_ = false;
};

class FakeLauncher final : public Helper::IAppLauncher {
public:
    std::atomic<int> Launches{0};
    std::atomic<bool> Fail{false};

    void LaunchApp() override {
        if (Fail) {
            throw Helper::SystemServiceError("no such program");
        }
        ++Launches;
    }
};

// An ostream whose text may be read while other threads write.
class SharedText {
public:
    SharedText() : stream_(&buffer_) {}
    std::ostream& Stream() { return stream_; }
    std::string Text() { return buffer_.Text(); }

private:
    class Buffer final : public std::streambuf {
    public:
        std::string Text() {
            std::lock_guard lock(mutex_);
            return text_;
        }

    protected:
        int_type overflow(int_type c) override {
            // With no put area set, single characters arrive here; eof carries none, so nothing is
            // stored.
            if (c != traits_type::eof()) {
                std::lock_guard lock(mutex_);
                text_.push_back(static_cast<char>(c));
            }
            return c;
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            std::lock_guard lock(mutex_);
            text_.append(s, static_cast<size_t>(n));
            return n;
        }

    private:
        std::mutex mutex_;
        std::string text_;
    };

    Buffer buffer_;
    std::ostream stream_;
};

}  // namespace Rivulo::Testing
