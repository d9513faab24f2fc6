#pragma once

// The base of every view model: the services it was made with (ViewModelServices), the UI
// dispatcher of the thread that made it, OnError (the one error handler of every catch block),
// the duplicate-torrent dialog (the model's ITorrentAdditionController), the folder prompt and
// the video-ad prompt, and the navigation hooks the pages call.
//
// Threads: a view model is made, used and destroyed on the UI thread. OnError and
// HandleExistingTorrentAsync may be called from any thread. Model events reach a view model only
// through the helpers here: Subscribe keeps one token per event (removed by UnsubscribeAll, which
// OnNavigatedFrom implementations and the destructor call); handlers, which may run on any thread
// and even after their removal (a raise runs the handler list it began with), hold the view model
// weakly through a UiLink and post their work, which runs only while the view model lives.
// CoalescedPost keeps at most one post of a kind pending; PendingSet gathers values (torrents
// whose state changed) for one posted step.

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "app/Model/ITorrentAdditionController.h"
#include "app/ViewModels/ViewModelServices.h"
#include "lib/utils/Event.h"
#include "lib/utils/bindable/BindableBase.h"
#include "lib/utils/ui/ResourceLoader.h"
#include "platform/core/Task.h"

namespace Rivulo::ViewModels {

class ViewModelBase;

enum class DispatchPriority { Normal, Low };

// What a handler on another thread holds of its view model: the dispatcher and a weak reference.
// Copyable and thread-safe.
class UiLink {
public:
    UiLink() = default;

    // Runs `work` on the UI thread while the view model lives; false when the dispatcher refused it.
    bool Post(std::function<void()> work, DispatchPriority priority = DispatchPriority::Normal) const;
    // The view model, on the UI thread; null once it is gone.
    ViewModelBase* Get() const;
    // True on the UI thread.
    bool IsCurrent() const { return dispatcher_ && dispatcher_->IsCurrent(); }
    // Posts the work and completes once it ran; fails with ExecutorStoppedException when it could
    // not run (the view model went first, or the dispatcher stopped). The work's failure fails it.
    Platform::Task<void> RunAsync(std::function<void()> work, DispatchPriority priority = DispatchPriority::Normal) const;

private:
    friend class ViewModelBase;
    struct Life {
        ViewModelBase* Owner = nullptr;  // read and cleared on the UI thread
    };
    UiLink(std::shared_ptr<Platform::IExecutor> dispatcher, std::weak_ptr<Life> life)
        : dispatcher_(std::move(dispatcher)), life_(std::move(life)) {}

    std::shared_ptr<Platform::IExecutor> dispatcher_;
    std::weak_ptr<Life> life_;
};

// At most one pending post: Request while one is pending does nothing. The pending mark is
// cleared just before the work runs, so a request made while it runs posts again.
class CoalescedPost {
public:
    CoalescedPost() : pending_(std::make_shared<std::atomic<bool>>(false)) {}

