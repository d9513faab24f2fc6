#pragma once

// Shared pieces of the view models' tests: one QGuiApplication with the main thread as the UI
// dispatcher and the app's English texts, and fakes for the services (dialogs answered by the
// test, recorded toasts, navigation, clipboard, links) installed as the current set.

#include <gtest/gtest.h>

#include <QTest>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ViewModels/ViewModelBase.h"
#include "app/ViewModels/ViewModelServices.h"
#include "lib/utils/bindable/QtDispatcher.h"
#include "platform/core/Task.h"

namespace Rivulo::ViewModels::Testing {

// Creates the application and the dispatcher (once) and loads the app's English texts.
void EnsureApplication();
std::shared_ptr<Orvel::UI::QtDispatcher> UiDispatcher();

// Runs the event loop until the condition holds; false after `milliseconds`.
inline bool PumpUntil(const std::function<bool()>& condition, int milliseconds = 10000) {
    return QTest::qWaitFor(condition, milliseconds);
}
template <typename T>
bool Finish(const Platform::Task<T>& task) {
    return PumpUntil([&] { return task.IsCompleted(); });
}

// Dialogs that the test answers: each ShowAsync waits until Answer.
class FakeDialogs final : public Orvel::UI::IMessageDialogPresenter {
public:
    Platform::Task<QString> ShowAsync(Orvel::UI::MessageDialogRequest request) override {
        std::lock_guard lock(mutex_);
        shown_.push_back(std::move(request));
        pending_.emplace_back();
        if (autoAnswer_) {
            pending_.back().TrySetResult(*autoAnswer_);
        }
        return pending_.back().GetTask();
    }
    // Answers the oldest open dialog.
    bool Answer(const QString& id) {
        std::lock_guard lock(mutex_);
        for (auto& source : pending_) {
            if (source.TrySetResult(id)) {
                return true;
            }
        }
        return false;
    }
    void AnswerAlways(QString id) {
        std::lock_guard lock(mutex_);
        autoAnswer_ = std::move(id);
    }
    std::vector<Orvel::UI::MessageDialogRequest> Shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    size_t Count() const {
        std::lock_guard lock(mutex_);
        return shown_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Orvel::UI::MessageDialogRequest> shown_;
    std::vector<Platform::TaskCompletionSource<QString>> pending_;
    std::optional<QString> autoAnswer_;
};

class RecordingToasts final : public IToastNotifier {
public:
    void Show(const std::string& toastXml) override {
        std::lock_guard lock(mutex_);
        if (throws) {
            throw std::runtime_error("the notifier broke");
        }
        shown_.push_back(toastXml);
        threads_.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> Shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    std::vector<std::thread::id> Threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    bool throws = false;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> shown_;
    std::vector<std::thread::id> threads_;
};

class FakeNavigator final : public INavigator {
public:
    bool Navigate(const QString& pageName, const QVariant& parameter) override {
        pages.emplace_back(pageName, parameter);
        return true;
    }
    bool GoBack() override { return false; }
    bool CanGoBack() const override { return pages.size() > 1; }
    void ClearBackStack() override { ++cleared; }
    bool IsBackButtonVisible() const override { return backVisible; }
    void SetBackButtonVisible(bool visible) override {
        backVisible = visible;
        visibilityChanges.push_back(visible);
    }
    std::vector<std::pair<QString, QVariant>> pages;
    int cleared = 0;
    bool backVisible = true;
    std::vector<bool> visibilityChanges;
};

class FakeClipboard final : public IClipboard {
public:
    QString Text() const override { return text; }
    void SetText(const QString& value) override { text = value; }
    QString text;
};

class RecordingLauncher final : public Orvel::UI::IUriLauncher {
public:
    Platform::Task<bool> LaunchUriAsync(QUrl uri) override {
        launched.push_back(uri);
        co_return true;
    }
    std::vector<QUrl> launched;
};

// The fakes, and a services set over them (settings and torrents as given).
struct FakeServices {
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    std::shared_ptr<RecordingToasts> toasts = std::make_shared<RecordingToasts>();
    std::shared_ptr<FakeNavigator> navigator = std::make_shared<FakeNavigator>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();

    std::shared_ptr<ViewModelServices> Make(Model::SettingsManager* settings = nullptr,
                                            Model::TorrentsManager* torrents = nullptr,
                                            std::shared_ptr<Platform::IExecutor> dispatcher = nullptr) const {
        auto services = std::make_shared<ViewModelServices>();
        services->Settings = settings;
        services->Torrents = torrents;
        services->Dispatcher = dispatcher ? std::move(dispatcher) : UiDispatcher();
        services->Dialogs = dialogs;
        services->Toasts = toasts;
        services->Navigator = navigator;
        services->Clipboard = clipboard;
        services->Launcher = launcher;
        return services;
    }
};

// The text element 2 (the message) of a toast's markup.
std::string ToastMessage(const std::string& xml);

}  // namespace Rivulo::ViewModels::Testing
