/*
 * Replaces the banner kits, the HTTP layer and the wall clock with objects that a test steers
 * through public fields and then inspects. FakeFactory hands out FakeBanners at once, as failures
 * or on Release, FakeHttp does much the same for requests, and both log a call before deciding how
 * to answer it. DownloaderFixture and Reports supply the environment and the recording handlers.
 * The recorders take no lock, and what they hand out can point back into them, so they have to
 * outlive the objects under test.
 */
#pragma once

// Fixtures of the banner tests: a UI dispatcher that the test thread pumps, scripted banners and a
// factory, and a downloader environment in a temporary folder with a manual clock.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ads/banners/BannerManager.h"
#include "platform/core/Executor.h"
#include "platform/storage/SettingsContainer.h"
#include "platform/storage/TransactedFile.h"
#include "tests/support/PumpedDispatcher.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TempDir.h"

namespace Orvel::UniversalBanner::Testing {

namespace Platform = Rivulo::Platform;
using namespace Orvel::UniversalBanner::UWP;
using Rivulo::Testing::ScriptedHttpServer;
using Rivulo::Testing::TempDir;

using Rivulo::Testing::PumpedDispatcher;

class FakeBanner : public IBanner {
public:
    explicit FakeBanner(BannerInfo info, Size size = {320, 50}) : info_(std::move(info)), size_(size) {}

    bool IsAutoOpenEnable() const override { return autoOpen_; }
    void SetIsAutoOpenEnable(bool value) override { autoOpen_ = value; }
    int32_t RefreshCount() const override { return refreshCount_; }
    void SetRefreshCount(int32_t value) override { refreshCount_ = value; }
    BannerInfo& Info() override { return info_; }
    Size ControlSize() const override { return size_; }
    void UpdateSize(Size available) override {
        ++updates;
        // Takes the offer unchanged, so ControlSize() afterwards reports exactly what was last
        // offered: after UpdateSize({300, 250}) it is 300 by 250 and no longer the initial 320 by
        // 50.
        size_ = available;
    }
    void Unload() override { ++unloads; }

    void RaiseRefreshed() { Refreshed.Raise(*this, {}); }
    void RaiseFailed() { Failed.Raise(*this, {}); }
    void RaiseClicked(BannerClickedArgs e = {}) { Clicked.Raise(*this, e); }

    int updates = 0;
    int unloads = 0;

private:
    BannerInfo info_;
    Size size_;
    bool autoOpen_ = true;
    int32_t refreshCount_ = 0;
};

// Builds FakeBanners; per type: throw, return null, or hold the task until Release().
class FakeFactory : public IBannerFactory {
public:
    enum class Mode { Banner, Null, Throw, TooSmall, Hold };

    Platform::Task<std::shared_ptr<IBanner>> CreateBannerAsync(BannerInfo info, Size size) override {
        // Logged before the mode is looked up, so null, failed and held requests count as well,
        // and requests[i] and sizes[i] belong to the same call.
        requests.push_back(info.Id);
        sizes.push_back(size);
        Mode mode = Mode::Banner;
        if (auto it = modes.find(info.Type); it != modes.end()) {
            mode = it->second;
        }
        switch (mode) {
            case Mode::Null:
                return Platform::FromResult(std::shared_ptr<IBanner>());
            case Mode::Throw:
                // The exception travels inside the task, so the caller meets it on taking the
                // result and not in the call itself.
                return Platform::FromException<std::shared_ptr<IBanner>>(
                    std::make_exception_ptr(NotAvailableException("kit is not available on this system")));
            case Mode::TooSmall:
                return Platform::FromException<std::shared_ptr<IBanner>>(
                    std::make_exception_ptr(InvalidBannerSizeException()));
            case Mode::Hold: {
                // held and heldInfo grow in step, so one index names both. It counts held requests
                // only: if the first request was answered and the second held, the second is
                // Release(0).
                held.emplace_back();
                heldInfo.push_back(info);
                return held.back().GetTask();
            }
            case Mode::Banner:
                break;
        }
        auto banner = std::make_shared<FakeBanner>(info);
        // Shared ownership lets a test still read the counters after the code under test has
        // dropped its banner.
        made.push_back(banner);
        return Platform::FromResult(std::shared_ptr<IBanner>(banner));
    }

    // The banner joins made here and not when it was requested, so the order of made can differ
    // from that of requests. An index past the end throws std::out_of_range before anything is
    // recorded.
    void Release(size_t index) {
        auto banner = std::make_shared<FakeBanner>(heldInfo.at(index));
        made.push_back(banner);
        held.at(index).TrySetResult(std::shared_ptr<IBanner>(banner));
    }

