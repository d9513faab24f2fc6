// rivulo, the app. A start turns its command line into activations; the first running process
// takes them itself, a later one hands them to the first and ends (0 when all were taken).

#include <signal.h>

#include <QtQml/QQmlExtensionPlugin>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/App.h"
#include "app/shell/QtAppHost.h"
#include "app/shell/RivuloApplication.h"
#include "lib/utils/bindable/QtDispatcher.h"
#include "platform/appmodel/ActivationChannel.h"
#include "platform/appmodel/SingleInstance.h"
#include "platform/core/Executor.h"
#include "platform/core/Log.h"
#include "platform/core/MainThread.h"
#include "platform/ipc/PackageNames.h"

Q_IMPORT_QML_PLUGIN(Rivulo_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_ViewsPlugin)

namespace {

namespace AppModel = Rivulo::Platform::AppModel;
namespace Ipc = Rivulo::Platform::Ipc;

// The first process: the app itself.
int RunApp(int& argc, char** argv, const std::vector<AppModel::Activation>& activations,
           const std::filesystem::path& activationSocket) {
    Rivulo::RivuloApplication application(argc, argv);
    auto dispatcher = std::make_shared<Orvel::UI::QtDispatcher>(&application);
    Rivulo::Platform::ExecutorScope uiThread(*dispatcher);
    Rivulo::Platform::SetMainThreadDispatcher(dispatcher);

    Rivulo::QtAppHost host(application);
    Rivulo::App app(host);

    // Later processes' activations are taken on the UI thread, as the app's own are.
    AppModel::ActivationServer server(activationSocket, [&app](const AppModel::Activation& activation) {
        return Rivulo::Platform::RunOnMainThreadAsync([&app, activation] {
                   app.Activate(activation);
                   return app.MainFrame() != nullptr;
               })
            .Get();
    });
    server.Start();

    for (const AppModel::Activation& activation : activations) {
        app.Activate(activation);
    }
    if (app.MainFrame() == nullptr) {
        throw std::runtime_error("the main window could not be made");
    }
    int code = application.exec();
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
    std::filesystem::path here = std::filesystem::current_path(error);
    std::vector<AppModel::Activation> activations = AppModel::ActivationsFromArguments(arguments, here);

    return Rivulo::RunGuarded(
        [&] {
            Ipc::RuntimeEnvironment env = Ipc::RuntimeEnvironment::Current();
            std::filesystem::path folder = AppModel::InstanceLock::PackageFolder(env);
            std::filesystem::path socket =
                Ipc::ServiceSocketPath(Ipc::kPackageFamilyName, AppModel::kActivationServiceName, env);
            std::optional<AppModel::InstanceLock> lock = AppModel::InstanceLock::TryAcquire(folder);
            if (!lock) {
                return AppModel::SendActivations(socket, activations) ? 0 : 1;
            }
            return RunApp(argc, argv, activations, socket);
        },
        std::cerr);
}
