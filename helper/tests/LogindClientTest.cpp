/*
 * Runs LogindClient against a mock logind on a private bus, and checks the rules for allowed bus
 * addresses without any bus. The fixture shares one bus across its tests, and SetUp waits for zero
 * inhibitors and empties the call log, so the exact counts in a test come from that test alone.
 * The address tests go through RefusalOf, which turns a refusal into text that can be compared.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "helper/LogindClient.h"
#include "helper/tests/PrivateLogindBus.h"
#include "platform/ipc/UniqueFd.h"
#include "tests/support/TempDir.h"

using namespace Rivulo::Helper;
using namespace Rivulo::Testing;

namespace {

class LogindClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus_ = new PrivateLogindBus(); }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
    }
    void SetUp() override {
        // The mock lifts an inhibitor some time after its descriptor closes, so one from the
        // previous test may still be listed for a moment.
        ASSERT_TRUE(bus_->WaitForInhibitors(0));
        bus_->ClearCalls();
    }

    static PrivateLogindBus* bus_;
};

PrivateLogindBus* LogindClientTest::bus_ = nullptr;

// Returns the error text of a refusal, or an empty string when the address is allowed.
std::string RefusalOf(const LogindSettings& settings) {
    try {
        LogindClient::CheckBusAllowed(settings);
    } catch (const SystemServiceError& error) {
        return error.what();
    }
    return {};
}

}  // namespace

TEST_F(LogindClientTest, InhibitorBlocksSleepWhileHeld) {
    LogindClient client(bus_->Settings());
    auto first = client.TakeSleepInhibitor();
    ASSERT_TRUE(first);
    auto held = bus_->Inhibitors();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].What, "sleep");
    EXPECT_EQ(held[0].Who, "Tendrel");
    EXPECT_EQ(held[0].Mode, "block");
    EXPECT_FALSE(held[0].Why.empty());

    // Inhibitors taken by one client are independent: the count goes 2, 1, 0 as they are taken and
    // dropped. The drops are polled because the mock notices a closed descriptor with a delay.
    auto second = client.TakeSleepInhibitor();
    EXPECT_EQ(bus_->Inhibitors().size(), 2u);
    first.reset();
    EXPECT_TRUE(bus_->WaitForInhibitors(1));
    second.reset();
    EXPECT_TRUE(bus_->WaitForInhibitors(0));
    EXPECT_TRUE(bus_->PowerOffCalls().empty());
}

TEST_F(LogindClientTest, PowerOffAsksWithoutInteraction) {
    LogindClient client(bus_->Settings());
    client.PowerOff();
    // One element means one call, and false means the client passed false as the "interactive"
    // argument.
    EXPECT_EQ(bus_->PowerOffCalls(), std::vector<bool>{false});
}

TEST_F(LogindClientTest, RefusedPowerOffThrows) {
    bus_->RefusePowerOff(true);
    LogindClient client(bus_->Settings());
    try {
        client.PowerOff();
        ADD_FAILURE() << "no error";
    } catch (const SystemServiceError& error) {
        // The message raised inside the mock must survive the way through D-Bus into the
        // exception.
        EXPECT_NE(std::string(error.what()).find("Interactive authentication required."), std::string::npos)
            << error.what();
    }
    // The mock outlives this test, so the working PowerOff must be back before the next one runs.
    bus_->RefusePowerOff(false);
    client.PowerOff();  // the same client goes on working
    // The mock logs the refused call as well, hence two.
    EXPECT_EQ(bus_->PowerOffCalls().size(), 2u);
}

TEST_F(LogindClientTest, UnreachableBusIsAnError) {
    TempDir temp;
    // No socket exists at this path. Constructing the client must still succeed; the error belongs
    // to the calls that need the bus.
    LogindClient client(LogindSettings{"unix:path=" + (temp / "nobody-here").string(), true});
    EXPECT_THROW(client.TakeSleepInhibitor(), SystemServiceError);
    EXPECT_THROW(client.PowerOff(), SystemServiceError);
}

TEST(LogindSettings, TestRunsRefuseTheSystemBus) {
    // Besides the well-known paths, these cover disguised spellings (%2f is an escaped slash, and
    // ".." leads back to the same folder), other transports, extra keys, a list whose second entry
    // is the system bus, and broken escapes: "zz" is not hexadecimal and "%2" lacks a digit.
    const char* cases[] = {
        "",
        "unix:path=/run/dbus/system_bus_socket",
        "unix:path=/var/run/dbus/system_bus_socket",
        "unix:path=%2frun%2fdbus%2fsystem_bus_socket",
        "unix:path=/run/dbus/../dbus/system_bus_socket",
        "unix:abstract=private",
        "tcp:host=127.0.0.1,port=4000",
        "unix:path=/tmp/private,guid=0123",
        "unix:path=/tmp/private;unix:path=/run/dbus/system_bus_socket",
        "unix:path=/tmp/bad%zz",
        "unix:path=/tmp/cut%2",
    };
    for (const char* address : cases) {
        EXPECT_NE(RefusalOf(LogindSettings{address, true}), "") << address;
    }
    // The counterpart: a plain path elsewhere passes, which shows that the check does not simply
    // refuse everything.
    EXPECT_EQ(RefusalOf(LogindSettings{"unix:path=/tmp/private-bus", true}), "");
}

TEST(LogindSettings, SystemBusIsRecognisedThroughALink) {
    // A stand-in for the machine's system bus: a socket named by DBUS_SYSTEM_BUS_ADDRESS.
    TempDir temp;
    auto system = temp / "system_socket";
    Rivulo::Platform::Ipc::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure is zeroed and the copy stops one byte short, so the path stays terminated.
    std::strncpy(address.sun_path, system.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    std::filesystem::create_symlink(system, temp / "innocent");

    // Copied because setenv may invalidate the pointer from getenv; "had" keeps unset apart from
    // set but empty, so that the environment is restored exactly.
    std::string saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS") ? std::getenv("DBUS_SYSTEM_BUS_ADDRESS") : "";
    bool had = std::getenv("DBUS_SYSTEM_BUS_ADDRESS") != nullptr;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + system.string()).c_str(), 1);
    // Neither path is a well-known one. The link is refused only if the check follows it to the
    // socket named by the variable.
    EXPECT_NE(RefusalOf(LogindSettings{"unix:path=" + (temp / "innocent").string(), true}), "");
    EXPECT_NE(RefusalOf(LogindSettings{"unix:path=" + system.string(), true}), "");
    if (had) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

TEST(LogindSettings, TheTestFlagInTheEnvironmentIsEnough) {
    // This process marked itself a test run; settings that forget the flag are refused all the same.
    ASSERT_STREQ(std::getenv(kTestingVariable), "1");
    // The flag is false here, so the refusal has to come from the environment, and it must stop
    // the client's calls as well as the check.
    EXPECT_NE(RefusalOf(LogindSettings{"", false}), "");
    LogindClient client(LogindSettings{"", false});
    EXPECT_THROW(client.PowerOff(), SystemServiceError);
    EXPECT_THROW(client.TakeSleepInhibitor(), SystemServiceError);
}

TEST(LogindSettings, ReadFromTheEnvironment) {
    ::setenv(kLogindBusAddressVariable, "unix:path=/tmp/some-bus", 1);
    auto settings = LogindSettings::FromEnvironment();
    ::unsetenv(kLogindBusAddressVariable);
    // Compared after the variable was removed, so the settings must not depend on the environment
    // any longer.
    EXPECT_EQ(settings.BusAddress, "unix:path=/tmp/some-bus");
    EXPECT_TRUE(settings.RefuseSystemBus);
    EXPECT_EQ(LogindSettings::FromEnvironment().BusAddress, "");
}