    std::map<BannerType, Mode> modes;
    std::vector<int32_t> requests;
    std::vector<Size> sizes;
    std::vector<std::shared_ptr<FakeBanner>> made;
    std::vector<Platform::TaskCompletionSource<std::shared_ptr<IBanner>>> held;
    std::vector<BannerInfo> heldInfo;
};

// Downloads and caches in a fresh folder, settings in its own file, wall time from a manual clock.
struct DownloaderFixture {
    Rivulo::Testing::TempDir Folder{"rivulo-banners"};
    Platform::ManualClock Clock;
    // The settings store of a path lives for the process: a case that needs fresh settings names a new file.
    std::string SettingsName = "settings.json";

    DownloaderEnvironment Environment(std::shared_ptr<IHttpGet> http = nullptr) {
        DownloaderEnvironment environment;
        environment.Http = std::move(http);
        // The environment keeps a pointer to the fixture's clock, so later changes to Clock reach
        // a downloader that is already built.
        environment.Clock = &Clock;
        environment.Folder = [path = Folder.Path()] { return path; };
        // Environments made under one SettingsName share a store, so a second one can show what a
        // downloader wrote through the first.
        environment.Settings = Platform::SettingsContainer::FromFile(Folder.Path() / SettingsName);
        environment.Options.TotalTimeout = std::chrono::seconds(10);
        return environment;
    }
};

// A recorder of the manager's reports.
struct Reports {
    std::vector<std::string> Errors;
    std::vector<std::pair<std::string, std::string>> Events;

    ErrorHandler OnError() {
        return [this](const ErrorEventArgs& e) {
            // An exception_ptr gives no access to its text, so it is rethrown to reach what(). Ex
            // must not be null, as std::rethrow_exception demands.
            try {
                std::rethrow_exception(e.Ex);
            } catch (const std::exception& ex) {
                Errors.push_back(ex.what());
            } catch (...) {
                Errors.push_back("?");
            }
        };
    }
    AnalyticsHandler OnEvent() {
        return [this](const AnalyticsEventArgs& e) { Events.emplace_back(e.Title, e.Info); };
    }
};

}  // namespace Orvel::UniversalBanner::Testing

namespace Orvel::UniversalBanner::Testing {

// An HTTP layer that answers from a script or holds the request until the test answers it; a held
// request whose token is cancelled ends with Aborted.
class FakeHttp : public IHttpGet {
public:
    struct Call {
        std::string Url;
        Platform::CancellationToken Token;
        Platform::TaskCompletionSource<Net::HttpResponse> Source;
        std::shared_ptr<Platform::CancellationTokenRegistration> Registration;
    };

    Platform::Task<Net::HttpResponse> GetAsync(std::string url, Net::HttpOptions, Platform::CancellationToken token) override {
        auto call = std::make_shared<Call>();
        call->Url = url;
        call->Token = token;
        calls.push_back(call);
        // Answers are used up from the front until one is left: with A and B scripted, three calls
        // get A, B and B. With hold set an answer is still drawn, but dropped, and the request
        // waits.
        if (!answers.empty()) {
            Net::HttpResponse response = answers.front();
            if (answers.size() > 1) {
                answers.erase(answers.begin());
            }
            if (!hold) {
                return Platform::FromResult(std::move(response));
            }
        }
        // The callback gets the source and not the Call, because the Call holds the registration
        // of that same callback and could otherwise be kept alive by it.
        auto source = call->Source;
        call->Registration = std::make_shared<Platform::CancellationTokenRegistration>(token.Register([source] {
            Net::HttpResponse aborted;
            aborted.Error = Net::HttpError::Aborted;
            source.TrySetResult(std::move(aborted));
        }));
        return call->Source.GetTask();
    }

    static Net::HttpResponse Error(Net::HttpError error) {
        Net::HttpResponse response;
        response.Error = error;
        response.Message = "scripted";
        return response;
    }
    static Net::HttpResponse Ok(const std::string& body) {
        Net::HttpResponse response;
        response.Status = 200;
        response.Body.assign(body.begin(), body.end());
        return response;
    }

    std::vector<Net::HttpResponse> answers;  // the last one repeats; none: every call is held
    bool hold = false;
    std::vector<std::shared_ptr<Call>> calls;
};

}  // namespace Orvel::UniversalBanner::Testing
