#pragma once

// The video-ad networks' kits as the adapters call them. None of these kits exists on this system:
// the defaults are stand-ins that end a play as the kit's own no-ad or error callback would
// (Microsoft Advertising: ErrorOccurred; AdDuplex: NoAd; MiracleGames: set-up fails, then
// GoogleADNotFilled), and Vungle never reports a playable ad. The maker's VAST page needs a web
// view host, which the web ads register (VastBanner); without one the VAST adapter is never ready.
// Tests and the web ads replace the process's default set.
//
// Callbacks arrive on the UI thread.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/utils/Event.h"
#include "platform/core/Task.h"

namespace Orvel::UniversalBanner::UWP {

struct KitEventArgs {};
struct KitErrorArgs {
    std::exception_ptr Error;
};
struct KitPlayableArgs {
    bool AdPlayable = false;
};

// Microsoft Advertising interstitial.
class IInterstitialAdKit {
public:
    virtual ~IInterstitialAdKit() = default;
    Orvel::Utils::Event<IInterstitialAdKit, KitErrorArgs> ErrorOccurred;
    Orvel::Utils::Event<IInterstitialAdKit, KitEventArgs> AdReady;
    Orvel::Utils::Event<IInterstitialAdKit, KitEventArgs> Cancelled;
    Orvel::Utils::Event<IInterstitialAdKit, KitEventArgs> Completed;
    virtual void RequestAd(int adType, const std::string& applicationId, const std::string& adUnitId) = 0;
    virtual void Show() = 0;
};

class IAdDuplexInterstitialKit {
public:
    virtual ~IAdDuplexInterstitialKit() = default;
    Orvel::Utils::Event<IAdDuplexInterstitialKit, KitEventArgs> NoAd;
    Orvel::Utils::Event<IAdDuplexInterstitialKit, KitEventArgs> AdClicked;
    Orvel::Utils::Event<IAdDuplexInterstitialKit, KitEventArgs> AdLoaded;
    Orvel::Utils::Event<IAdDuplexInterstitialKit, KitErrorArgs> AdLoadingError;
    Orvel::Utils::Event<IAdDuplexInterstitialKit, KitEventArgs> AdClosed;
    virtual Rivulo::Platform::Task<void> ShowAdTaskAsync() = 0;
};

class IVungleAdKit {
public:
    virtual ~IVungleAdKit() = default;
    Orvel::Utils::Event<IVungleAdKit, KitPlayableArgs> OnAdPlayableChanged;
    Orvel::Utils::Event<IVungleAdKit, KitEventArgs> OnAdEnd;
    virtual Rivulo::Platform::Task<void> PlayAdAsync() = 0;
};

// The MiracleGames application and advertising managers; its two events are the kit's static ones.
class IMiracleGamesKit {
public:
    virtual ~IMiracleGamesKit() = default;
    Orvel::Utils::Event<IMiracleGamesKit, KitEventArgs> GoogleADClosd;
    Orvel::Utils::Event<IMiracleGamesKit, KitEventArgs> GoogleADNotFilled;
    virtual bool TokenIsValid() = 0;
    virtual Rivulo::Platform::Task<void> SetupAsync(const std::string& appKey) = 0;
    // Shows the ad below a 32-pixel top margin.
    virtual void ShowGoogleAd(const std::string& interstitialAd, int width, int height) = 0;
};

// The maker's VAST page in a full-screen host.
struct VastBannerSettings {
    std::string Source;
    bool IsRefreshOn = false;
    int LoadingTimeout = 30;
    int Width = 0;
    int Height = 0;
    std::string AdKey;
    std::string AppID;
    std::string SlotName;
};
class IVastBanner {
public:
    virtual ~IVastBanner() = default;
    Orvel::Utils::Event<IVastBanner, KitEventArgs> BannerLoaded;
    Orvel::Utils::Event<IVastBanner, KitEventArgs> BannerClicked;
    Orvel::Utils::Event<IVastBanner, KitErrorArgs> ErrorOccurred;
    Orvel::Utils::Event<IVastBanner, KitEventArgs> VastBannerClosed;
    // Puts the banner into the full-screen host and shows it.
    virtual void Show() = 0;
    // Closes the host's popup.
    virtual void Close() = 0;
};

struct VideoAdKits {
    std::function<std::shared_ptr<IInterstitialAdKit>()> PubCenter;
    std::function<void(const std::string& appKey)> AdDuplexClientInitialize;
    std::function<std::shared_ptr<IAdDuplexInterstitialKit>(const std::string& adUnitId, bool)> AdDuplex;
    std::function<std::shared_ptr<IVungleAdKit>(const std::string& applicationId)> Vungle;
    std::shared_ptr<IMiracleGamesKit> MiracleGames;
    // None: no web view host is registered.
    std::function<std::shared_ptr<IVastBanner>(const VastBannerSettings&)> Vast;

    // The stand-ins above, plus whatever the process registered.
    static VideoAdKits Default();
    static void SetDefault(std::optional<VideoAdKits> kits);
    static VideoAdKits Unavailable();
};

}  // namespace Orvel::UniversalBanner::UWP