    // Any thread. True when this call posted.
    bool Request(const UiLink& link, std::function<void()> work, DispatchPriority priority) const;
    bool IsPending() const { return pending_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> pending_;
};

// Values gathered from any thread for one posted step: Add returns true for the first value since
// the last Take (the caller then posts the step), and Take hands all of them over, each once, in
// the order they first came.
template <typename T>
class PendingSet {
public:
    bool Add(T value) {
        std::lock_guard lock(state_->mutex);
        for (const T& held : state_->values) {
            if (held == value) {
                return false;
            }
        }
        state_->values.push_back(std::move(value));
        return state_->values.size() == 1;
    }
    std::vector<T> Take() {
        std::lock_guard lock(state_->mutex);
        return std::exchange(state_->values, {});
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<T> values;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class ViewModelBase : public Orvel::UI::BindableBase, public Model::ITorrentAdditionController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a base")
    Q_PROPERTY(bool isAdLoading READ IsAdLoading WRITE SetIsAdLoading NOTIFY isAdLoadingChanged)
    Q_PROPERTY(bool isXBox READ IsXBox CONSTANT)

public:
    // The services: the given set, or the current one (ViewModelServices::Current).
    explicit ViewModelBase(QObject* parent = nullptr, std::shared_ptr<const ViewModelServices> services = nullptr);
    ~ViewModelBase() override;

    const ViewModelServices& Services() const { return *services_; }
    const std::shared_ptr<const ViewModelServices>& ServicesPtr() const { return services_; }
    Model::SettingsManager& SettingsManager() const;
    Model::TorrentsManager& TorrentsManager() const;
    Platform::IExecutor& Dispatcher() const { return *services_->Dispatcher; }
    bool IsXBox() const;
    bool IsAdLoading() const { return isAdLoading_; }
    void SetIsAdLoading(bool value);

    // The app's default resource map.
    static const Orvel::UI::ResourceLoader& Loader();
    static QString GetString(const char* key);

    // The page's navigation: data is the parameter (none: an invalid QVariant), back is true when
    // the page was reached by going back.
    virtual void OnNavigatedTo(const QVariant& data, bool back) = 0;
    virtual void OnNavigatedFrom() = 0;
    Q_INVOKABLE void navigatedTo(const QVariant& data, bool back) { OnNavigatedTo(data, back); }
    Q_INVOKABLE void navigatedFrom() { OnNavigatedFrom(); }

    // Reports the failure and, unless silent, shows it in a toast titled "ErrorTitle". Any
    // thread; off the UI thread it posts the report and returns at once. Never throws.
    void OnError(std::exception_ptr error, bool silent, std::string lastMethodName,
                 std::source_location where = std::source_location::current()) const noexcept;
    // The same without a view model.
    static void ReportError(const ViewModelServices& services, std::exception_ptr error, bool silent,
                            std::string lastMethodName, std::string sourceFilePath, int lineNumber) noexcept;
    // A toast with the title and the message; failures are swallowed.
    static void ShowNotification(const ViewModelServices& services, const QString& title, const QString& message) noexcept;

    // The duplicate dialog: completes once the old torrent has gone (the user chose "Redownload"),
    // fails with TorrentAlreadyExistsException when the user cancels. Any thread.
    Platform::Task<void> HandleExistingTorrentAsync(Zelvano::InfoHash infoHash, std::string name) final;
    // Removes the list's torrents with this info hash, files included.
    virtual Platform::Task<void> RemoveExistingTorrentAsync(Zelvano::InfoHash infoHash);
    // What to hand to the model's AddAsync: it holds this view model weakly, so a view model
    // destroyed while its dialog is open cancels the addition.
    std::shared_ptr<Model::ITorrentAdditionController> AdditionController() const;

    // A dialog "SelectFolderDialogText" with one command "SelectFolderButton" that runs the action.
    Platform::Task<void> ShowSelectFolderDialogAsync(std::function<void()> selectFolderAction);
    Platform::Task<void> AskUserPlayVideoAdAsync();
    Platform::Task<void> PlayVideoAdAsync();
    void PlayVideoAd();

    // A handle for handlers on other threads.
    UiLink Link() const { return UiLink(services_->Dispatcher, life_); }

    // Counts navigations away: an OnNavigatedTo that awaited compares the count it began with and
    // subscribes nothing once the page has been left meanwhile.
    uint64_t NavigationEpoch() const { return navigationEpoch_; }
    bool IsNavigationCurrent(uint64_t epoch) const { return epoch == navigationEpoch_; }

signals:
    void isAdLoadingChanged();

protected:
    // Subscribes the handler to the event, replacing this view model's earlier handler of it.
    // With an epoch, nothing is subscribed (false) once the page was left since it was taken.
    template <typename Sender, typename Args>
    bool Subscribe(Orvel::Utils::Event<Sender, Args>& event,
                   typename Orvel::Utils::Event<Sender, Args>::Handler handler, uint64_t epoch) {
        if (!IsNavigationCurrent(epoch)) {
            return false;
        }
        Unsubscribe(&event);
        auto token = event.Add(std::move(handler));
        subscriptions_.emplace(static_cast<const void*>(&event), [&event, token] { event.Remove(token); });
        return true;
    }
    template <typename Sender, typename Args>
    void Subscribe(Orvel::Utils::Event<Sender, Args>& event, typename Orvel::Utils::Event<Sender, Args>::Handler handler) {
        Subscribe(event, std::move(handler), navigationEpoch_);
    }
    void Unsubscribe(const void* event);
    // Removes every subscription and ends the current navigation (its epoch).
    void UnsubscribeAll();
    bool IsSubscribed(const void* event) const { return subscriptions_.count(event) != 0; }

private:
    class WeakController;

    static Platform::Task<void> ShowDuplicateDialogAsync(UiLink link, Zelvano::InfoHash infoHash, std::string name);
    static Platform::Task<void> RunDuplicateDialogAsync(UiLink link, Zelvano::InfoHash infoHash, std::string name,
                                                        Platform::TaskCompletionSource<void> source);

    std::shared_ptr<const ViewModelServices> services_;
    std::shared_ptr<UiLink::Life> life_;
    std::map<const void*, std::function<void()>> subscriptions_;
    uint64_t navigationEpoch_ = 0;
    bool isAdLoading_ = false;
};

}  // namespace Rivulo::ViewModels
