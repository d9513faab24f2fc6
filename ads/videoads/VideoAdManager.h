#pragma once

// The app's one video-ad manager: it owns one adapter per network, downloads and caches the video-ad
// list ("VideoAd_banner.data", settings "VideoAd_BannerSettings", fresh for 86400 s), keeps the
// entries that suit this device and region, initialises their adapters, and plays the first ready
// adapter in ascending priority (stable) until one shows an ad to its end.
//
// Runs on the UI thread. Failures go to the relay's error handler: offline (host name not resolved)
// and a missing cache file are silent; connection, TLS, malformed-response and incomplete-body
// failures, and failures of the parse or of an adapter's Initialize, leave video ads off and start
// one forced reload; other download failures are reported and the cached copy is used. An empty
// address loads nothing. Destroying the manager stops the work in flight.

#include <memory>
#include <string>
#include <vector>

#include "ads/banners/XMLDocumentDownloader.h"
#include "ads/videoads/VideoAdapters.h"

namespace Orvel::UniversalBanner::UWP {

class VideoAdManager {
public:
    VideoAdManager(std::shared_ptr<Analytics> analytics, const std::string& adDuplexAppKey,
                   DownloaderEnvironment environment = DownloaderEnvironment::Default(),
                   VideoAdKits kits = VideoAdKits::Default(), std::string vastPageUrl = "");
    ~VideoAdManager();

    VideoAdManager(const VideoAdManager&) = delete;
    VideoAdManager& operator=(const VideoAdManager&) = delete;

    void Load(std::string url, bool force);
    Rivulo::Platform::Task<void> PlayAdAsync();
    void PlayAd();

    static std::vector<VideoBannerInfo> ParseAdList(const XmlDocument& document) { return Base::ParseAdList(document); }
    bool InitializeAd(std::vector<VideoBannerInfo>* list);
    IVideoBanner* FindVideoAd(const VideoBannerInfo& entry);

    bool IsAdInfoLoaded() const noexcept { return _adInfoLoaded; }
    bool IsLoading() const noexcept { return loading_ > 0; }
    const std::vector<VideoBannerInfo>& InfoList() const noexcept { return _infoList; }
    XMLDocumentDownloader& Downloader() noexcept { return _xmlDownloader; }

private:
    struct Life;
    Rivulo::Platform::Task<void> LoadAsync(std::string url, bool force);

    std::shared_ptr<Analytics> _analytics;
    std::unique_ptr<PubCenterVideoAd> _pubCenterAd;
    std::unique_ptr<PubCenterVideoAd> _pubCenterDisplayAd;
    std::unique_ptr<VungleVideoAd> _vungleAd;
    std::unique_ptr<AdDuplexVideoAd> _adDuplex;
    std::unique_ptr<LifeStreetVastBanner> _vastLifeStreet;
    std::unique_ptr<MiracleGamesVideoAd> _miracleGames;
    XMLDocumentDownloader _xmlDownloader;
    bool _adInfoLoaded = false;
    std::vector<VideoBannerInfo> _infoList;
    int loading_ = 0;
    std::shared_ptr<Life> life_;
};

}  // namespace Orvel::UniversalBanner::UWP
