#pragma once

// What the helper asks of the system, behind interfaces so that tests can stand in for them.

#include <memory>
#include <stdexcept>

namespace Rivulo::Helper {

class SystemServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A held block on sleep; destroying it releases the block.
class IInhibitor {
public:
    virtual ~IInhibitor() = default;
};

class IPowerService {
public:
    virtual ~IPowerService() = default;

    // Blocks system sleep until the returned object is destroyed. Throws SystemServiceError.
    virtual std::unique_ptr<IInhibitor> TakeSleepInhibitor() = 0;

    // Asks the system to power off, without interaction. Throws SystemServiceError when refused.
    virtual void PowerOff() = 0;
};

class IAppLauncher {
public:
    virtual ~IAppLauncher() = default;

    // Starts the app with its start-up argument. Throws SystemServiceError.
    virtual void LaunchApp() = 0;
};

}  // namespace Rivulo::Helper
