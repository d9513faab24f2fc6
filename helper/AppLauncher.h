#pragma once

#include <filesystem>

#include "helper/SystemServices.h"

namespace Rivulo::Helper {

// Starts the app: the "rivulo" program in the helper's own folder, with the one argument
// "launchatstartup:". Never through PATH.
class AppLauncher final : public IAppLauncher {
public:
    // The folder of the running program by default.
    explicit AppLauncher(std::filesystem::path folder = {});

    void LaunchApp() override;

    const std::filesystem::path& Folder() const noexcept { return folder_; }

private:
    std::filesystem::path folder_;
};

}  // namespace Rivulo::Helper
