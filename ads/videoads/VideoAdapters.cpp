/*
 * Turns the event-driven ad kits into plays that can be awaited for one bool. Initialize reads the
 * entry's parameters and attaches handlers to the kit; PlayAdAsync then opens a new completion
 * source and starts the kit, and the handlers settle that source through Complete. True means that
 * the ad ran or was closed, false that there was none, and an exception that the kit could not be
 * started. An adapter played before its Initialize answers false.
 */
#include "ads/videoads/VideoAdapters.h"

#include "platform/core/Delay.h"

namespace Orvel::UniversalBanner::UWP {

namespace Platform = Rivulo::Platform;

Base::BannerResourceBase VideoAdAdapterBase::FirstResource(const VideoBannerInfo& info) {
    pugi::xml_node resource = info.AdditionalInfo ? info.AdditionalInfo.Node.child("Resource") : pugi::xml_node();
    if (!resource) {
        throw Base::BannerListException("The video-ad entry has no Resource");
    }
    return Base::BannerResourceBase(resource);
}

// Replaces the source of an earlier play, so Complete and Fail act on the new one from here on. It
// has to be called before the kit is started, because a kit may raise its event inside the
// starting call.
Platform::Task<bool> VideoAdAdapterBase::NewCompletion() {
    _completion.emplace();
    return _completion->GetTask();
}

// Returns false when no play was ever started or the current one is already settled. Handlers
// report only on true, which keeps a repeated or late event out of the analytics.
bool VideoAdAdapterBase::Complete(bool result) { return _completion && _completion->TrySetResult(result); }

// Takes the source by value: _completion may belong to a newer play by the time the show task
// ends.
Platform::Task<void> VideoAdAdapterBase::AwaitShow(Platform::Task<void> show,
                                                  Platform::TaskCompletionSource<bool> completion) {
    std::exception_ptr failure;
    try {
        co_await show;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Has no effect when a kit event has settled the play first.
        completion.TrySetException(failure);
    } else {
        // Reported after the show task has ended, so a kit that raises NoAd during the call
        // produces "NoAd" before "PlayAd".
        Report("PlayAd");
    }
}

bool VideoAdAdapterBase::Fail(std::exception_ptr error) {
    return _completion && _completion->TrySetException(std::move(error));
}

// --- Microsoft Advertising

PubCenterVideoAd::PubCenterVideoAd(std::shared_ptr<Analytics> analytics, VideoAdKits kits, int adType)
    : VideoAdAdapterBase(std::move(analytics), "PubcenterVideo"), AdType(adType), kits_(std::move(kits)) {}

void PubCenterVideoAd::Initialize(const VideoBannerInfo& info) {
    auto resource = FirstResource(info);
    ApplicationId = resource.GetAttribute("ApplicationId");
    AdUnitId = resource.GetAttribute("UnitId");
    // Each Initialize makes a new kit, so the handlers below are attached once per kit. The
    // attributes are read first; if one is missing, the former kit stays in use.
    pubCenterAd = kits_.PubCenter();
    pubCenterAd->ErrorOccurred.Add([this](IInterstitialAdKit&, const KitErrorArgs&) {
        if (Complete(false)) {
            Report("Error");
        }
    });
    // The ad is shown from here, not from PlayAdAsync, which only requests it. That is why
    // AdReady() of this adapter can be true before anything has loaded.
    pubCenterAd->AdReady.Add([this](IInterstitialAdKit& kit, const KitEventArgs&) {
        kit.Show();
        Report("AdReady");
    });
    pubCenterAd->Cancelled.Add([this](IInterstitialAdKit&, const KitEventArgs&) {
        if (Complete(false)) {
            Report("Canceled");
        }
    });
    pubCenterAd->Completed.Add([this](IInterstitialAdKit&, const KitEventArgs&) {
        if (Complete(true)) {
            Report("Completed");
        }
    });
}

Platform::Task<bool> PubCenterVideoAd::PlayAdAsync() {
    if (!pubCenterAd) {
        return Platform::FromResult(false);
    }
    auto result = NewCompletion();
    // The local reference keeps the kit alive through RequestAd even if an event handler leads to
    // pubCenterAd being replaced.
    auto kit = pubCenterAd;
    kit->RequestAd(AdType, ApplicationId, AdUnitId);
    Report("PlayAd");
    return result;
}

// --- AdDuplex

AdDuplexVideoAd::AdDuplexVideoAd(std::shared_ptr<Analytics> analytics, const std::string& appKey, VideoAdKits kits)
    : VideoAdAdapterBase(std::move(analytics), "AdDuplexVideo"), kits_(std::move(kits)) {
    // The function is optional; an empty one is skipped, since calling an empty std::function
    // throws.
    if (kits_.AdDuplexClientInitialize) {
        kits_.AdDuplexClientInitialize(appKey);
    }
}

void AdDuplexVideoAd::Initialize(const VideoBannerInfo& info) {
    AppId = FirstResource(info).GetAttribute("InterstitialAd");
    _interstitialAd = kits_.AdDuplex(AppId, false);
    _interstitialAd->NoAd.Add([this](IAdDuplexInterstitialKit&, const KitEventArgs&) {
        if (Complete(false)) {
            Report("NoAd");
        }
    });
    // Clicks and loads are only reported; they leave the play pending.
    _interstitialAd->AdClicked.Add([this](IAdDuplexInterstitialKit&, const KitEventArgs&) { Report("AdClicked"); });
    _interstitialAd->AdLoaded.Add([this](IAdDuplexInterstitialKit&, const KitEventArgs&) { Report("AdLoaded"); });
    // Here the error itself goes to the error handler instead of a title to the analytics, and
    // only when it decided the play. The play then ends false, so the manager tries the next
    // entry.
    _interstitialAd->AdLoadingError.Add([this](IAdDuplexInterstitialKit&, const KitErrorArgs& e) {
        if (Complete(false)) {
            _analytics->SendError(e.Error);
        }
    });
    _interstitialAd->AdClosed.Add([this](IAdDuplexInterstitialKit&, const KitEventArgs&) {
        if (Complete(true)) {
            Report("Completed");
        }
    });
}

Platform::Task<bool> AdDuplexVideoAd::PlayAdAsync() {
    if (!_interstitialAd) {
        co_return false;
    }
    auto result = NewCompletion();
    auto completion = *_completion;
    auto kit = _interstitialAd;
    // A failed show does not throw here: AwaitShow puts the exception into the source, and
    // awaiting result on the next line rethrows it to the manager.
    co_await AwaitShow(kit->ShowAdTaskAsync(), completion);
    co_return co_await result;
}

// --- Vungle

VungleVideoAd::VungleVideoAd(std::shared_ptr<Analytics> analytics, VideoAdKits kits, Platform::IClock& clock)
    : VideoAdAdapterBase(std::move(analytics), "VungleVideo"), kits_(std::move(kits)), clock_(clock) {}

void VungleVideoAd::Initialize(const VideoBannerInfo& info) {
    ApplicationId = FirstResource(info).GetAttribute("ApplicationId");
    vungleAd = kits_.Vungle(ApplicationId);
    // Follows the kit's latest word. Until it reports a playable ad, AdReady() is false and the
    // manager passes over this entry.
    vungleAd->OnAdPlayableChanged.Add([this](IVungleAdKit&, const KitPlayableArgs& e) {
        adReady_ = e.AdPlayable;
        Report("AdPlayableChanged");
    });
    vungleAd->OnAdEnd.Add([this](IVungleAdKit&, const KitEventArgs&) {
        if (Complete(true)) {
            Report("Completed");
        }
    });
}

namespace {

// Works on its own copy of the source and never on the adapter. The token is cancelled only after
// the play is settled, so TrySetResult could change nothing by then.
Platform::Task<void> CompleteFalseAfter(Platform::TaskCompletionSource<bool> completion, Platform::IClock& clock,
                                        Platform::IClock::Duration limit, Platform::CancellationToken token) {
    co_await Platform::Delay(clock, limit, token);
    completion.TrySetResult(false);
}

}  // namespace

Platform::Task<bool> VungleVideoAd::PlayAdAsync() {
    if (!adReady_ || !vungleAd) {
        co_return false;
    }
    auto result = NewCompletion();
    auto completion = *_completion;
    Platform::CancellationTokenSource limit;
    // The limit starts before the kit is asked, so the three minutes include the time the kit
    // takes to begin. If the kit ends the play first, the timer's late result is ignored.
    Platform::FireAndForget(CompleteFalseAfter(completion, clock_, PlayLimit, limit.Token()), [](std::exception_ptr) {});
    auto kit = vungleAd;
    co_await AwaitShow(kit->PlayAdAsync(), completion);
    std::exception_ptr error;
    bool shown = false;
    // The failure is caught so that the timer is cancelled on this path too, and is rethrown
    // afterwards.
    try {
        shown = co_await result;
    } catch (...) {
        error = std::current_exception();
    }
    limit.Cancel();
    if (error) {
        std::rethrow_exception(error);
    }
    co_return shown;
}

// --- MiracleGames

MiracleGamesVideoAd::MiracleGamesVideoAd(std::shared_ptr<Analytics> analytics, VideoAdKits kits)
    : VideoAdAdapterBase(std::move(analytics), "MiracleGamesVideoAd"), kits_(std::move(kits)) {}

// The kit object is shared and may outlive this adapter, while its handlers hold a raw this; they
// must be removed here. Index 0 is the closed handler and index 1 the not-filled one, in the order
// Initialize stored them.
MiracleGamesVideoAd::~MiracleGamesVideoAd() {
    if (kits_.MiracleGames && tokens_.size() == 2) {
        kits_.MiracleGames->GoogleADClosd.Remove(tokens_[0]);
        kits_.MiracleGames->GoogleADNotFilled.Remove(tokens_[1]);
    }
}

void MiracleGamesVideoAd::Initialize(const VideoBannerInfo& info) {
    auto resource = FirstResource(info);
    _interstitialAd = resource.GetAttribute("InterstitialAd");
    _appKey = resource.GetAttribute("AppKey");
    // Each size falls back on its own: an entry with Width 300 and no Height gives 300x610.
    resource.TryGetInt("Width", 750, _width);
    resource.TryGetInt("Height", 610, _height);
    // Unlike the kits made per Initialize, this one stays the same, so a second subscription would
    // run each handler twice. The parameters above are still renewed.
    if (tokens_.empty() && kits_.MiracleGames) {
        tokens_ = {kits_.MiracleGames->GoogleADClosd.Add([this](IMiracleGamesKit&, const KitEventArgs&) {
                       // Cleared whether or not a play is pending, because the ad is off the
                       // screen either way.
                       _addShowing = false;
                       if (Complete(true)) {
                           Report("Completed");
                       }
                   }),
                   kits_.MiracleGames->GoogleADNotFilled.Add([this](IMiracleGamesKit&, const KitEventArgs&) {
                       _addShowing = false;
                       if (Complete(false)) {
                           Report("NoAd");
                       }
                   })};
    }
}

// Sets the kit up only while it has no valid token. A failed setup is reported but not passed on,
// so the caller still asks for the ad and lets the kit answer.
Platform::Task<void> MiracleGamesVideoAd::InitIfNeededAsync(std::string appKey) {
    auto kit = kits_.MiracleGames;
    if (kit->TokenIsValid()) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await kit->SetupAsync(appKey);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _analytics->SendError(failure);
    }
}

