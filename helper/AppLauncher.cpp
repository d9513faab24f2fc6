/*
 * Launches the app program from a folder settled once at construction, and turns a failed launch
 * into a SystemServiceError that carries the launcher's error.
 */
#include "helper/AppLauncher.h"

#include "platform/ipc/PackageNames.h"
#include "platform/ipc/ProcessLauncher.h"

namespace Rivulo::Helper {

namespace {

constexpr const char* kStartupArgument = "launchatstartup:";

}  // namespace

AppLauncher::AppLauncher(std::filesystem::path folder) : folder_(std::move(folder)) {
    // An empty path means the folder of the running executable, looked up here only.
    if (folder_.empty()) {
        folder_ = Platform::Ipc::CurrentExecutablePath().parent_path();
    }
}

void AppLauncher::LaunchApp() {
    auto result = Platform::Ipc::LaunchProgramIn(folder_, Platform::Ipc::kAppProgramName, {kStartupArgument});
    if (!result.Success) {
        throw SystemServiceError(result.Error);
    }
}

}  // namespace Rivulo::Helper
