#pragma once

// Power requests through systemd-logind over D-Bus (sd-bus): a "sleep" block inhibitor held as a
// file descriptor, and PowerOff without interaction (polkit decides whether it is allowed).
//
// The bus comes from an explicit setting. In a test run (RefuseSystemBus, or RIVULO_TESTING set in
// the environment) only a unix:path= address of a private bus is accepted: never the machine's
// system bus, so that no test can keep the machine awake or power it off.

#include <memory>
#include <mutex>
#include <string>

#include "helper/SystemServices.h"

struct sd_bus;

namespace Rivulo::Helper {

inline constexpr const char* kLogindBusAddressVariable = "RIVULO_LOGIND_BUS_ADDRESS";
inline constexpr const char* kTestingVariable = "RIVULO_TESTING";

struct LogindSettings {
    std::string BusAddress;        // a D-Bus address; empty means the system bus
    bool RefuseSystemBus = false;  // set by tests

    // RIVULO_LOGIND_BUS_ADDRESS and RIVULO_TESTING.
    static LogindSettings FromEnvironment();
};

class LogindClient final : public IPowerService {
public:
    explicit LogindClient(LogindSettings settings);
    ~LogindClient() override;

    LogindClient(const LogindClient&) = delete;
    LogindClient& operator=(const LogindClient&) = delete;

    std::unique_ptr<IInhibitor> TakeSleepInhibitor() override;
    void PowerOff() override;

    // Throws SystemServiceError when these settings may not be used in this run.
    static void CheckBusAllowed(const LogindSettings& settings);

private:
    sd_bus* Bus();  // connects on first use; mutex_ held
    void DropBus();

    const LogindSettings settings_;
    std::mutex mutex_;
    sd_bus* bus_ = nullptr;
};

}  // namespace Rivulo::Helper