Platform::Task<bool> MiracleGamesVideoAd::PlayAdAsync() {
    // While an ad is up, a further play counts as shown; false would make the manager start
    // another network's ad over it.
    if (_addShowing) {
        co_return true;
    }
    if (!kits_.MiracleGames || tokens_.empty()) {
        co_return false;
    }
    auto result = NewCompletion();
    auto completion = *_completion;
    std::exception_ptr failure;
    try {
        co_await InitIfNeededAsync(_appKey);
        // Marked before the call: a kit that answers at once clears it again.
        _addShowing = true;
        kits_.MiracleGames->ShowGoogleAd(_interstitialAd, _width, _height);
        Report("PlayAd");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Without this reset, later plays would keep answering true although nothing is on the
        // screen.
        _addShowing = false;
        completion.TrySetException(failure);
    }
    co_return co_await result;
}

// --- LifeStreet VAST page

LifeStreetVastBanner::LifeStreetVastBanner(std::shared_ptr<Analytics> analytics, VideoAdKits kits,
                                           std::string vastPageUrl)
    : VideoAdAdapterBase(std::move(analytics), "VastLifeStreet"),
      kits_(std::move(kits)),
      vastPageUrl_(std::move(vastPageUrl)) {}

LifeStreetVastBanner::~LifeStreetVastBanner() { DestroyBanner(); }

