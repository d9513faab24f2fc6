/*
 * Gives view models their shared plumbing: work handed to the UI thread, subscription cleanup,
 * error toasts, the duplicate torrent dialog and video ads. Callbacks and coroutines that may
 * outlive a view model carry a UiLink, a weak handle to a small life record whose Owner the
 * destructor sets to null, and look the view model up again when they need it. Services are held
 * by shared pointer, so suspended work can go on using them after the view model is gone. Errors
 * pass from OnError to ReportError on the dispatcher's thread and end as an analytics entry and,
 * unless silent, a toast.
 */
#include "app/ViewModels/ViewModelBase.h"

#include <stdexcept>

#include "ads/analytics/AppAnalytics.h"
#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentAlreadyExistsException.h"
#include "app/Model/TorrentsManager.h"
#include "app/ViewModels/rules/ErrorReport.h"
#include "lib/utils/bindable/QtDispatcher.h"
#include "lib/utils/uwp/Helper.h"
#include "platform/core/Log.h"

namespace Rivulo::ViewModels {

namespace {

const Platform::Logger kLog("viewmodels");

std::string Text(const char* key) { return ViewModelBase::GetString(key).toStdString(); }

}  // namespace

// ---- UiLink, CoalescedPost ---------------------------------------------------------------------

bool UiLink::Post(std::function<void()> work, DispatchPriority priority) const {
    // True means only that the work was queued. If the view model is destroyed before the queue
    // reaches it, the closure runs but skips the work without telling the caller.
    if (!dispatcher_) {
        return false;
    }
    // Captures the life record weakly, so queued work does not prolong it; the owner check is made
    // when the closure runs, not when it is posted.
    auto run = [life = life_, work = std::move(work)] {
        auto held = life.lock();
        if (held && held->Owner != nullptr) {
            work();
        }
    };
    // Low priority takes effect only on a QtDispatcher. With another dispatcher the work falls
    // through to the normal post below.
    if (priority == DispatchPriority::Low) {
        if (auto* qt = dynamic_cast<Orvel::UI::QtDispatcher*>(dispatcher_.get())) {
            return qt->PostLowPriority(std::move(run));
        }
    }
    return dispatcher_->Post(std::move(run));
}

namespace {

// Posted work that fails its task when it is destroyed without having run.
struct AwaitedWork {
    std::function<void()> Work;
    Platform::TaskCompletionSource<void> Source;
    bool Ran = false;
    ~AwaitedWork() {
        if (!Ran) {
            Source.TrySetException(std::make_exception_ptr(Platform::ExecutorStoppedException("the work did not run")));
        }
    }
};

}  // namespace

// The task ends in one of three ways: work returns, work throws and the exception reaches the
// awaiter, or the closure is dropped unrun and AwaitedWork's destructor fails the task. The last
// case also covers a refused post and a destroyed view model, which is why Post's result is not
// checked.
Platform::Task<void> UiLink::RunAsync(std::function<void()> work, DispatchPriority priority) const {
    auto job = std::make_shared<AwaitedWork>();
    job->Work = std::move(work);
    Platform::Task<void> done = job->Source.GetTask();
    Post(
        [job] {
            // Set before the work starts, so the destructor leaves the outcome to the try block
            // even when the work throws.
            job->Ran = true;
            try {
                job->Work();
                job->Source.TrySetResult();
            } catch (...) {
                job->Source.TrySetException(std::current_exception());
            }
        },
        priority);
    // Leaves the posted closure as the sole owner of the job. If this frame kept its reference
    // while waiting, a dropped closure would not destroy the job and the await below would never
    // finish.
    job.reset();
    co_await std::move(done);
}

// The raw pointer does not keep the view model alive. Fetch it again after each co_await instead
// of keeping it across one.
ViewModelBase* UiLink::Get() const {
    auto held = life_.lock();
    return held ? held->Owner : nullptr;
}

bool CoalescedPost::Request(const UiLink& link, std::function<void()> work, DispatchPriority priority) const {
    // The exchange sets the flag and reads its old value in one step, so of several requests made
    // while one is pending only the first posts; the others return false and their work is
    // discarded.
    if (pending_->exchange(true)) {
        return false;
    }
    bool posted = link.Post(
        [pending = pending_, work = std::move(work)] {
            // Cleared before the work runs, so a request made from inside the work queues another
            // run instead of being swallowed.
            pending->store(false);
            work();
        },
        priority);
    if (!posted) {
        // Nothing was queued that could clear the flag, and leaving it set would block later
        // requests.
        pending_->store(false);
    }
    return posted;
}

// ---- the weakly held addition controller -------------------------------------------------------

class ViewModelBase::WeakController final : public Model::ITorrentAdditionController {
public:
    // Holds a link, not a view model pointer, so a torrent addition may keep this controller
    // longer than the view model lives. A duplicate found after that ends in
    // TorrentAlreadyExistsException.
    explicit WeakController(UiLink link) : link_(std::move(link)) {}

