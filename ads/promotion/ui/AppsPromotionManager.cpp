/*
 * Counts application starts, decides when to put up the promotion popup, and runs each show as one
 * coroutine from download to display. ShowPromotionControlAsync creates a Show, GetAppItemsAsync
 * fetches the index and then the list it points to through LoadAsync, and DoShowControl makes the
 * view and wires its events back to the manager. Closing the view cancels the token in its Show,
 * which LoadAsync checks after its request. The manager and the running coroutine share ownership
 * of the Show, so resetting current_ does not destroy the view model under a coroutine that still
 * uses it.
 */
#include "ads/promotion/ui/AppsPromotionManager.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

#include <stdexcept>

#include "ads/banners/BannerList.h"
#include "ads/webads/ui/FullScreenBannerHost.h"
#include "lib/utils/SettingsOption.h"
#include "lib/utils/ui/ResourceLoader.h"
#include "lib/utils/ui/UITools.h"
#include "lib/utils/uwp/Helper.h"
#include "platform/core/Cancellation.h"
#include "platform/ipc/PackageNames.h"

namespace AppPromotion::UWP {

namespace Platform = Rivulo::Platform;
namespace Net = Rivulo::Platform::Net;
using Orvel::UniversalBanner::Base::Descendants;
using Orvel::UniversalBanner::Base::LoadXmlDocument;

namespace {

class PromotionSettings final : public Orvel::Utils::SettingsOption {
public:
    Container LocalSettings() const override { return Container::Roaming().CreateContainer("AppsPromotionSettings"); }
};

QString Text(const char* key) {
    EnsurePromotionTexts();
    return Orvel::UI::ResourceLoader("AppPromotion.UWP/Resources").GetString(QString::fromLatin1(key));
}

}  // namespace

// One show: its view model, its view once made, and the cancellation a close sets.
struct AppsPromotionManagerBase::Show {
    std::unique_ptr<PromotionViewModelBase> ViewModel;
    // Becomes null when the view is deleted, while View stays a raw pointer. Test this one before
    // calling through View.
    QPointer<QObject> ViewObject;
    IPromotionView* View = nullptr;
    Platform::CancellationTokenSource Cancel;
    std::vector<uint64_t> ViewTokens;
};

AppsPromotionManagerBase::AppsPromotionManagerBase(ViewFactory view, ViewModelFactory viewModel,
                                                   std::shared_ptr<Orvel::UniversalBanner::UWP::IHttpGet> http)
    : viewFactory_(std::move(view)), viewModelFactory_(std::move(viewModel)), http_(std::move(http)) {}

// A suspended show outlives the manager. Cancelling makes its next token check throw, and
// destroying alive_ makes the weak pointers held by the coroutine and the item handlers expire, so
// neither touches the dead manager.
AppsPromotionManagerBase::~AppsPromotionManagerBase() {
    *alive_ = false;
    if (current_) {
        current_->Cancel.Cancel();
    }
}

// An empty address keeps the earlier one, so show options without PromoAppsUrl fall back to the
// address already set. A non-empty one stays in force for later shows too.
void AppsPromotionManagerBase::SetPromoApplicationsXmlUrl(const QString& url) {
    if (!url.isEmpty()) {
        promoApplicationsXmlUrl_ = url;
    }
}

// Ending a show also drops the manager's reference to it; a coroutine still running keeps its own.
void AppsPromotionManagerBase::SetIsShowing(bool value) {
    isShowing_ = value;
    if (!value) {
        current_.reset();
    }
}

Orvel::Utils::SettingsOption& AppsPromotionManagerBase::Settings() {
    if (!settings_) {
        settings_ = std::make_unique<PromotionSettings>();
    }
    return *settings_;
}

std::optional<std::string> AppsPromotionManagerBase::GetLang() {
    const QString primary = Orvel::UI::PrimaryLanguageOverride();
    if (!primary.isEmpty()) {
        // The override wins over the system list; with neither, the result is nullopt and
        // ChoosePromoListUrl gets no language.
        return primary.toStdString();
    }
    const QStringList languages = QLocale::system().uiLanguages();
    if (languages.isEmpty()) {
        return std::nullopt;
    }
    return languages.front().toStdString();
}

Platform::Task<bool> AppsPromotionManagerBase::OnApplicationStartedAsync(QVariant viewData, bool isTitleAllSmallCaps,
                                                                         int autoShowTime) {
    // The new count is stored before anything is shown, so a start counts even if its show fails.
    const int counter = Settings().GetOption(int32_t{0}, ApplicationStartsCounterKey) + 1;
    Settings().SetOption(int32_t{counter}, ApplicationStartsCounterKey);
    const bool shown = Settings().GetOption(false, PromotionControlShownKey);
    // With the default threshold of 3, the stored count goes 1, 2, 3 and the third start shows the
    // popup. The test is >= and the shown flag is set only by OnControlShown, so a show that
    // failed or was closed while loading is tried again at start 4.
    if (counter >= autoShowTime && !shown &&
        Orvel::Utils::UWP::Helper::GetDeviceFormFactorType() != Orvel::Utils::UWP::DeviceFamilyType::XBox) {
        ShowPromotionOptions options;
        options.ViewData = std::move(viewData);
        options.IsTitleAllSmallCaps = isTitleAllSmallCaps;
        co_await ShowPromotionControlAsync(std::move(options));
        co_return true;
    }
    co_return false;
}

Platform::Task<void> AppsPromotionManagerBase::ShowPromotionControlAsync(ShowPromotionOptions options) {
    // A call during a running show returns without an error. No await lies between this check and
    // setting the flag, so another call cannot slip in at a suspension point.
    if (isShowing_) {
        co_return;
    }
    std::weak_ptr<bool> alive = alive_;
    auto show = std::make_shared<Show>();
    // C++ does not allow co_await inside a catch handler, so the exception is kept here and the
    // error dialog is awaited after the try block.
    std::exception_ptr failure;
    try {
        SetPromoApplicationsXmlUrl(options.PromoAppsUrl);
        show->ViewModel = viewModelFactory_();
        PromotionViewModelBase& vm = *show->ViewModel;
        vm.ViewData = options.ViewData;
        vm.IsExactSize = options.IsExactSize;
        vm.IsTitleVisibleValue = options.IsTitleVisible;
        vm.IsTitleAllSmallCapsValue = options.IsTitleAllSmallCaps;
        vm.SetAppTitle(options.AppTitle);
        vm.DefaultCommonSize = QSizeF(options.DefaultWidth, options.DefaultHeight);
        vm.LaunchUriTargetApplication = options.LaunchUriTargetApplication;
        vm.SetApplicationWideLogoUrlFormat(options.ApplicationWideLogoUrlFormat);
        vm.SetApplicationSmallLogoUrlFormat(options.ApplicationSmallLogoUrlFormat);
        if (QQuickWindow* window = Jorn::UI::UWP::Controls::HtmlBanner::ActiveQuickWindow()) {
            // The ratio becomes a rounded percentage: 1.25 gives 125.5, cut to 125. Without an
            // active window the view model keeps its own value.
            vm.DisplayScale = static_cast<int>(window->devicePixelRatio() * 100 + 0.5);
        }

        // Set before the view exists, so that a close or a back request arriving from the view
        // finds its show.
        current_ = show;
        // A user who asked for the popup sees it at once, in its loading state. An automatic show
        // creates its view only after the list has arrived, so a failed download stays invisible.
        if (options.UserInitiated) {
            DoShowControl(show, options.AutoClose, options.ShowBack);
        }
        isShowing_ = true;
        vm.SetIsLoading(true);

        AppItemsResponse response = co_await GetAppItemsAsync(show);
        if (!alive.lock() || show->Cancel.IsCancellationRequested()) {
            co_return;  // closed as the list arrived: the close reset the state
        }
        // The items must be in place before IsLoading turns false: the popup reacts to that change
        // by walking Applications to set up each item.
        vm.SetApplications(std::move(response.Items));
        vm.SetIsLoading(false);
        if (!options.UserInitiated) {
            DoShowControl(show, options.AutoClose, options.ShowBack);
        }
        if (response.SelectedApplication) {
            // The first item with exactly this name is taken. If none matches, for example because
            // the list names this app and it was left out, the selection is set to null.
            IPromotionItem* selected = nullptr;
            for (const auto& item : vm.Applications()) {
                if (item->Name() == *response.SelectedApplication) {
                    selected = item.get();
                    break;
                }
            }
            vm.SetSelectedItem(selected);
        }
        // The shown flag is stored only here, after loading has succeeded, and not when the popup
        // first opens. On success isShowing_ stays true until the view closes.
        if (show->View != nullptr) {
            OnControlShown();
        }
        co_return;
    } catch (const Platform::OperationCanceledException&) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // The manager is gone, so the failure is passed on without touching a member.
    if (!alive.lock()) {
        std::rethrow_exception(failure);
    }
    if (show->Cancel.IsCancellationRequested()) {
        co_return;  // the user closed it while it failed
    }
    if (options.UserInitiated) {
        if (auto presenter = Orvel::UI::UITools::MessageDialogPresenter()) {
            Orvel::UI::MessageDialogRequest request;
            request.Content = Text("ServiceIsNotAvailable");
            // A dialog that fails is ignored, so that the caller gets the original failure and not
            // this one.
            try {
                co_await presenter->ShowAsync(std::move(request));
            } catch (...) {
            }
        }
    }
    // The manager may have been destroyed while the dialog was open, so the check is repeated.
    if (alive.lock()) {
        if (show->View != nullptr && show->ViewObject) {
            show->View->Close();
        }
        // Covers a show without a view, where no Closed event can reset the state. The comparison
        // keeps a newer show untouched.
        if (current_ == show) {
            SetIsShowing(false);
        }
    }
    std::rethrow_exception(failure);
}

// Makes the view, connects it and opens it. A null view counts as a failure, and on an exception
// the showing state is reset before the caller's own failure handling runs.
IPromotionView* AppsPromotionManagerBase::DoShowControl(const std::shared_ptr<Show>& show, bool autoClose, bool showBack) {
    try {
        IPromotionView* view = viewFactory_();
        if (view == nullptr) {
            throw std::runtime_error("the promotion popup cannot be made");
        }
        show->View = view;
        show->ViewObject = dynamic_cast<QObject*>(view);
        view->SetViewModel(show->ViewModel.get());
        // The handler holds the show weakly; a strong reference would keep the show and its view
        // model alive as long as the view's handler exists.
        std::weak_ptr<Show> weak = show;
        view->ApplicationSelected.Add([this](IPromotionView&, const ApplicationItemEventArgs& e) {
            ApplicationSelected.Raise(*this, e);
        });
        view->Closed.Add([this, weak](IPromotionView&, const IPromotionView::ClosedArgs&) {
            // This local reference keeps the show alive through the handler, even after
            // SetIsShowing has dropped the manager's.
            auto s = weak.lock();
            if (!s) {
                return;
            }
            // Ends the show at whatever step it is in.
            s->Cancel.Cancel();
            if (current_ == s) {
                SetIsShowing(false);
            }
            ContolClosed.Raise(*this, PromotionEventArgs{});
            if (s->ViewObject) {
                // The view is still raising its own Closed event here, so deletion waits for the
                // event loop.
                s->ViewObject->deleteLater();
            }
        });
        view->Show(autoClose, showBack);
        return view;
    } catch (...) {
        // The show ends as any failed one does.
        SetIsShowing(false);
        throw;
    }
}

void AppsPromotionManagerBase::OnControlShown() {
    Settings().SetOption(true, PromotionControlShownKey);
    ContolShown.Raise(*this, PromotionEventArgs{});
}

void AppsPromotionManagerBase::OnBackRequested(QObject* sender, Orvel::UI::UWP::Controls::BackRequestedEventArgs& e) {
    if (current_ && current_->View != nullptr && current_->ViewObject) {
        current_->View->BackRequested(sender, e);
    }
}

// The address is taken by value because a coroutine may outlive the caller's string.
Platform::Task<std::shared_ptr<const pugi::xml_document>> AppsPromotionManagerBase::LoadAsync(
    std::string url, size_t limit, Platform::CancellationToken token) {
    Net::HttpOptions options;
    options.TotalTimeout = std::chrono::seconds(60);
    options.MaxBodySize = limit;
    Net::HttpResponse response = co_await http_->GetAsync(url, options, token);
    // Checked before the response, so a close during the request ends as a cancellation and not as
    // a network failure.
    token.ThrowIfCancellationRequested();
    if (response.Error != Net::HttpError::None) {
        throw std::runtime_error("the promotion list cannot be loaded: " + response.Message);
    }
    if (response.Status != 200) {
        throw std::runtime_error("the promotion server answered " + std::to_string(response.Status));
    }
    // The string view borrows response.Body, which stays alive in this coroutine until the parser
    // returns.
    co_return LoadXmlDocument(std::string_view(reinterpret_cast<const char*>(response.Body.data()), response.Body.size()));
}

Platform::Task<AppItemsResponse> AppsPromotionManagerBase::GetAppItemsAsync(std::shared_ptr<Show> show) {
    const Platform::CancellationToken token = show->Cancel.Token();
    const std::string indexUrl = GetPromoApplicationsXmlUrl().toStdString();
    if (indexUrl.empty()) {
        throw std::runtime_error("no promotion server is configured");
    }
    auto index = co_await LoadAsync(indexUrl, MaxIndexSize, token);
    std::optional<std::string> listUrl = ChoosePromoListUrl(*index, GetLang());
    if (!listUrl || listUrl->empty()) {
        throw std::runtime_error("the promotion index names no list");
    }
    token.ThrowIfCancellationRequested();
    auto list = co_await LoadAsync(*listUrl, MaxListSize, token);
    token.ThrowIfCancellationRequested();

    AppItemsResponse response;
    const std::string self = Rivulo::Platform::Ipc::kPackageFamilyName;
    // Items are shared and may outlive the manager, so their handler checks this before raising
    // the event.
    std::weak_ptr<bool> alive = alive_;
    for (const pugi::xml_node& element : Descendants(list->document_element(), "Application")) {
        std::shared_ptr<IPromotionItem> item = show->ViewModel->CreationPromotionItem(element);
        if (!item) {
            continue;
        }
        item->ViewedInStore.Add([this, alive](IPromotionItem&, const ApplicationItemEventArgs& e) {
            if (alive.lock()) {
                ViewedInStore.Raise(*this, e);
            }
        });
        if (item->PackageFamilyNumber().toStdString() != self) {
            response.Items.push_back(std::move(item));
        }
    }
    if (auto selected = SelectedApplication(*list)) {
        response.SelectedApplication = QString::fromStdString(*selected);
    }
    // Tested after this app was left out, so a list holding only this app fails like an empty one.
    if (response.Items.empty()) {
        throw std::logic_error("the promotion list has no application to show");
    }
    co_return response;
}

PromotionDetailControl* CreatePromotionDetailControl() {
    QQuickWindow* window = Jorn::UI::UWP::Controls::HtmlBanner::ActiveQuickWindow();
    if (window == nullptr) {
        return nullptr;
    }
    QQmlEngine* engine = qmlEngine(window->contentItem());
    // The content item may not belong to an engine itself, so its direct children are searched for
    // one that does.
    if (engine == nullptr) {
        for (QQuickItem* child : window->contentItem()->childItems()) {
            if ((engine = qmlEngine(child)) != nullptr) {
                break;
            }
        }
    }
    if (engine == nullptr) {
        return nullptr;
    }
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/AppPromotion/UWP/PromotionDetailControl.qml")));
    // Creation is split in two so that both parents are set before completeCreate finishes the
    // bindings and runs componentComplete.
    QObject* made = component.beginCreate(engine->rootContext());
    if (made == nullptr) {
        throw std::runtime_error("the promotion popup cannot be made: " + component.errorString().toStdString());
    }
    auto* control = qobject_cast<PromotionDetailControl*>(made);
    if (control == nullptr) {
        delete made;
        return nullptr;
    }
    control->setParentItem(window->contentItem());
    // The visual parent does not own the control; the QObject parent does, and deletes it with the
    // window if nothing did so earlier.
    control->setParent(window->contentItem());
    component.completeCreate();
    return control;
}

AppsPromotionManager& AppsPromotionManager::Instance() {
    static AppsPromotionManager* instance = new AppsPromotionManager();  // lives for the process
    return *instance;
}

AppsPromotionManager::AppsPromotionManager()
    : AppsPromotionManagerBase([]() -> IPromotionView* { return CreatePromotionDetailControl(); },
                               [] { return std::make_unique<PromotionDetailViewModel>(); },
                               Orvel::UniversalBanner::UWP::DefaultHttpGet()) {
    // If this address is empty, none is set, and a show fails in GetAppItemsAsync unless its
    // options bring one.
    SetPromoApplicationsXmlUrl(QString::fromStdString(PromotionIndexUrl()));
}

}  // namespace AppPromotion::UWP
