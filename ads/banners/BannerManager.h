#pragma once

// The engine behind one banner control: it loads the banner list (download or cached copy), picks
// an entry by device, region and share, has the factory build its banner, hands it to the control,
// and rotates when the shown banner has refreshed often enough, failed or been clicked.
//
// Runs on the control's UI thread; awaits resume there. Two guards stand in for locks: a banner load
// asked for while another runs, or while the list is being replaced, is dropped. A Load asked for
// while a list load runs starts no second download: it runs once afterwards with the newest address
// and force. A banner load that found nothing is not repeated for the same list and size by measure
// passes. An empty address loads nothing (no request, no report). Destroying the manager cancels
// the download in flight, and no continuation touches it afterwards.
//
// Failures: offline (the host name did not resolve) and a missing cache file are silent; connection,
// TLS, malformed-response and incomplete-body failures abandon the list load (reported, cache not
// read); every other failure is reported once through the error handler and the manager carries on.
// A failing non-forced list load is retried once as a forced load.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ads/banners/BannerList.h"
#include "ads/banners/IBanner.h"
#include "ads/banners/XMLDocumentDownloader.h"

namespace Orvel::UniversalBanner::UWP {

class BannerManager {
public:
    struct Callbacks {
        std::function<void(IBanner&)> Loaded;
        std::function<void(IBanner&)> Resized;
        std::function<void(IBanner&)> Unloaded;
        std::function<void(IBanner&, const BannerClickedArgs&)> Clicked;
    };
    // A uniform draw in [0, bound) for bound > 0.
    using RandomSource = std::function<int64_t(int64_t bound)>;

    static constexpr Size DefaultLargeBannerSize{768, 128};

    BannerManager(std::shared_ptr<IBannerFactory> factory, Callbacks callbacks, ErrorHandler errorHandler,
                  AnalyticsHandler analyticsHandler, int32_t betweenUpdatesSeconds,
                  DownloaderEnvironment environment = DownloaderEnvironment::Default());
    ~BannerManager();

    BannerManager(const BannerManager&) = delete;
    BannerManager& operator=(const BannerManager&) = delete;

    void Load(std::string policyUrl, bool forceReload);
    Rivulo::Platform::Task<void> LoadBannerAsync(int32_t excludeId);
    std::optional<BannerInfo> SelectBanner(int32_t excludeId);
    void UnloadBanner();
    void Pause();
    void Resume(std::string policyUrl) { Load(std::move(policyUrl), false); }
    void UpdateBannerSize(Size available);
    void SendAnalytics(const std::string& title, BannerType type);

    static std::vector<BannerInfo> ParseBannerList(const XmlDocument& document) {
        return Base::ParseBannerList(document);
    }
    // The walk of the selection: the first entry whose running sum of shares (negative ones as 0)
    // exceeds r; null when none does.
    static const BannerInfo* PickByShare(const std::vector<const BannerInfo*>& entries, int64_t r);

    bool IsRunning = false;

    void SetRandomSource(RandomSource source) { random_ = std::move(source); }
    const std::vector<BannerInfo>& BannerList() const noexcept { return bannerList_; }
    const std::shared_ptr<IBanner>& CurrentBanner() const noexcept { return current_; }
    bool IsListLoading() const noexcept { return listLoading_; }
    bool IsBannerLoading() const noexcept { return bannerLoading_; }
    Size BannerSize() const noexcept { return bannerSize_; }
    XMLDocumentDownloader& Downloader() noexcept { return downloader_; }

private:
    struct Life;
    // The entries that pass the device and region filter, with their running sums of shares; made
    // once per banner load, so that its attempts cost a draw and a binary search each.
    struct Candidates {
        std::vector<const BannerInfo*> Entries;
        std::vector<int64_t> Running;  // Running[i]: the shares of Entries[0..i]
        std::vector<size_t> ById;  // the index in Entries of each list Id (Ids are 1 to the list's size)
    };
    Candidates FilteredList() const;
    const BannerInfo* Pick(const Candidates& candidates, int32_t excludeId);

    Rivulo::Platform::Task<void> LoadListAsync(std::string policyUrl, bool forceReload);
    void StartBannerLoad(int32_t excludeId);
    void ReportError(std::exception_ptr error) const;
    void BannerOnRefreshed();
    void BannerOnFailed();
    void BannerOnClicked(const BannerClickedArgs& e);

    std::shared_ptr<IBannerFactory> factory_;
    XMLDocumentDownloader downloader_;
    ErrorHandler errorHandler_;
    AnalyticsHandler analyticsHandler_;
    RandomSource random_;
    std::shared_ptr<IBanner> current_;
    std::vector<BannerInfo> bannerList_;
    Size bannerSize_ = DefaultLargeBannerSize;
    Callbacks callbacks_;
    bool bannerLoading_ = false;
    bool listLoading_ = false;

    std::optional<std::pair<std::string, bool>> pendingLoad_;
    uint64_t listGeneration_ = 0;
    std::optional<std::pair<uint64_t, Size>> fruitless_;
    std::vector<uint64_t> tokens_;  // Failed, Clicked, Refreshed of the current banner
    std::shared_ptr<Life> life_;
};

}  // namespace Orvel::UniversalBanner::UWP