    Platform::Task<void> HandleExistingTorrentAsync(Zelvano::InfoHash infoHash, std::string name) override {
        return ShowDuplicateDialogAsync(link_, infoHash, std::move(name));
    }

private:
    UiLink link_;
};

// ---- ViewModelBase -----------------------------------------------------------------------------

ViewModelBase::ViewModelBase(QObject* parent, std::shared_ptr<const ViewModelServices> services)
    : BindableBase(parent),
      services_(services ? std::move(services) : ViewModelServices::Current()),
      life_(std::make_shared<UiLink::Life>()) {
    life_->Owner = this;
    // Checked once here because OnError dereferences the dispatcher without a test of its own.
    if (!services_->Dispatcher) {
        throw std::logic_error("a view model needs a UI dispatcher");
    }
}

ViewModelBase::~ViewModelBase() {
    // Cleared before the unsubscribe callbacks run, so links already report the view model as gone
    // while it is being torn down.
    life_->Owner = nullptr;
    UnsubscribeAll();
}

Model::SettingsManager& ViewModelBase::SettingsManager() const {
    if (services_->Settings == nullptr) {
        throw std::logic_error("no option store");
    }
    return *services_->Settings;
}

Model::TorrentsManager& ViewModelBase::TorrentsManager() const {
    if (services_->Torrents == nullptr) {
        throw std::logic_error("no torrent list");
    }
    return *services_->Torrents;
}

bool ViewModelBase::IsXBox() const { return Orvel::Utils::UWP::Helper::IsXBox(); }

void ViewModelBase::SetIsAdLoading(bool value) {
    if (SetProperty(isAdLoading_, value, "IsAdLoading")) {
        // SetProperty emitted the signal through the property's name.
    }
}

const Orvel::UI::ResourceLoader& ViewModelBase::Loader() {
    static const Orvel::UI::ResourceLoader loader;
    return loader;
}

QString ViewModelBase::GetString(const char* key) { return Loader().GetString(QString::fromLatin1(key)); }

void ViewModelBase::Unsubscribe(const void* event) {
    auto found = subscriptions_.find(event);
    if (found != subscriptions_.end()) {
        // The callback is moved out and its entry erased before the call, so a callback that comes
        // back into Unsubscribe finds the map consistent and cannot run twice. An unknown event is
        // ignored.
        auto remove = std::move(found->second);
        subscriptions_.erase(found);
        remove();
    }
}

void ViewModelBase::UnsubscribeAll() {
    // Advances even when there are no subscriptions, so a value saved before this call no longer
    // matches.
    ++navigationEpoch_;
    // Empties the member first, so callbacks that change subscriptions_ do not disturb the loop
    // over the local map.
    auto subscriptions = std::exchange(subscriptions_, {});
    for (auto& [event, remove] : subscriptions) {
        remove();
    }
}

// ---- errors and toasts -------------------------------------------------------------------------

void ViewModelBase::OnError(std::exception_ptr error, bool silent, std::string lastMethodName,
                            std::source_location where) const noexcept {
    try {
        std::string file = where.file_name();
        const int line = static_cast<int>(where.line());
        // On the dispatcher's own thread the report is made at once; from elsewhere it is posted
        // with its own copies of the strings. Failures in either path are swallowed, since this
        // method is noexcept and often called from catch blocks.
        if (services_->Dispatcher->IsCurrent()) {
            ReportError(*services_, std::move(error), silent, std::move(lastMethodName), std::move(file), line);
            return;
        }
        // The report needs the services only, not this view model.
        services_->Dispatcher->Post([services = services_, error = std::move(error), silent,
                                     name = std::move(lastMethodName), file = std::move(file), line]() mutable {
            ReportError(*services, std::move(error), silent, std::move(name), std::move(file), line);
        });
    } catch (...) {
    }
}

void ViewModelBase::ReportError(const ViewModelServices& services, std::exception_ptr error, bool silent,
                                std::string lastMethodName, std::string sourceFilePath, int lineNumber) noexcept {
    try {
        const Rules::ErrorFacts facts = Rules::ReadError(error);
        const Rules::ErrorTexts texts{Text("UnsupportedMagnetLinkMessage"), Text("PathTooLongMessage"),
                                      Text("SetSaveFolderMessage")};
        // No message means the error is dropped entirely, neither tracked nor shown. The silent
        // flag is weaker: it suppresses the toast but keeps the analytics entry.
        const std::optional<std::string> message = Rules::ErrorMessage(facts, texts);
        if (!message) {
            return;
        }
        Orvel::Analytics::AppAnalytics::TrackException(error, lastMethodName, sourceFilePath, lineNumber);
        if (!silent) {
            ShowNotification(services, GetString("ErrorTitle"), QString::fromStdString(*message));
        }
    } catch (...) {
    }
}

void ViewModelBase::ShowNotification(const ViewModelServices& services, const QString& title,
                                     const QString& message) noexcept {
    try {
        const std::string xml = Rules::ToastXml(title.toStdString(), message.toStdString());
        if (services.Toasts) {
            services.Toasts->Show(xml);
        } else {
            // Without a toast service the same XML goes to the logging notifier.
            LoggingToastNotifier().Show(xml);
        }
    } catch (...) {
    }
}

// ---- the duplicate torrent ---------------------------------------------------------------------

Platform::Task<void> ViewModelBase::HandleExistingTorrentAsync(Zelvano::InfoHash infoHash, std::string name) {
    return ShowDuplicateDialogAsync(Link(), infoHash, std::move(name));
}

std::shared_ptr<Model::ITorrentAdditionController> ViewModelBase::AdditionController() const {
    return std::make_shared<WeakController>(Link());
}

namespace {

// The dialog's routine as it waits for the UI thread: a routine destroyed unrun (its view model
// went first, or the dispatcher stopped) cancels the addition.
struct DuplicateJob {
    Platform::TaskCompletionSource<void> Source;
    bool Ran = false;
    ~DuplicateJob() {
        if (!Ran) {
            Source.TrySetException(std::make_exception_ptr(Model::TorrentAlreadyExistsException()));
        }
    }
};

}  // namespace

// Reports its outcome through source: a result means the old torrent was removed and the addition
// may go on, an exception means it must stop. Parameters are taken by value because the coroutine
// outlives the call that starts it.
Platform::Task<void> ViewModelBase::RunDuplicateDialogAsync(UiLink link, Zelvano::InfoHash infoHash, std::string name,
                                                           Platform::TaskCompletionSource<void> source) {
    try {
        ViewModelBase* self = link.Get();
        if (self == nullptr) {
            throw Model::TorrentAlreadyExistsException();
        }
        auto services = self->services_;
        if (!services->Dialogs) {
            throw std::runtime_error("no message dialogs");
        }
        Orvel::UI::MessageDialogRequest request;
        request.Content = QStringLiteral("\"") + QString::fromStdString(name) + QStringLiteral("\"\r\n") +
                          GetString("TorrentAlreadyExistMessage");
        request.Commands = {{QStringLiteral("0"), GetString("RedownloadButton")},
                            {QStringLiteral("1"), GetString("CancelButton")}};
        // Both indexes point at the second command, Cancel, so removing the existing torrent takes
        // an explicit choice of "0".
        request.DefaultCommandIndex = 1;
        request.CancelCommandIndex = 1;
        const QString chosen = co_await services->Dialogs->ShowAsync(std::move(request));
        // The view model may have been destroyed while the dialog was open, so the earlier pointer
        // is replaced. A null here cancels the addition even if "0" was chosen.
        self = link.Get();
        if (chosen != QLatin1String("0") || self == nullptr) {
            throw Model::TorrentAlreadyExistsException();
        }
        co_await self->RemoveExistingTorrentAsync(infoHash);
        source.TrySetResult();
    } catch (...) {
        source.TrySetException(std::current_exception());
    }
}

Platform::Task<void> ViewModelBase::ShowDuplicateDialogAsync(UiLink link, Zelvano::InfoHash infoHash, std::string name) {
    auto job = std::make_shared<DuplicateJob>();
    Platform::Task<void> done = job->Source.GetTask();
    auto run = [link, infoHash, name = std::move(name), job]() mutable {
        // From here the dialog routine settles the source through its own copy, so the job's
        // destructor must not cancel the addition while the dialog is still open.
        job->Ran = true;
        Platform::FireAndForget(RunDuplicateDialogAsync(link, infoHash, std::move(name), job->Source));
    };
    if (link.IsCurrent()) {
        run();
    } else {
        // Moving the closure takes its job reference out of this frame; together with the reset
        // below, a dropped post then destroys the job and ends the wait with the cancelling
        // exception.
        link.Post(std::move(run));
    }
    job.reset();
    co_await std::move(done);
}

Platform::Task<void> ViewModelBase::RemoveExistingTorrentAsync(Zelvano::InfoHash infoHash) {
    auto& torrents = TorrentsManager();
    auto matching = torrents.FilterTorrents([&](const Model::TorrentData& data) { return data.InfoHash() == infoHash; });
    co_await torrents.RemoveAsync(std::move(matching), true);
}

// ---- folder prompt and video ads ---------------------------------------------------------------

Platform::Task<void> ViewModelBase::ShowSelectFolderDialogAsync(std::function<void()> selectFolderAction) {
    auto services = services_;
    if (!services->Dialogs) {
        throw std::runtime_error("no message dialogs");
    }
    Orvel::UI::MessageDialogRequest request;
    request.Content = GetString("SelectFolderDialogText");
    request.Commands = {{QStringLiteral("SelectFolderButton"), GetString("SelectFolderButton")}};
    request.DefaultCommandIndex = 0;
    const QString chosen = co_await services->Dialogs->ShowAsync(std::move(request));
    // Any other answer, or an empty action, completes the task without doing anything.
    if (chosen == QLatin1String("SelectFolderButton") && selectFolderAction) {
        selectFolderAction();
    }
}

Platform::Task<void> ViewModelBase::AskUserPlayVideoAdAsync() {
    if (IsXBox()) {
        co_return;
    }
    if (services_->IsVideoAdsActive) {
        co_await PlayVideoAdAsync();
    }
}

Platform::Task<void> ViewModelBase::PlayVideoAdAsync() {
    UiLink link = Link();
    auto services = services_;
    // Remembered so that the end of the method restores the previous state: a button hidden before
    // the ad stays hidden after it.
    const bool backVisible = services->Navigator ? services->Navigator->IsBackButtonVisible() : false;
    try {
        if (!IsXBox() && services->IsVideoAdsActive && services->VideoAd && !isAdLoading_) {
            SetIsAdLoading(true);
            if (services->Navigator) {
                services->Navigator->SetBackButtonVisible(false);
            }
            co_await services->VideoAd->PlayAdAsync();
        }
    } catch (...) {
        // Ad failures are reported and not rethrown, so the cleanup below runs after success and
        // failure alike.
        if (ViewModelBase* self = link.Get()) {
            self->OnError(std::current_exception(), false, "PlayVideoAdAsync");
        }
    }
    if (ViewModelBase* self = link.Get()) {
        self->SetIsAdLoading(false);
    }
    // Uses the local services copy, so the back button is restored even if the view model went
    // away during the ad.
    if (services->Navigator) {
        services->Navigator->SetBackButtonVisible(backVisible);
    }
}

void ViewModelBase::PlayVideoAd() {
    UiLink link = Link();
    // Ad errors are already handled inside the coroutine; this handler receives what is thrown
    // outside its try block, such as from the navigator calls.
    Platform::FireAndForget(PlayVideoAdAsync(), [link](std::exception_ptr error) {
        if (ViewModelBase* self = link.Get()) {
            self->OnError(error, false, "PlayVideoAd");
        }
    });
}

}  // namespace Rivulo::ViewModels
