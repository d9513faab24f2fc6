/*
 * Opens a bus connection on first need and sends two calls to the login manager: Inhibit, which
 * answers with a file descriptor that blocks sleep, and PowerOff. Both calls hold the mutex, get
 * the connection from Bus(), and turn a negative sd-bus result into SystemServiceError. When the
 * result means that the connection is gone they also drop it, so the next call connects anew.
 * CheckBusAllowed runs before each new connection and can refuse the settings. An inhibitor owns
 * its own copy of the descriptor and so does not depend on the reply or the connection it came
 * from.
 */
#include "helper/LogindClient.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/core/Hex.h"
#include "platform/core/Log.h"
#include "platform/ipc/UniqueFd.h"

namespace Rivulo::Helper {

namespace {

const Platform::Logger kLog("tendrel");

constexpr const char* kDestination = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kInterface = "org.freedesktop.login1.Manager";
// Ten seconds, in microseconds. Calls wait for their reply with mutex_ held, so this also bounds
// how long another caller is kept waiting by one call.
constexpr uint64_t kCallTimeoutUsec = 10'000'000;

// Empty and exactly "0" count as off; every other value is on, even "false" or "00".
bool EnvironmentFlag(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// The path of a lone "unix:path=..." address (its %XX escapes undone), or empty.
std::string UnixPathOf(const std::string& address) {
    static constexpr std::string_view kPrefix = "unix:path=";
    if (address.compare(0, kPrefix.size(), kPrefix) != 0) {
        return {};
    }
    std::string_view rest = std::string_view(address).substr(kPrefix.size());
    // A comma would add another key and a semicolon another address, so the path alone would no
    // longer say where the connection goes.
    if (rest.find_first_of(",;") != std::string_view::npos) {
        return {};
    }
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            // Both hex digits must be there: in "a%4" the percent is at 1 and 1 + 2 reaches the
            // size 3, so the address is rejected.
            if (i + 2 >= rest.size()) {
                return {};
            }
            int high = Rivulo::Platform::Hex::Value(rest[i + 1]);
            int low = Rivulo::Platform::Hex::Value(rest[i + 2]);
            if (high < 0 || low < 0) {
                return {};
            }
            // For "%2F" high is 2 and low is 15, which gives 47, the code of '/'.
            path += static_cast<char>(high << 4 | low);
            i += 2;
        } else {
            path += rest[i];
        }
    }
    // stat takes a C string, so a path with a %00 in it would be compared only up to that byte.
    return path.empty() || path.find('\0') != std::string::npos ? std::string() : path;
}

// Device and inode match also through a symbolic or hard link. If either file cannot be examined,
// for example because it does not exist, the resolved paths are compared instead.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    std::error_code ignored;
    return std::filesystem::weakly_canonical(a, ignored) == std::filesystem::weakly_canonical(b, ignored);
}

std::string Describe(const sd_bus_error& error, int result) {
    if (error.message != nullptr) {
        return error.message;
    }
    return std::strerror(-result);
}

// sd-bus returns negative errno values. Other failures, such as a refused request, keep the
// connection for the next call.
bool IsConnectionError(int result) {
    return result == -ECONNRESET || result == -ENOTCONN || result == -EPIPE || result == -ESHUTDOWN;
}

// Has no tie to LogindClient, so it may be destroyed after the client and without taking its
// mutex.
class LogindInhibitor final : public IInhibitor {
public:
    explicit LogindInhibitor(Platform::Ipc::UniqueFd fd) : fd_(std::move(fd)) {}

private:
    Platform::Ipc::UniqueFd fd_;  // logind lifts the block when the last copy closes
};

}  // namespace

LogindSettings LogindSettings::FromEnvironment() {
    LogindSettings settings;
    if (const char* address = std::getenv(kLogindBusAddressVariable); address != nullptr) {
        settings.BusAddress = address;
    }
    settings.RefuseSystemBus = EnvironmentFlag(kTestingVariable);
    return settings;
}

