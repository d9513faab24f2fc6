#pragma once

// The promotion of the maker's other apps: it counts the app's starts and shows the popup once by
// itself after a threshold (never on an Xbox), shows it on demand, downloads the index (the list
// address per language) and then the list, builds the items through the view model, leaves out
// this app, pre-selects what the list names, and reports through four events.
//
// A show with no index address fails at once, without a request. A close while loading (during
// either request, between them, or as the list arrives) ends the whole show silently: nothing is
// shown, ContolShown is not raised, nothing is stored. A failed user-initiated show tells the user
// "ServiceIsNotAvailable" through UITools' dialog presenter; an automatic one tells nothing. Both
// documents are read without DOCTYPE (index ≤ 64 KiB, list ≤ 4 MiB, 60 s each). The counter and the
// shown flag live in the roaming container "AppsPromotionSettings".
//
// UI thread only; awaits resume there.

#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/banners/XMLDocumentDownloader.h"
#include "ads/promotion/ui/PromotionDetailControl.h"
#include "ads/promotion/ui/PromotionViewModels.h"
#include "lib/utils/Event.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Task.h"

namespace AppPromotion::UWP {

struct AppItemsResponse {
    std::vector<std::shared_ptr<IPromotionItem>> Items;
    std::optional<QString> SelectedApplication;
};

struct ShowPromotionOptions {
    QVariant ViewData;
    bool UserInitiated = false;
    QString LaunchUriTargetApplication;
    bool AutoClose = true;
    bool ShowBack = true;
    bool IsExactSize = true;
    bool IsTitleVisible = true;
    bool IsTitleAllSmallCaps = false;
    std::optional<QString> AppTitle;
    double DefaultWidth = 670.0;
    double DefaultHeight = 500.0;
    QString PromoAppsUrl;
    QString ApplicationWideLogoUrlFormat;
    QString ApplicationSmallLogoUrlFormat;
};

struct PromotionEventArgs {};

class AppsPromotionManagerBase {
public:
    static constexpr const char* ApplicationStartsCounterKey = "ApplicationStartsCounterKey";
    static constexpr const char* PromotionControlShownKey = "PromotionControlShownKey";
    static constexpr size_t MaxIndexSize = size_t{64} << 10;
    static constexpr size_t MaxListSize = size_t{4} << 20;

    // The view is a QObject (deleted once closed); the view model lives as long as its show.
    using ViewFactory = std::function<IPromotionView*()>;
    using ViewModelFactory = std::function<std::unique_ptr<PromotionViewModelBase>()>;

    AppsPromotionManagerBase(ViewFactory view, ViewModelFactory viewModel, std::shared_ptr<Orvel::UniversalBanner::UWP::IHttpGet> http);
    virtual ~AppsPromotionManagerBase();

    Orvel::Utils::Event<AppsPromotionManagerBase, ApplicationItemEventArgs> ViewedInStore;
    Orvel::Utils::Event<AppsPromotionManagerBase, ApplicationItemEventArgs> ApplicationSelected;
    Orvel::Utils::Event<AppsPromotionManagerBase, PromotionEventArgs> ContolShown;
    Orvel::Utils::Event<AppsPromotionManagerBase, PromotionEventArgs> ContolClosed;

    QString PromoApplicationsXmlUrl() const { return promoApplicationsXmlUrl_; }
    void SetPromoApplicationsXmlUrl(const QString& url);
    bool IsShowing() const { return isShowing_; }

    Rivulo::Platform::Task<bool> OnApplicationStartedAsync(QVariant viewData, bool isTitleAllSmallCaps = false,
                                                           int autoShowTime = 3);
    Rivulo::Platform::Task<void> ShowPromotionControlAsync(ShowPromotionOptions options);
    virtual void OnBackRequested(QObject* sender, Orvel::UI::UWP::Controls::BackRequestedEventArgs& e);

    // The language the index is asked for: the override, else the first UI language.
    static std::optional<std::string> GetLang();

protected:
    virtual QString GetPromoApplicationsXmlUrl() = 0;

private:
    struct Show;
    void SetIsShowing(bool value);
    IPromotionView* DoShowControl(const std::shared_ptr<Show>& show, bool autoClose, bool showBack);
    void OnControlShown();
    Rivulo::Platform::Task<AppItemsResponse> GetAppItemsAsync(std::shared_ptr<Show> show);
    Rivulo::Platform::Task<std::shared_ptr<const pugi::xml_document>> LoadAsync(std::string url, size_t limit,
                                                                                  Rivulo::Platform::CancellationToken token);
    Orvel::Utils::SettingsOption& Settings();

    ViewFactory viewFactory_;
    ViewModelFactory viewModelFactory_;
    std::shared_ptr<Orvel::UniversalBanner::UWP::IHttpGet> http_;
    QString promoApplicationsXmlUrl_;
    bool isShowing_ = false;
    std::shared_ptr<Show> current_;
    std::unique_ptr<Orvel::Utils::SettingsOption> settings_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class AppsPromotionManager final : public AppsPromotionManagerBase {
public:
    // The popup of PromotionDetailControl.qml over the active window, with a PromotionDetailViewModel.
    static AppsPromotionManager& Instance();
    AppsPromotionManager();

protected:
    QString GetPromoApplicationsXmlUrl() override { return PromoApplicationsXmlUrl(); }
};

// The popup control made from its QML over the active Quick window (null without one).
PromotionDetailControl* CreatePromotionDetailControl();

}  // namespace AppPromotion::UWP
