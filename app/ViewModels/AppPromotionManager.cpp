/*
 * Adapts the promotion manager to the view models and gives QML an entry that opens the promotion.
 * AppPromotionManager passes both kinds of show through Track, which raises ShowingChanged around
 * the wait, while the manager's close event raises it with false. PromotionEntry looks up the
 * current services' promotion on each call, relays ShowingChanged as its own signal once show()
 * has subscribed, and turns a failed show into a log line and the failed signal.
 */
#include "app/ViewModels/AppPromotionManager.h"

#include <QPointer>
#include <QVariant>

#include <exception>
#include <stdexcept>

#include "ads/promotion/ui/AppsPromotionManager.h"
#include "app/ViewModels/AppPromotionTheme.h"
#include "platform/core/Log.h"

namespace Rivulo::ViewModels {

namespace {

using AppPromotion::UWP::AppsPromotionManagerBase;
using AppPromotion::UWP::ApplicationItemEventArgs;
using AppPromotion::UWP::PromotionEventArgs;

const Platform::Logger kLog("promotion");

// Rethrows to get at the message, so the pointer must not be null; an exception not derived from
// std::exception gets a fixed text.
QString Reason(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

}  // namespace

AppPromotionManager::AppPromotionManager(AppsPromotionManagerBase& manager) : manager_(manager) {
    // The handler captures this, so the destructor has to remove it: manager_ is only a reference
    // and may outlive the adapter.
    closedToken_ = manager_.ContolClosed.Add([this](AppsPromotionManagerBase&, const PromotionEventArgs&) {
        ShowingChanged.Raise(*this, false);
    });
}

AppPromotionManager::~AppPromotionManager() {
    RemoveReports();
    manager_.ContolClosed.Remove(closedToken_);
}

// The static is a heap pointer that is not deleted, so the adapter's destructor does not run
// during static destruction at exit.
std::shared_ptr<AppPromotionManager> AppPromotionManager::Shared() {
    // Lives for the process, as the manager it adapts.
    static auto* shared = new std::shared_ptr<AppPromotionManager>(
        std::make_shared<AppPromotionManager>(AppPromotion::UWP::AppsPromotionManager::Instance()));
    return *shared;
}

Platform::Task<void> AppPromotionManager::Track(Platform::Task<void> show) {
    ShowingChanged.Raise(*this, manager_.IsShowing());
    std::exception_ptr failure;
    try {
        co_await std::move(show);
    } catch (...) {
        // The failure is kept, not passed on at once, so that listeners get the state after the
        // show on both paths; the caller still receives the exception afterwards.
        failure = std::current_exception();
    }
    ShowingChanged.Raise(*this, manager_.IsShowing());
    if (failure) {
        std::rethrow_exception(failure);
    }
}

Platform::Task<void> AppPromotionManager::OnApplicationStartedAsync(const PromotionDetailTheme& theme,
                                                                    bool isTitleAllSmallCaps, int autoShowTime) {
    auto started = [](AppsPromotionManagerBase& manager, QVariant theme, bool smallCaps,
                      int autoShowTime) -> Platform::Task<void> {
        // Drops the manager's result, because Track takes a Task<void>.
        static_cast<void>(co_await manager.OnApplicationStartedAsync(std::move(theme), smallCaps, autoShowTime));
    };
    co_await Track(started(manager_, QVariant::fromValue(theme), isTitleAllSmallCaps, autoShowTime));
}

Platform::Task<void> AppPromotionManager::ShowAsync(const PromotionDetailTheme& theme, bool isTitleAllSmallCaps) {
    AppPromotion::UWP::ShowPromotionOptions options;
    options.ViewData = QVariant::fromValue(theme);
    options.UserInitiated = true;
    options.IsTitleAllSmallCaps = isTitleAllSmallCaps;
    co_await Track(manager_.ShowPromotionControlAsync(std::move(options)));
}

// False leaves the back press to the caller: either nothing is showing or the manager did not mark
// the request as handled.
bool AppPromotionManager::HandleBack() {
    if (!manager_.IsShowing()) {
        return false;
    }
    Orvel::UI::UWP::Controls::BackRequestedEventArgs args;
    manager_.OnBackRequested(nullptr, args);
    return args.Handled;
}

bool AppPromotionManager::IsShowing() const { return manager_.IsShowing(); }

void AppPromotionManager::RemoveReports() {
    manager_.ContolShown.Remove(shownToken_);
    manager_.ApplicationSelected.Remove(selectedToken_);
    manager_.ViewedInStore.Remove(storeToken_);
    // Zeroed so that a later call does not remove by a token already given up.
    shownToken_ = selectedToken_ = storeToken_ = 0;
}

void AppPromotionManager::AddReports(std::function<void()> shown, std::function<void(const std::string&)> selected,
                                     std::function<void(const std::string&)> viewedInStore) {
    // A new set of reports replaces the old one, so repeated calls do not report an event twice.
    // An empty function gets no subscription, as calling it would throw; three empty ones just
    // clear the reports.
    RemoveReports();
    if (shown) {
        shownToken_ = manager_.ContolShown.Add(
            [shown = std::move(shown)](AppsPromotionManagerBase&, const PromotionEventArgs&) { shown(); });
    }
    if (selected) {
        selectedToken_ = manager_.ApplicationSelected.Add(
            [selected = std::move(selected)](AppsPromotionManagerBase&, const ApplicationItemEventArgs& e) {
                selected(e.AppName.toStdString());
            });
    }
    if (viewedInStore) {
        storeToken_ = manager_.ViewedInStore.Add(
            [store = std::move(viewedInStore)](AppsPromotionManagerBase&, const ApplicationItemEventArgs& e) {
                store(e.AppName.toStdString());
            });
    }
}

PromotionEntry::PromotionEntry(QObject* parent) : QObject(parent) {}

PromotionEntry::~PromotionEntry() {
    // The handler captures this, so it must go before the entry does; watched_ keeps the adapter
    // alive until then.
    if (watched_) {
        watched_->ShowingChanged.Remove(token_);
    }
}

std::shared_ptr<IPromotionManager> PromotionEntry::Promotion() const {
    auto services = ViewModelServices::Current();
    return services ? services->Promotion : nullptr;
}

bool PromotionEntry::IsShowing() const {
    auto promotion = Promotion();
    return promotion && promotion->IsShowing();
}

void PromotionEntry::show() {
    auto promotion = Promotion();
    if (!promotion) {
        kLog.Write("more apps: no promotion in this app");
        return;
    }
    // Subscribes once per adapter, and before the show starts so its first report is heard. The
    // first show() finds watched_ null and adds the handler, a second with the same adapter skips
    // this, and a replaced one moves the handler over. Another IPromotionManager implementation
    // casts to null, which leaves nothing watched.
    if (auto adapter = std::dynamic_pointer_cast<AppPromotionManager>(promotion); adapter != watched_) {
        if (watched_) {
            watched_->ShowingChanged.Remove(token_);
        }
        watched_ = adapter;
        token_ = watched_ ? watched_->ShowingChanged.Add([this](AppPromotionManager&, bool) { emit showingChanged(); })
                          : 0;
    }
    // The entry can be destroyed while the promotion is still open; the failure is then logged
    // without emitting the signal.
    QPointer<PromotionEntry> self(this);
    Platform::FireAndForget(promotion->ShowAsync(AppPromotionTheme::GetTheme(), true),
                            [self](std::exception_ptr error) {
                                const QString reason = Reason(error);
                                kLog.Write("more apps: the promotion did not show: {}", reason.toStdString());
                                if (self) {
                                    emit self->failed(reason);
                                }
                            });
}

bool PromotionEntry::back() {
    auto promotion = Promotion();
    return promotion && promotion->HandleBack();
}

}  // namespace Rivulo::ViewModels
