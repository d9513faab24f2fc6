/*
 * Supplies kits that end every play at once, and keeps the process's current set of kits. Failures
 * come back through an event or a faulted task within the call itself, so an adapter has to
 * subscribe before it requests an ad.
 */
#include "ads/videoads/VideoAdKits.h"

#include <mutex>

#include "ads/banners/IBanner.h"

namespace Orvel::UniversalBanner::UWP {

namespace {

std::exception_ptr NotAvailable(const char* kit) {
    return std::make_exception_ptr(NotAvailableException(std::string(kit) + " is not available on this system"));
}

class UnavailableInterstitial final : public IInterstitialAdKit {
public:
    void RequestAd(int, const std::string&, const std::string&) override {
        ErrorOccurred.Raise(*this, KitErrorArgs{NotAvailable("Microsoft Advertising")});
    }
    void Show() override {}
};

class UnavailableAdDuplex final : public IAdDuplexInterstitialKit {
public:
    // The task succeeds; only NoAd tells the caller that nothing was shown.
    Rivulo::Platform::Task<void> ShowAdTaskAsync() override {
        NoAd.Raise(*this, {});
        return Rivulo::Platform::CompletedTask();
    }
};

class UnavailableVungle final : public IVungleAdKit {
public:
    Rivulo::Platform::Task<void> PlayAdAsync() override {
        return Rivulo::Platform::FromException<void>(NotAvailable("Vungle"));
    }
};

class UnavailableMiracleGames final : public IMiracleGamesKit {
public:
    bool TokenIsValid() override { return false; }
    Rivulo::Platform::Task<void> SetupAsync(const std::string&) override {
        return Rivulo::Platform::FromException<void>(NotAvailable("MiracleGames"));
    }
    void ShowGoogleAd(const std::string&, int, int) override { GoogleADNotFilled.Raise(*this, {}); }
};

// Guards gKits, where an empty value means the set is built on the next Default call.
std::mutex gMutex;
std::optional<VideoAdKits> gKits;

}  // namespace

// Vast stays empty, so callers must test it before calling. MiracleGames is one object shared by
// all copies of the set, while the other kits are made anew per call.
VideoAdKits VideoAdKits::Unavailable() {
    VideoAdKits kits;
    kits.PubCenter = [] { return std::make_shared<UnavailableInterstitial>(); };
    kits.AdDuplexClientInitialize = [](const std::string&) {};
    kits.AdDuplex = [](const std::string&, bool) { return std::make_shared<UnavailableAdDuplex>(); };
    kits.Vungle = [](const std::string&) { return std::make_shared<UnavailableVungle>(); };
    kits.MiracleGames = std::make_shared<UnavailableMiracleGames>();
    return kits;
}

VideoAdKits VideoAdKits::Default() {
    std::lock_guard lock(gMutex);
    if (!gKits) {
        gKits = Unavailable();
    }
    // Returns a copy, so a later SetDefault does not change a set already handed out.
    return *gKits;
}

void VideoAdKits::SetDefault(std::optional<VideoAdKits> kits) {
    std::lock_guard lock(gMutex);
    gKits = std::move(kits);
}

}  // namespace Orvel::UniversalBanner::UWP