void LifeStreetVastBanner::Initialize(const VideoBannerInfo& info) {
    // Lowered first, so an entry that throws further down leaves the adapter not ready even if an
    // earlier one was valid.
    adReady_ = false;
    auto resource = FirstResource(info);
    _appId = resource.GetAttribute("AppId");
    _adKey = resource.GetAttribute("AdKey");
    _slotName = resource.GetAttribute("SlotName");
    resource.TryGetInt("LoadingTimeout", 30, _loadingTimeout);
    auto required = [&](const char* name) {
        auto value = Base::ParseAnyInt(resource.GetAttribute(name));
        if (!value) {
            throw Base::BannerListException(std::string("The VAST entry's \"") + name + "\" is not a number");
        }
        return *value;
    };
    _width = required("Width");
    _height = required("Height");
    // Without a web view host or a page address there is nothing to show.
    adReady_ = static_cast<bool>(kits_.Vast) && !vastPageUrl_.empty();
}

void LifeStreetVastBanner::CreateBanner() {
    // A banner that is still open is reused; otherwise the member would be overwritten and its
    // handlers could no longer be removed.
    if (_vastVanner) {
        return;
    }
    VastBannerSettings settings;
    settings.Source = vastPageUrl_;
    settings.IsRefreshOn = false;
    settings.LoadingTimeout = _loadingTimeout;
    settings.Width = _width;
    settings.Height = _height;
    settings.AdKey = _adKey;
    settings.AppID = _appId;
    settings.SlotName = _slotName;
    _vastVanner = kits_.Vast(settings);
    // The order matters: DestroyBanner removes the handlers by position, 0 loaded, 1 clicked, 2
    // error, 3 closed.
    tokens_ = {
        _vastVanner->BannerLoaded.Add([this](IVastBanner&, const KitEventArgs&) { Report("Loaded"); }),
        _vastVanner->BannerClicked.Add([this](IVastBanner&, const KitEventArgs&) { Report("Clicked"); }),
        _vastVanner->ErrorOccurred.Add([this](IVastBanner&, const KitErrorArgs& e) {
            // DestroyBanner resets the member, so a local reference keeps the banner alive while
            // its own event is running. Complete comes last, so a caller that plays again finds no
            // old banner and gets a new one.
            auto banner = _vastVanner;
            _analytics->SendError(e.Error);
            banner->Close();
            DestroyBanner();
            Complete(false);
        }),
        _vastVanner->VastBannerClosed.Add([this](IVastBanner&, const KitEventArgs&) {
            auto banner = _vastVanner;
            Report("Completed");
            banner->Close();
            DestroyBanner();
            Complete(true);
        }),
    };
}

// Can be called repeatedly: after the first call the pointer is null and the rest is skipped. Both
// closing events and the destructor rely on this.
void LifeStreetVastBanner::DestroyBanner() {
    if (!_vastVanner) {
        return;
    }
    _vastVanner->BannerLoaded.Remove(tokens_.at(0));
    _vastVanner->BannerClicked.Remove(tokens_.at(1));
    _vastVanner->ErrorOccurred.Remove(tokens_.at(2));
    _vastVanner->VastBannerClosed.Remove(tokens_.at(3));
    tokens_.clear();
    _vastVanner.reset();
}

Platform::Task<bool> LifeStreetVastBanner::PlayAdAsync() {
    if (!adReady_) {
        co_return false;
    }
    auto result = NewCompletion();
    auto completion = *_completion;
    std::exception_ptr failure;
    try {
        CreateBanner();
        // Show may raise an error at once, and that handler resets _vastVanner; the local
        // reference outlasts the call.
        auto banner = _vastVanner;
        banner->Show();
        Report("PlayAd");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        completion.TrySetException(failure);
    }
    co_return co_await result;
}

}  // namespace Orvel::UniversalBanner::UWP
