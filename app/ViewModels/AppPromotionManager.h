#pragma once

// The app's promotion step (the view models' IPromotionManager) over the promotion of the maker's
// other apps (AppPromotion::UWP::AppsPromotionManager::Instance() in the app): the start count and
// its automatic show, the more-apps entry's show (user-initiated: a failure shows
// "ServiceIsNotAvailable"), the back request taken while the popup shows, and the reports. One
// process-wide adapter (Shared) keeps the reports whichever services set is current; AddReports
// replaces the ones before.
//
// PromotionEntry is its face in QML (singleton of Rivulo.ViewModels): show() for the navigation
// menu's more-apps entry, back() for the pages' back hook, showing while a show is under way.
// With no promotion server configured a show fails at once without a request; the entry then
// logs it and stays usable.
//
// UI thread only.

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>

#include "app/ViewModels/ViewModelServices.h"
#include "lib/utils/Event.h"

namespace AppPromotion::UWP {
class AppsPromotionManagerBase;
}  // namespace AppPromotion::UWP

namespace Rivulo::ViewModels {

class AppPromotionManager final : public IPromotionManager {
public:
    explicit AppPromotionManager(AppPromotion::UWP::AppsPromotionManagerBase& manager);
    ~AppPromotionManager() override;
    AppPromotionManager(const AppPromotionManager&) = delete;
    AppPromotionManager& operator=(const AppPromotionManager&) = delete;

    // The adapter over AppsPromotionManager::Instance().
    static std::shared_ptr<AppPromotionManager> Shared();

    Platform::Task<void> OnApplicationStartedAsync(const PromotionDetailTheme& theme, bool isTitleAllSmallCaps,
                                                   int autoShowTime) override;
    Platform::Task<void> ShowAsync(const PromotionDetailTheme& theme, bool isTitleAllSmallCaps) override;
    bool HandleBack() override;
    bool IsShowing() const override;
    void AddReports(std::function<void()> shown, std::function<void(const std::string&)> selected,
                    std::function<void(const std::string&)> viewedInStore) override;

    // Raised when a show starts and when it ends (closed, failed or cancelled).
    Orvel::Utils::Event<AppPromotionManager, bool> ShowingChanged;

private:
    void RemoveReports();
    Platform::Task<void> Track(Platform::Task<void> show);

    AppPromotion::UWP::AppsPromotionManagerBase& manager_;
    uint64_t shownToken_ = 0;
    uint64_t selectedToken_ = 0;
    uint64_t storeToken_ = 0;
    uint64_t closedToken_ = 0;
};

class PromotionEntry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool showing READ IsShowing NOTIFY showingChanged)

public:
    explicit PromotionEntry(QObject* parent = nullptr);
    ~PromotionEntry() override;

    bool IsShowing() const;
    // The more-apps entry: the promotion in the current theme's colours, as the user asked.
    Q_INVOKABLE void show();
    // The back hook: closes the promotion while it shows; whether the request was taken.
    Q_INVOKABLE bool back();

signals:
    void showingChanged();
    // A show that ended in a failure (no server, no list, ...): its reason, for the log.
    void failed(const QString& reason);

private:
    std::shared_ptr<IPromotionManager> Promotion() const;

    std::shared_ptr<AppPromotionManager> watched_;
    uint64_t token_ = 0;
};

}  // namespace Rivulo::ViewModels
