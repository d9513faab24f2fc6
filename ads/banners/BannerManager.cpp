/*
 * Fetches the banner list, picks an entry at random in proportion to its share and keeps one
 * banner on show. Load starts LoadListAsync, which replaces bannerList_ and then starts
 * LoadBannerAsync; a refresh limit, a failure, a click or a new size starts that step again. Both
 * are coroutines, and listLoading_ and bannerLoading_ keep each from running twice at once.
 * listGeneration_ tells a running banner load that the list has changed under it. After each wait
 * the shared Life object is checked before a member is touched, because the manager may have been
 * destroyed meanwhile.
 */
#include "ads/banners/BannerManager.h"

#include <algorithm>
#include <cstdint>
#include <random>

#include "ads/banners/LocalDateTime.h"
#include "lib/utils/uwp/Helper.h"

namespace Orvel::UniversalBanner::UWP {

namespace Platform = Rivulo::Platform;

// Coroutines and error handlers hold their own reference to this, so Alive can still be read after
// the manager is gone.
struct BannerManager::Life {
    bool Alive = true;
    Platform::CancellationTokenSource Cancel;
};

namespace {

// Rethrowing is the way to learn the type behind an exception_ptr. LoadBannerAsync uses the answer
// to move on to another entry without reporting an error.
bool IsInvalidSize(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const InvalidBannerSizeException&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

BannerManager::BannerManager(std::shared_ptr<IBannerFactory> factory, Callbacks callbacks, ErrorHandler errorHandler,
                             AnalyticsHandler analyticsHandler, int32_t betweenUpdatesSeconds,
                             DownloaderEnvironment environment)
    : factory_(std::move(factory)),
      downloader_(betweenUpdatesSeconds, "BannerControl", std::move(environment)),
      errorHandler_(std::move(errorHandler)),
      analyticsHandler_(std::move(analyticsHandler)),
      callbacks_(std::move(callbacks)),
      life_(std::make_shared<Life>()) {
    // Returns a number from 0 to bound - 1, so bound must be at least 1; Pick calls it only with a
    // positive total.
    random_ = [engine = std::make_shared<std::mt19937_64>()](int64_t bound) {
        return std::uniform_int_distribution<int64_t>(0, bound - 1)(*engine);
    };
}

BannerManager::~BannerManager() {
    // Alive is cleared before the cancellation, so a coroutine resumed by it already sees that it
    // must not touch the manager.
    life_->Alive = false;
    life_->Cancel.Cancel();
    if (current_ && tokens_.size() == 3) {
        // The handlers capture this, so they are removed before Unload and cannot be called from
        // it. An exception must not leave the destructor, as that would end the program.
        current_->Failed.Remove(tokens_[0]);
        current_->Clicked.Remove(tokens_[1]);
        current_->Refreshed.Remove(tokens_[2]);
        try {
            current_->Unload();
        } catch (...) {
        }
    }
}

void BannerManager::ReportError(std::exception_ptr error) const {
    if (errorHandler_) {
        errorHandler_(ErrorEventArgs{std::move(error)});
    }
}

void BannerManager::SendAnalytics(const std::string& title, BannerType type) {
    if (analyticsHandler_) {
        analyticsHandler_(AnalyticsEventArgs{title, Base::BannerTypeName(type)});
    }
}

void BannerManager::Load(std::string policyUrl, bool forceReload) {
    // Set even for an empty address, so that banners can again be loaded from the list already
    // held.
    IsRunning = true;
    if (policyUrl.empty()) {
        return;
    }
    if (listLoading_) {
        // Only the latest request made during a load is kept; it replaces an earlier waiting one
        // and runs when the current load ends.
        pendingLoad_ = std::make_pair(std::move(policyUrl), forceReload);
        return;
    }
    listLoading_ = true;
    auto life = life_;
    Platform::FireAndForget(LoadListAsync(std::move(policyUrl), forceReload), [this, life](std::exception_ptr e) {
        if (life->Alive) {
            ReportError(e);
        }
    });
}

// Downloads and saves the list if it is due or forced, otherwise reads the local copy, then parses
// it. A failed unforced load is repeated once as a forced one, unless a waiting request takes its
// place.
Platform::Task<void> BannerManager::LoadListAsync(std::string policyUrl, bool forceReload) {
    auto life = life_;
    XmlDocument document;
    std::exception_ptr failure;
    bool abandoned = false;
    try {
        if (forceReload || downloader_.IsNeedToUpdate(policyUrl)) {
            document = co_await downloader_.GetXMLDocumentAsync(policyUrl, life->Cancel.Token());
            if (!life->Alive) {
                co_return;
            }
            // If saving fails, document is already set, so unless the failure counts as a
            // connection failure the list is parsed from memory.
            co_await downloader_.SaveLocalXMLDocumentAsync(document, policyUrl);
        }
    } catch (...) {
        // The failure is only stored here, because a coroutine may not wait inside a catch block
        // and the local copy is read with co_await.
        failure = std::current_exception();
    }
    if (!life->Alive) {
        co_return;
    }
    if (failure) {
        // Offline falls back to the local copy silently and Other does so after a report.
        // Connection skips the local copy and keeps its failure, which is reported further down
        // before the retry.
        switch (ClassifyDownloadFailure(failure)) {
            case DownloadFailureKind::Offline:
                failure = nullptr;
                break;
            case DownloadFailureKind::Other:
                ReportError(failure);
                failure = nullptr;
                break;
            case DownloadFailureKind::Connection:
                abandoned = true;
                break;
        }
    }
    bool loaded = false;
    if (!abandoned) {
        try {
            if (!document) {
                document = co_await downloader_.GetLocalXMLDocumentAsync();
            }
            if (life->Alive) {
                // Parsing throws before the assignment, so a rejected list leaves the previous one
                // in use. Replacing the list invalidates pointers to its entries, and the new
                // generation number announces that.
                bannerList_ = ParseBannerList(document);
                ++listGeneration_;
                loaded = true;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!life->Alive) {
            co_return;
        }
    }
    // Must be cleared before the calls below: LoadBannerAsync returns at once while it is set, and
    // Load would only queue its request.
    listLoading_ = false;
    bool retry = false;
    if (loaded) {
        StartBannerLoad(0);
    } else {
        if (failure && !IsFileNotFound(failure)) {
            ReportError(failure);
        }
        // A forced load is not repeated, which keeps a lasting failure from looping.
        retry = !forceReload;
    }
    if (pendingLoad_) {
        auto [url, force] = std::move(*pendingLoad_);
        pendingLoad_.reset();
        Load(std::move(url), force);
    } else if (retry) {
        Load(std::move(policyUrl), true);
    }
}

// May be called at any time, since LoadBannerAsync returns at once when stopped or already
// loading. An excludeId of 0 excludes nothing.
void BannerManager::StartBannerLoad(int32_t excludeId) {
    auto life = life_;
    Platform::FireAndForget(LoadBannerAsync(excludeId), [this, life](std::exception_ptr e) {
        if (life->Alive) {
            ReportError(e);
        }
    });
}

// Walks the running sum until it passes r. With shares 50, 30 and 20, r from 0 to 49 gives the
// first entry and 50 the second; r of 100 or more gives null. Negative shares count as 0.
const BannerInfo* BannerManager::PickByShare(const std::vector<const BannerInfo*>& entries, int64_t r) {
    int64_t sum = 0;
    for (const BannerInfo* entry : entries) {
        sum += std::max<int32_t>(entry->Quota, 0);
        if (sum > r) {
            return entry;
        }
    }
    return nullptr;
}

// Gathers the entries that pass the filters, with their running share sums for Pick. ById leads
// from an Id to the position in Entries, with SIZE_MAX for entries filtered out. The pointers
// refer to bannerList_ and hold only until it is replaced.
BannerManager::Candidates BannerManager::FilteredList() const {
    const auto device = static_cast<int32_t>(Orvel::Utils::UWP::Helper::GetDeviceFormFactorType());
    const std::string region = Base::GeographicRegion::Code();
    Candidates candidates;
    candidates.ById.assign(bannerList_.size() + 1, SIZE_MAX);
    int64_t sum = 0;
    for (const BannerInfo& entry : bannerList_) {
        if (Base::PassesFilter(entry.Devices, entry.Regions, entry.IsExcludeRegionsMode, device, region)) {
            sum += std::max<int32_t>(entry.Quota, 0);
            if (entry.Id > 0 && static_cast<size_t>(entry.Id) < candidates.ById.size()) {
                candidates.ById[static_cast<size_t>(entry.Id)] = candidates.Entries.size();
            }
            candidates.Entries.push_back(&entry);
            candidates.Running.push_back(sum);
        }
    }
    return candidates;
}

// Draws as if the excluded entry were absent, without building a second list. With shares 50, 30
// and 20 the sums are 50, 80 and 100. Excluding the second gives before 50, share 30 and total 70.
// A draw of 49 selects the first entry; a draw of 50 becomes 80 and selects the third.
const BannerInfo* BannerManager::Pick(const Candidates& candidates, int32_t excludeId) {
    // The entry of that id leaves the walk; an id no entry has excludes nothing.
    size_t excluded = candidates.Entries.size();
    if (excludeId > 0 && static_cast<size_t>(excludeId) < candidates.ById.size() &&
        candidates.ById[static_cast<size_t>(excludeId)] != SIZE_MAX) {
        excluded = candidates.ById[static_cast<size_t>(excludeId)];
    }
    const int64_t all = candidates.Running.empty() ? 0 : candidates.Running.back();
    const int64_t before = excluded < candidates.Entries.size() && excluded > 0 ? candidates.Running[excluded - 1] : 0;
    const int64_t share = excluded < candidates.Entries.size() ? candidates.Running[excluded] - before : 0;
    const int64_t total = all - share;
    // With nothing left to draw from, r starts at 0. If the sole entry is excluded, r then grows
    // to its share, no sum is greater, and the result is null.
    int64_t r = total > 0 ? random_(total) : 0;
    // Past the excluded entry the running sums of the shortened list are its own less that share.
    if (excluded < candidates.Entries.size() && r >= before) {
        r += share;
    }
    // Finds the first sum strictly greater than r. An entry with share 0 has the same sum as the
    // one before it, so it is never chosen.
    auto it = std::upper_bound(candidates.Running.begin(), candidates.Running.end(), r);
    if (it == candidates.Running.end()) {
        return nullptr;
    }
    return candidates.Entries[static_cast<size_t>(it - candidates.Running.begin())];
}

std::optional<BannerInfo> BannerManager::SelectBanner(int32_t excludeId) {
    const BannerInfo* chosen = Pick(FilteredList(), excludeId);
    if (chosen == nullptr) {
        return std::nullopt;
    }
    return *chosen;
}

// Tries entries until one is shown, at most as many times as the list has entries, leaving out the
// entry tried last. Candidates are gathered once and serve all attempts.
Platform::Task<void> BannerManager::LoadBannerAsync(int32_t excludeId) {
    if (!IsRunning || bannerLoading_ || listLoading_) {
        co_return;
    }
    auto life = life_;
    bannerLoading_ = true;
    const size_t attempts = bannerList_.size();
    const uint64_t generation = listGeneration_;
    bool shown = false;
    const Candidates candidates = FilteredList();
    for (size_t attempt = 0; attempt < attempts && !shown; ++attempt) {
        // The candidates point into the old list, so this test must come before they are used
        // again.
        if (generation != listGeneration_) {
            break;  // a new list arrived while the factory worked: its own load follows
        }
        std::exception_ptr failure;
        try {
            const BannerInfo* chosen = Pick(candidates, excludeId);
            if (chosen == nullptr) {
                // When only the excluded entry can be shown, it gets another chance rather than
                // leaving the place empty.
                chosen = Pick(candidates, 0);
            }
            if (chosen == nullptr) {
                throw BaseBannerException("No banner of the list can be shown here");
            }
            // Copied because the list may be replaced while the factory works, which would leave
            // chosen dangling.
            auto info = std::optional<BannerInfo>(*chosen);
            excludeId = info->Id;
            UnloadBanner();
            if (!factory_) {
                throw BaseBannerException("There is no banner factory");
            }
            std::shared_ptr<IBanner> banner = co_await factory_->CreateBannerAsync(*info, bannerSize_);
            if (!life->Alive) {
                co_return;
            }
            // Pause ran during the wait. It could not unload this banner, which was not yet
            // current, so that is done here.
            if (banner && !IsRunning) {
                banner->Unload();
                break;
            }
            if (banner) {
                current_ = banner;
                // The handlers capture a plain pointer, since a shared one would let the banner
                // keep itself alive through its own handlers. It serves only for comparison, so
                // events from a banner that is no longer current are ignored.
                IBanner* raw = banner.get();
                tokens_ = {
                    banner->Failed.Add([this, raw](IBanner&, const EmptyEventArgs&) {
                        if (current_.get() == raw) {
                            BannerOnFailed();
                        }
                    }),
                    banner->Clicked.Add([this, raw](IBanner&, const BannerClickedArgs& e) {
                        if (current_.get() == raw) {
                            BannerOnClicked(e);
                        }
                    }),
                    banner->Refreshed.Add([this, raw](IBanner&, const EmptyEventArgs&) {
                        if (current_.get() == raw) {
                            BannerOnRefreshed();
                        }
                    }),
                };
                if (callbacks_.Loaded) {
                    callbacks_.Loaded(*banner);
                }
                SendAnalytics("TryLoad", banner->Info().Type);
                shown = true;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!life->Alive) {
            co_return;
        }
        if (failure && !IsInvalidSize(failure)) {
            ReportError(failure);
        }
    }
    // Cleared first, or the load started below would return at once. The load that LoadListAsync
    // started for the new list did just that while this one was running, so it is made up for
    // here.
    bannerLoading_ = false;
    if (generation != listGeneration_) {
        StartBannerLoad(0);
    } else if (!shown && !current_) {
        // Remembers that this list had nothing to show at this size, so UpdateBannerSize does not
        // repeat the search until either changes.
        fruitless_ = std::make_pair(generation, bannerSize_);
    }
}

void BannerManager::UnloadBanner() {
    if (!current_) {
        return;
    }
    // current_ is emptied before any callback runs, so a nested call finds nothing to unload and
    // late events are ignored. The local reference keeps the banner alive until the end.
    std::shared_ptr<IBanner> banner = std::move(current_);
    current_.reset();
    try {
        if (callbacks_.Unloaded) {
            callbacks_.Unloaded(*banner);
        }
        banner->Failed.Remove(tokens_.at(0));
        banner->Clicked.Remove(tokens_.at(1));
        banner->Refreshed.Remove(tokens_.at(2));
        tokens_.clear();
        banner->Unload();
    } catch (...) {
        ReportError(std::current_exception());
    }
}

void BannerManager::Pause() {
    // Cleared before unloading, so a load still waiting for the factory drops its banner when it
    // resumes.
    IsRunning = false;
    UnloadBanner();
}

// A shown banner is resized in place and no new entry is chosen. Without one, the size is stored
// and a new load is started.
void BannerManager::UpdateBannerSize(Size available) {
    try {
        if (current_) {
            std::shared_ptr<IBanner> banner = current_;
            Size shown = banner->ControlSize();
            if (available.Width != shown.Width || available.Height != shown.Height) {
                bannerSize_ = available;
                banner->UpdateSize(available);
                // UpdateSize may raise an event that removes or replaces the banner, so Resized is
                // sent only if it is still current.
                if (current_ == banner && callbacks_.Resized) {
                    callbacks_.Resized(*banner);
                }
            }
            return;
        }
        bannerSize_ = available;
        if (fruitless_ && fruitless_->first == listGeneration_ && fruitless_->second == available) {
            return;
        }
        StartBannerLoad(0);
    } catch (...) {
        ReportError(std::current_exception());
    }
}

void BannerManager::BannerOnRefreshed() {
    std::shared_ptr<IBanner> banner = current_;
    try {
        SendAnalytics("Refreshed", banner->Info().Type);
        banner->SetRefreshCount(banner->RefreshCount() + 1);
        // With a MaxRefreshCount of 3 the fourth refresh starts a new load. Nothing is excluded,
        // so the same entry may be drawn again.
        if (banner->RefreshCount() > banner->Info().MaxRefreshCount) {
            StartBannerLoad(0);
        }
    } catch (...) {
        ReportError(std::current_exception());
    }
}

void BannerManager::BannerOnFailed() {
    std::shared_ptr<IBanner> banner = current_;
    try {
        SendAnalytics("Failed", banner->Info().Type);
        // The failed entry's own Id is passed on, so another entry is preferred if one can be
        // shown.
        StartBannerLoad(banner->Info().Id);
    } catch (...) {
        ReportError(std::current_exception());
    }
}

void BannerManager::BannerOnClicked(const BannerClickedArgs& e) {
    std::shared_ptr<IBanner> banner = current_;
    try {
        if (callbacks_.Clicked) {
            // Runs before the analytics and the new load; if it throws, both are skipped, the
            // error is reported and the clicked banner stays.
            callbacks_.Clicked(*banner, e);
        }
        SendAnalytics("Clicked", banner->Info().Type);
        StartBannerLoad(banner->Info().Id);
    } catch (...) {
        ReportError(std::current_exception());
    }
}

}  // namespace Orvel::UniversalBanner::UWP
