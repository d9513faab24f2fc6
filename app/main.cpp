// rivulo, the app. A start turns its command line into activations; the first running process
// takes them itself, a later one hands them to the first and ends (0 when all were taken).

#include <signal.h>

#include <QtQml/QQmlExtensionPlugin>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ads/webads/WebBannersStart.h"
#include "app/shell/App.h"
#include "app/shell/frame/AppMainFrame.h"
#include "app/shell/RivuloApplication.h"
#include "lib/utils/bindable/QtDispatcher.h"
#include "platform/appmodel/ActivationChannel.h"
#include "platform/appmodel/SingleInstance.h"
#include "platform/core/Executor.h"
#include "platform/core/Log.h"
#include "platform/core/MainThread.h"
#include "platform/ipc/PackageNames.h"

// Start-up of the process, from the command line to the event loop. main decides inside
// RunGuarded, by the instance lock, whether to run the app or to send its activations over the
// socket. RunApp then builds the application, dispatcher, host, App and server in that order, so
// that they are destroyed in reverse. Server requests cross to the UI thread through UiHandoff,
// which must be closed before the server stops. The plugin imports pull the static QML modules
// into the program.
Q_IMPORT_QML_PLUGIN(Rivulo_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_ViewModelsPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_Views_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UIPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_ViewerPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UniversalBanner_UWPPlugin)
Q_IMPORT_QML_PLUGIN(AppPromotion_UWPPlugin)

namespace {

namespace AppModel = Rivulo::Platform::AppModel;
namespace Ipc = Rivulo::Platform::Ipc;

// Hands work to the UI thread and waits for it, until the event loop has ended: then waiting
// requests are answered at once, and work still queued is skipped.
class UiHandoff : public std::enable_shared_from_this<UiHandoff> {
public:
    explicit UiHandoff(Rivulo::Platform::IExecutor& ui) : ui_(ui) {}

    // Call it from a thread other than the UI one, since the caller blocks until the UI thread has
    // run the work. False means that the work said so, was refused or was cut off by Close.
    bool Run(std::function<bool()> work) {
        auto self = shared_from_this();
        // Shared with the queued closure, because after Close this call may return while the
        // closure is still waiting to run.
        auto outcome = std::make_shared<std::optional<bool>>();
        bool posted = ui_.Post([self, outcome, work = std::move(work)] {
            if (self->Closed()) {
                return;
            }
            // Run without the mutex, so that long work blocks neither Close nor other callers.
            bool result = work();
            {
                std::lock_guard lock(self->mutex_);
                *outcome = result;
            }
            // All waiters share one condition variable but each has its own outcome; waking just
            // one could pick the wrong caller.
            self->changed_.notify_all();
        });
        if (!posted) {
            return false;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return outcome->has_value() || closed_; });
        // A finished result wins over closing: a true stored before Close is still returned, while
        // an empty outcome gives false.
        return outcome->value_or(false);
    }

    void Close() {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock, so that a waiter between its check and its sleep cannot miss the
            // change.
            closed_ = true;
        }
        changed_.notify_all();
    }

private:
    bool Closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    Rivulo::Platform::IExecutor& ui_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
};

// The first process: the app itself.
int RunApp(int& argc, char** argv, const std::vector<AppModel::Activation>& activations,
           const std::filesystem::path& activationSocket) {
    Jorn::UI::UWP::Controls::StartWebBanners();  // before the application object, as QtWebEngine needs
    Rivulo::RivuloApplication application(argc, argv);
    auto dispatcher = std::make_shared<Orvel::UI::QtDispatcher>(&application);
    Rivulo::Platform::ExecutorScope uiThread(*dispatcher);
    Rivulo::Platform::SetMainThreadDispatcher(dispatcher);
    auto handoff = std::make_shared<UiHandoff>(*dispatcher);

    // App keeps a reference to the host, and the server's handler one to the app, so this order of
    // declaration matters.
    Rivulo::FrameAppHost host(application);
    Rivulo::App app(host);

    // Later processes' activations are taken on the UI thread, as the app's own are.
    AppModel::ActivationServer server(activationSocket,
                                      [handoff, &app](const AppModel::Activation& activation) {
                                          // The activation is copied, as the queued work can
                                          // outlive the handler's call.
                                          return handoff->Run([&app, activation] {
                                              app.Activate(activation);
                                              // Answers whether a window exists, not whether the
                                              // navigation worked: App reports such failures and
                                              // swallows them.
                                              return app.MainFrame() != nullptr;
                                          });
                                      });
    server.Start();

    for (const AppModel::Activation& activation : activations) {
        app.Activate(activation);
    }
    // Activate does not throw when the frame fails, so the missing frame is the sign checked here.
    if (app.MainFrame() == nullptr) {
        handoff->Close();
        throw std::runtime_error("the main window could not be made");
    }
    int code = application.exec();
    // The loop no longer runs queued work, so handlers waiting in Run are released first; a Stop
    // that waited for one would otherwise hang.
    handoff->Close();
    server.Stop();
    Rivulo::Platform::SetMainThreadDispatcher(nullptr);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    Rivulo::Platform::Logger::ReloadFromEnvironment();

    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::error_code error;
    // The error_code form does not throw, which matters because RunGuarded is not yet around this
    // code.
    std::filesystem::path here = std::filesystem::current_path(error);
    std::vector<AppModel::Activation> activations = AppModel::ActivationsFromArguments(arguments, here);

    return Rivulo::RunGuarded(
        [&] {
            Ipc::RuntimeEnvironment env = Ipc::RuntimeEnvironment::Current();
            std::filesystem::path folder = AppModel::InstanceLock::PackageFolder(env);
            std::filesystem::path socket =
                Ipc::ServiceSocketPath(Ipc::kPackageFamilyName, AppModel::kActivationServiceName, env);
            // Held by this scope until RunApp has returned, so later starts keep taking the
            // sending branch meanwhile.
            std::optional<AppModel::InstanceLock> lock = AppModel::InstanceLock::TryAcquire(folder);
            if (!lock) {
                return AppModel::SendActivations(socket, activations) ? 0 : 1;
            }
            return RunApp(argc, argv, activations, socket);
        },
        std::cerr);
}
