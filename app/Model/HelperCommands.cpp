/*
 * Delivers each command by starting the helper program once for it, and keeps no state between
 * calls.
 */
#include "app/Model/HelperCommands.h"

#include "platform/ipc/PackageNames.h"
#include "platform/ipc/ProcessLauncher.h"

namespace Rivulo::Model {

namespace {

class LaunchingCommands final : public IHelperCommands {
public:
    Rivulo::Platform::Task<bool> SendCommand(std::string parameterGroup) override {
        namespace Ipc = Rivulo::Platform::Ipc;
        std::filesystem::path self = Ipc::CurrentExecutablePath();
        // Without its own path the program has no folder to look in, so the command is reported as
        // undelivered and nothing is launched.
        if (self.empty()) {
            co_return false;
        }
        Ipc::LaunchResult result = Ipc::LaunchProgramIn(self.parent_path(), Ipc::kHelperProgramName, {parameterGroup});
        co_return result.Success;
    }
};

}  // namespace

std::shared_ptr<IHelperCommands> LaunchingHelperCommands() { return std::make_shared<LaunchingCommands>(); }

}  // namespace Rivulo::Model
