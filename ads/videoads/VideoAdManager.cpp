/*
 * Runs two coroutines on one thread, one that loads the ad list and one that plays from it.
 * LoadAsync fills _infoList and sets _adInfoLoaded; PlayAdAsync does nothing until that flag is
 * true, then asks the adapters in turn. Both can still be suspended when the manager is destroyed,
 * so each holds its own reference to life_ and tests Alive after a co_await before it touches a
 * member again.
 */
#include "ads/videoads/VideoAdManager.h"

#include <algorithm>

#include "ads/banners/LocalDateTime.h"
#include "lib/utils/uwp/Helper.h"

namespace Orvel::UniversalBanner::UWP {

namespace Platform = Rivulo::Platform;
using Base::VideoBannerType;

// Outlives the manager as long as a coroutine or callback holds a reference, so Alive can still be
// read once the manager itself is gone.
struct VideoAdManager::Life {
    bool Alive = true;
    Platform::CancellationTokenSource Cancel;
};


VideoAdManager::VideoAdManager(std::shared_ptr<Analytics> analytics, const std::string& adDuplexAppKey,
                               DownloaderEnvironment environment, VideoAdKits kits, std::string vastPageUrl)
    : _analytics(std::move(analytics)),
      _xmlDownloader(86400, "VideoAd", std::move(environment)),
      life_(std::make_shared<Life>()) {
    _pubCenterAd = std::make_unique<PubCenterVideoAd>(_analytics, kits, 0);
    _pubCenterDisplayAd = std::make_unique<PubCenterVideoAd>(_analytics, kits, 1);
    // The downloader is built in the initializer list, so its clock exists here; the adapter times
    // its play limit on it.
    _vungleAd = std::make_unique<VungleVideoAd>(_analytics, kits, _xmlDownloader.Clock());
    _adDuplex = std::make_unique<AdDuplexVideoAd>(_analytics, adDuplexAppKey, kits);
    _vastLifeStreet = std::make_unique<LifeStreetVastBanner>(_analytics, kits, std::move(vastPageUrl));
    _miracleGames = std::make_unique<MiracleGamesVideoAd>(_analytics, kits);
}

VideoAdManager::~VideoAdManager() {
    // The flag goes down before the cancel, so a coroutine that the cancel resumes already sees a
    // dead manager.
    life_->Alive = false;
    life_->Cancel.Cancel();
}

void VideoAdManager::Load(std::string url, bool force) {
    if (url.empty()) {
        return;
    }
    ++loading_;
    auto life = life_;
    Platform::FireAndForget(LoadAsync(std::move(url), force), [this, life](std::exception_ptr e) {
        if (life->Alive) {
            _analytics->SendError(e);
        }
    });
}

Platform::Task<void> VideoAdManager::LoadAsync(std::string url, bool force) {
    auto life = life_;
    // Cleared before the first suspension, so a play started during a reload does nothing.
    _adInfoLoaded = false;
    XmlDocument document;
    std::exception_ptr passed;
    try {
        if (force || _xmlDownloader.IsNeedToUpdate(url)) {
            document = co_await _xmlDownloader.GetXMLDocumentAsync(url, life->Cancel.Token());
            if (life->Alive) {
                co_await _xmlDownloader.SaveLocalXMLDocumentAsync(document, url);
            }
        }
    } catch (...) {
        // Kept for later because co_await is not allowed inside a handler, and because Alive has
        // to be tested before _analytics is used.
        passed = std::current_exception();
    }
    if (!life->Alive) {
        co_return;
    }
    // A connection failure goes on to the parse step's handler; the others end here.
    if (passed && ClassifyDownloadFailure(passed) != DownloadFailureKind::Connection) {
        if (ClassifyDownloadFailure(passed) == DownloadFailureKind::Other) {
            _analytics->SendError(passed);
        }
        // With the failure cleared the load goes on: an empty document makes the cached copy be
        // read, while a document whose save threw is parsed as downloaded.
        passed = nullptr;
    }
    std::exception_ptr failure = passed;
    if (!failure) {
        try {
            if (!document) {
                document = co_await _xmlDownloader.GetLocalXMLDocumentAsync();
            }
            if (life->Alive) {
                auto list = ParseAdList(document);
                // Replaced only after the parse succeeded, so a bad list leaves the former entries
                // in place. If InitializeAd throws, the new list stays but _adInfoLoaded remains
                // false.
                _infoList = std::move(list);
                _adInfoLoaded = InitializeAd(&_infoList);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!life->Alive) {
            co_return;
        }
    }
    --loading_;
    if (failure) {
        _adInfoLoaded = false;
        if (!IsFileNotFound(failure)) {
            _analytics->SendError(failure);
        }
        // Only an unforced load retries, and the retry is forced, so one Load call makes two
        // attempts at most.
        if (!force) {
            Load(std::move(url), true);
        }
    }
}

// Filters the list in place and returns true when at least one remaining entry has an adapter.
// Entries of one type share an adapter, so the last one's Initialize decides its parameters. An
// exception from Initialize reaches LoadAsync.
bool VideoAdManager::InitializeAd(std::vector<VideoBannerInfo>* list) {
    if (list == nullptr) {
        return false;
    }
    const auto device = static_cast<int32_t>(Orvel::Utils::UWP::Helper::GetDeviceFormFactorType());
    const std::string region = Base::GeographicRegion::Code();
    std::erase_if(*list, [&](const VideoBannerInfo& e) {
        return !Base::PassesFilter(e.Devices, e.Regions, e.IsExcludeRegionsMode, device, region);
    });
    bool any = false;
    for (const VideoBannerInfo& entry : *list) {
        if (IVideoBanner* adapter = FindVideoAd(entry)) {
            adapter->Initialize(entry);
            any = true;
        }
    }
    return any;
}

// The pointer stays owned by the manager. Undefined, and numeric types outside the enum such as
// 17, give null.
IVideoBanner* VideoAdManager::FindVideoAd(const VideoBannerInfo& entry) {
    switch (entry.Type) {
        case VideoBannerType::PubCenter:
            return _pubCenterAd.get();
        case VideoBannerType::Vungle:
            return _vungleAd.get();
        case VideoBannerType::PubCenterDisplay:
            return _pubCenterDisplayAd.get();
        case VideoBannerType::AdDuplex:
            return _adDuplex.get();
        case VideoBannerType::LifeStreetVastBanner:
            return _vastLifeStreet.get();
        case VideoBannerType::MiracleGamesVideoAd:
            return _miracleGames.get();
        default:
            return nullptr;
    }
}

Platform::Task<void> VideoAdManager::PlayAdAsync() {
    if (!_adInfoLoaded) {
        co_return;
    }
    auto life = life_;
    std::exception_ptr failure;
    try {
        // A copy, because a Load can replace _infoList while a play is suspended.
        std::vector<VideoBannerInfo> order = _infoList;
        std::stable_sort(order.begin(), order.end(),
                         [](const VideoBannerInfo& a, const VideoBannerInfo& b) { return a.Priority < b.Priority; });
        for (const VideoBannerInfo& entry : order) {
            IVideoBanner* adapter = FindVideoAd(entry);
            if (adapter == nullptr || !adapter->AdReady()) {
                continue;
            }
            bool shown = co_await adapter->PlayAdAsync();
            if (!life->Alive || shown) {
                co_return;
            }
        }
    } catch (...) {
        // An adapter that throws ends the whole round; only a false result moves on to the next
        // entry.
        failure = std::current_exception();
    }
    if (failure && life->Alive) {
        _analytics->SendError(failure);
    }
}

void VideoAdManager::PlayAd() {
    auto life = life_;
    Platform::FireAndForget(PlayAdAsync(), [this, life](std::exception_ptr e) {
        if (life->Alive) {
            _analytics->SendError(e);
        }
    });
}

}  // namespace Orvel::UniversalBanner::UWP