void LogindClient::CheckBusAllowed(const LogindSettings& settings) {
    // Either source is enough. The environment is read again here, so the variable counts even if
    // it was set after the settings were built.
    if (!settings.RefuseSystemBus && !EnvironmentFlag(kTestingVariable)) {
        return;
    }
    // An empty address would make Bus() open the system bus.
    if (settings.BusAddress.empty()) {
        throw SystemServiceError(std::string("a test run does not use the system bus; set ") +
                                 kLogindBusAddressVariable + " to a private bus");
    }
    std::string path = UnixPathOf(settings.BusAddress);
    if (path.empty()) {
        throw SystemServiceError("a test run accepts only a unix:path= address of a private bus");
    }
    std::vector<std::string> systemSockets{"/run/dbus/system_bus_socket", "/var/run/dbus/system_bus_socket"};
    if (const char* system = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); system != nullptr) {
        if (auto systemPath = UnixPathOf(system); !systemPath.empty()) {
            systemSockets.push_back(systemPath);
        }
    }
    for (const auto& systemSocket : systemSockets) {
        if (SameFile(path, systemSocket)) {
            throw SystemServiceError("a test run does not use the system bus at " + systemSocket);
        }
    }
}

LogindClient::LogindClient(LogindSettings settings) : settings_(std::move(settings)) {}

LogindClient::~LogindClient() {
    DropBus();
}

void LogindClient::DropBus() {
    if (bus_ != nullptr) {
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
    }
}

sd_bus* LogindClient::Bus() {
    if (bus_ != nullptr) {
        return bus_;
    }
    CheckBusAllowed(settings_);
    sd_bus* bus = nullptr;
    int result;
    if (settings_.BusAddress.empty()) {
        result = sd_bus_open_system(&bus);
    } else {
        // Each step runs only if the one before succeeded, so result keeps the first error.
        result = sd_bus_new(&bus);
        if (result >= 0) {
            result = sd_bus_set_address(bus, settings_.BusAddress.c_str());
        }
        if (result >= 0) {
            result = sd_bus_set_bus_client(bus, 1);
        }
        if (result >= 0) {
            // Inhibit's reply carries a descriptor, and passing descriptors is agreed while the
            // connection is set up, so this comes before the start.
            result = sd_bus_negotiate_fds(bus, 1);
        }
        if (result >= 0) {
            result = sd_bus_start(bus);
        }
    }
    if (result < 0) {
        sd_bus_unref(bus);
        throw SystemServiceError(std::string("cannot connect to the bus: ") + std::strerror(-result));
    }
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
    // Stored only after full success: a failed attempt leaves bus_ null and the next call tries
    // again.
    bus_ = bus;
    return bus_;
}

std::unique_ptr<IInhibitor> LogindClient::TakeSleepInhibitor() {
    std::lock_guard lock(mutex_);
    sd_bus* bus = Bus();
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int result = sd_bus_call_method(bus, kDestination, kPath, kInterface, "Inhibit", &error, &reply, "ssss",
                                    "sleep", "Tendrel", "Rivulo keeps the device awake", "block");
    if (result < 0) {
        // The text is copied before the error that may own it is freed.
        std::string message = "Inhibit: " + Describe(error, result);
        sd_bus_error_free(&error);
        if (IsConnectionError(result)) {
            DropBus();
        }
        throw SystemServiceError(message);
    }
    int fd = -1;
    result = sd_bus_message_read(reply, "h", &fd);
    Platform::Ipc::UniqueFd held;
    if (result >= 0) {
        // The copy must be made before the reply is released, which closes the original.
        // Close-on-exec keeps the block from living on in a child process, and the minimum of 3
        // stays clear of the standard streams.
        held.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, 3));  // the reply owns fd
    }
    sd_bus_message_unref(reply);
    if (result < 0) {
        throw SystemServiceError(std::string("Inhibit: bad reply: ") + std::strerror(-result));
    }
    if (!held) {
        throw SystemServiceError(std::string("Inhibit: ") + std::strerror(errno));
    }
    kLog.WriteText("sleep is blocked");
    return std::make_unique<LogindInhibitor>(std::move(held));
}

void LogindClient::PowerOff() {
    std::lock_guard lock(mutex_);
    sd_bus* bus = Bus();
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The "b" argument is false, so no interactive authorisation is asked for. The reply holds
    // nothing of use and is not fetched.
    int result =
        sd_bus_call_method(bus, kDestination, kPath, kInterface, "PowerOff", &error, nullptr, "b", 0);
    if (result < 0) {
        std::string message = "PowerOff: " + Describe(error, result);
        sd_bus_error_free(&error);
        if (IsConnectionError(result)) {
            DropBus();
        }
        throw SystemServiceError(message);
    }
    kLog.WriteText("power-off requested");
}

}  // namespace Rivulo::Helper
