#pragma once

// The five video-ad adapters behind IVideoBanner. Each reads its network's parameters from the first
// "Resource" of its entry (a missing required attribute fails Initialize), drives its kit, and
// reports its life-cycle to the relay as (title, its fixed label) pairs. A play's completion is
// one-shot: the first kit callback decides it, later ones (and callbacks with no play pending) are
// ignored and not reported. A Vungle play that the kit neither ends nor fails completes false after
// PlayLimit. All calls and kit callbacks come on the UI thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/banners/IBanner.h"
#include "ads/videoads/VideoAdKits.h"
#include "ads/videoads/VideoBannerInfo.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/core/Task.h"

namespace Orvel::UniversalBanner::UWP {

using Base::VideoBannerInfo;

class IVideoBanner {
public:
    virtual ~IVideoBanner() = default;
    virtual void Initialize(const VideoBannerInfo& info) = 0;
    virtual bool AdReady() const = 0;
    virtual Rivulo::Platform::Task<bool> PlayAdAsync() = 0;
};

class VideoAdAdapterBase : public IVideoBanner {
protected:
    VideoAdAdapterBase(std::shared_ptr<Analytics> analytics, std::string label)
        : _analytics(std::move(analytics)), label_(std::move(label)) {}

    // The first "Resource" child of the entry's AdditionalInfo; BannerListException without one.
    static Base::BannerResourceBase FirstResource(const VideoBannerInfo& info);
    Rivulo::Platform::Task<bool> NewCompletion();
    // True for the callback that decided the play.
    bool Complete(bool result);
    bool Fail(std::exception_ptr error);
    // Awaits the kit's show: its failure fails the play, else "PlayAd" is reported.
    Rivulo::Platform::Task<void> AwaitShow(Rivulo::Platform::Task<void> show,
                                           Rivulo::Platform::TaskCompletionSource<bool> completion);
    void Report(const std::string& title) const { _analytics->SendAnalytics(title, label_); }

    std::shared_ptr<Analytics> _analytics;
    std::optional<Rivulo::Platform::TaskCompletionSource<bool>> _completion;

private:
    std::string label_;
};

class PubCenterVideoAd final : public VideoAdAdapterBase {
public:
    PubCenterVideoAd(std::shared_ptr<Analytics> analytics, VideoAdKits kits, int adType = 0);
    void Initialize(const VideoBannerInfo& info) override;
    bool AdReady() const override { return true; }
    Rivulo::Platform::Task<bool> PlayAdAsync() override;

    int AdType = 0;
    std::string ApplicationId;
    std::string AdUnitId;

private:
    VideoAdKits kits_;
    std::shared_ptr<IInterstitialAdKit> pubCenterAd;
};

class AdDuplexVideoAd final : public VideoAdAdapterBase {
public:
    AdDuplexVideoAd(std::shared_ptr<Analytics> analytics, const std::string& appKey, VideoAdKits kits);
    void Initialize(const VideoBannerInfo& info) override;
    bool AdReady() const override { return true; }
    Rivulo::Platform::Task<bool> PlayAdAsync() override;

    std::string AppId;

private:
    VideoAdKits kits_;
    std::shared_ptr<IAdDuplexInterstitialKit> _interstitialAd;
};

class VungleVideoAd final : public VideoAdAdapterBase {
public:
    static constexpr std::chrono::minutes PlayLimit{3};

    VungleVideoAd(std::shared_ptr<Analytics> analytics, VideoAdKits kits, Rivulo::Platform::IClock& clock);
    void Initialize(const VideoBannerInfo& info) override;
    bool AdReady() const override { return adReady_; }
    Rivulo::Platform::Task<bool> PlayAdAsync() override;

    std::string ApplicationId;

private:
    VideoAdKits kits_;
    Rivulo::Platform::IClock& clock_;
    std::shared_ptr<IVungleAdKit> vungleAd;
    bool adReady_ = false;
};

class MiracleGamesVideoAd final : public VideoAdAdapterBase {
public:
    MiracleGamesVideoAd(std::shared_ptr<Analytics> analytics, VideoAdKits kits);
    ~MiracleGamesVideoAd() override;
    void Initialize(const VideoBannerInfo& info) override;
    bool AdReady() const override { return true; }
    Rivulo::Platform::Task<bool> PlayAdAsync() override;
    bool IsShowing() const noexcept { return _addShowing; }

private:
    Rivulo::Platform::Task<void> InitIfNeededAsync(std::string appKey);

    VideoAdKits kits_;
    std::string _interstitialAd;
    std::string _appKey;
    int32_t _width = 750;
    int32_t _height = 610;
    bool _addShowing = false;
    std::vector<uint64_t> tokens_;
};

class LifeStreetVastBanner final : public VideoAdAdapterBase {
public:
    LifeStreetVastBanner(std::shared_ptr<Analytics> analytics, VideoAdKits kits, std::string vastPageUrl);
    ~LifeStreetVastBanner() override;
    void Initialize(const VideoBannerInfo& info) override;
    bool AdReady() const override { return adReady_; }
    Rivulo::Platform::Task<bool> PlayAdAsync() override;
    bool HasBanner() const noexcept { return _vastVanner != nullptr; }

private:
    void CreateBanner();
    void DestroyBanner();

    VideoAdKits kits_;
    std::string vastPageUrl_;
    std::string _appId;
    std::string _adKey;
    std::string _slotName;
    int32_t _loadingTimeout = 30;
    int32_t _width = 0;
    int32_t _height = 0;
    bool adReady_ = false;
    std::shared_ptr<IVastBanner> _vastVanner;
    std::vector<uint64_t> tokens_;
};

}  // namespace Orvel::UniversalBanner::UWP
