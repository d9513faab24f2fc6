// The real program end to end: the app's real listener on the standard socket under a private
// runtime folder, the mock logind on a private bus, and a copy of tendrel beside a stand-in "rivulo"
// that only records how it was started.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "helper/tests/ChildProcess.h"
#include "helper/tests/PrivateLogindBus.h"
#include "platform/ipc/AppServiceListener.h"
#include "platform/ipc/UniqueFd.h"
#include "platform/ipc/tests/LinkSupport.h"
#include "tests/support/TempDir.h"

using namespace Rivulo::Testing;
using namespace Rivulo::Platform::Ipc;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One private bus serves the whole suite, while each test gets fresh folders, its own copy of the
// program and its own service socket path. The helper runs as a child process, so tests judge it
// by its exit code, its output, the link, the mock's records and the file left by the launched
// script.
class TendrelProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus_ = new PrivateLogindBus(); }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(bus_->WaitForInhibitors(0));
        bus_->ClearCalls();
        fs::create_directory(bin_);
        // The program is copied so that the "rivulo" beside it is the script below;
        // LaunchFailsWithoutTheAppBesideIt relies on that by removing it.
        fs::copy_file(TENDREL_EXECUTABLE, bin_ / "tendrel");
        std::ofstream script(bin_ / "rivulo");
        // Writes one argument per line to a temporary name and then renames it, so launched.txt is
        // complete as soon as it exists.
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/launch.tmp\"\n"
                  "mv \"$(dirname \"$0\")/launch.tmp\" \"$(dirname \"$0\")/launched.txt\"\n";
        // Closing flushes the script, and Linux can refuse to execute a file that is still open
        // for writing.
        script.close();
        ::chmod((bin_ / "rivulo").c_str(), 0755);
        // Derived from the same runtime folder that Environment() hands to the child, so that both
        // sides arrive at the same socket.
        socket_ = AppServiceListener::PrepareServiceSocket(
            "rivulo", "CommunicationService",
            RuntimeEnvironment{runtime_.Path().string(), "/nonexistent", ::geteuid()});
    }

    // With withBus false the logind address is left out while the test flag stays, which is how
    // the refusal of the system bus is exercised.
    std::vector<std::string> Environment(bool withBus = true) const {
        std::vector<std::string> env{"PATH=/usr/bin:/bin", "RIVULO_TESTING=1", "RIVULO_DEBUG=1",
                                     "XDG_RUNTIME_DIR=" + runtime_.Path().string()};
        if (withBus) {
            env.push_back("RIVULO_LOGIND_BUS_ADDRESS=" + bus_->Address());
        }
        return env;
    }

    std::unique_ptr<ChildProcess> Run(const std::vector<std::string>& arguments, bool withBus = true) {
        return std::make_unique<ChildProcess>((bin_ / "tendrel").string(), arguments, Environment(withBus));
    }

    // Returns the "response" value, or a note in parentheses that can equal neither "success" nor
    // "fail", so a failed comparison shows what went wrong.
    std::string Ask(TendrelConnection& app, const std::string& commandLine) {
        auto response = app.SendMessage({{"commandline", commandLine}});
        if (response.Status != TendrelResponseStatus::Success) {
            return "(status " + std::to_string(static_cast<int>(response.Status)) + ")";
        }
        auto it = response.Message.find("response");
        return it == response.Message.end() ? "(no response key)" : it->second;
    }

    bool Launched() const { return fs::exists(bin_ / "launched.txt"); }

    static PrivateLogindBus* bus_;
    TempDir temp_{"rivulo-e2e"};
    TempDir runtime_{"rivulo-run"};
    // Built from temp_, so it must be declared after it.
    fs::path bin_ = temp_ / "bin";
    fs::path socket_;
};

PrivateLogindBus* TendrelProgram::bus_ = nullptr;

}  // namespace

TEST_F(TendrelProgram, ServesTheAppsOptions) {
    TestService app(socket_);
    auto helper = Run({"--service"});
    auto link = app.WaitForConnection();
    ASSERT_TRUE(link) << helper->Output();

    EXPECT_EQ(Ask(*link, "--enablepreventsleep"), "success");
    auto held = bus_->Inhibitors();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].What, "sleep");
    EXPECT_EQ(held[0].Mode, "block");
    // Enabling twice succeeds but takes no second inhibitor, so the single disable below is enough
    // to release it.
    EXPECT_EQ(Ask(*link, "--enablepreventsleep"), "success");
    EXPECT_EQ(bus_->Inhibitors().size(), 1u);
    EXPECT_EQ(Ask(*link, "--disablepreventsleep"), "success");
    EXPECT_TRUE(bus_->WaitForInhibitors(0));
    // Nothing is held any more, and disabling still counts as success.
    EXPECT_EQ(Ask(*link, "--disablepreventsleep"), "success");

    EXPECT_EQ(Ask(*link, "--enablebackground"), "success");
    EXPECT_EQ(Ask(*link, "--disablebackground"), "success");
    // Valid on the command line, but refused when it comes over the link.
    EXPECT_EQ(Ask(*link, "--service"), "fail");
    EXPECT_TRUE(bus_->PowerOffCalls().empty());
    EXPECT_EQ(Ask(*link, "--shutdown"), "success");
    // Checked without polling: the call must have reached logind before the helper answered.
    EXPECT_EQ(bus_->PowerOffCalls(), std::vector<bool>{false});

    // The link is stricter than the command line: "-S" shuts down there but is refused here. The
    // PowerOff count of 1 after the loop proves that neither it nor "--shut" got through.
    for (const char* refused : {"", "--launch x", "--foo", "-S", "--shut"}) {
        EXPECT_EQ(Ask(*link, refused), "fail") << refused;
    }
    // A message without the "commandline" key is answered with "fail" and does not end the link.
    EXPECT_EQ(link->SendMessage({{"other", "x"}}).Message, (ValueSet{{"response", "fail"}}));
    EXPECT_EQ(bus_->PowerOffCalls().size(), 1u);
    EXPECT_FALSE(Launched());

    // Held at the end, lifted when the helper exits.
    EXPECT_EQ(Ask(*link, "--enablepreventsleep"), "success");
    EXPECT_EQ(bus_->Inhibitors().size(), 1u);
    // This request ends the helper, so the test only rules out "success" and then looks for a
    // normal exit.
    EXPECT_NE(Ask(*link, "--disablebackgroundv2"), "success");
    EXPECT_EQ(helper->WaitExit(10s), std::optional<int>(0)) << helper->Output();
    EXPECT_TRUE(bus_->WaitForInhibitors(0));
    EXPECT_TRUE(WaitFor([&] { return !link->IsOpen(); }));

    const auto& out = helper->Output();
    EXPECT_NE(out.find("Opening connection...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Successfully opened connection.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("--enablepreventsleep - request received\n"), std::string::npos) << out;
}

TEST_F(TendrelProgram, EndsWhenTheAppGoesAway) {
    TestService app(socket_);
    auto helper = Run({"--service"});
    auto link = app.WaitForConnection();
    ASSERT_TRUE(link) << helper->Output();
    EXPECT_EQ(Ask(*link, "--enablepreventsleep"), "success");
    // The inhibitor is still held when the app disappears. The helper has to notice, exit with 0
    // and so let the machine sleep again.
    link.reset();
    app.Drop();
    EXPECT_EQ(helper->WaitExit(10s), std::optional<int>(0)) << helper->Output();
    EXPECT_TRUE(bus_->WaitForInhibitors(0));
}

TEST_F(TendrelProgram, BadFramesEndTheHelper) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"malformed", {0, 0, 0, 5, 9, 0, 0, 0, 1}},
        {"oversized", {0, 1, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A bare socket takes the place of TestService, so that the test can send raw bytes of its
        // choice.
        UniqueFd listenFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_.c_str(), sizeof(address.sun_path) - 1);
        ::unlink(socket_.c_str());
        ASSERT_EQ(::bind(listenFd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(listenFd.Get(), 1), 0);
        auto helper = Run({"--service"});
        // Bounds the wait to ten seconds; accept4 alone would hang if the helper never connected.
        pollfd p{listenFd.Get(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10000), 1) << helper->Output();
        UniqueFd server(::accept4(listenFd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(server);
        ASSERT_TRUE(RawSend(server.Get(), c.bytes));
        EXPECT_TRUE(ClosedByPeer(server.Get()));
        // A bad frame counts as the end of the connection, not as a failure, hence exit code 0.
        EXPECT_EQ(helper->WaitExit(10s), std::optional<int>(0)) << helper->Output();
    }
}

TEST_F(TendrelProgram, GivesUpAfterAboutFiveSecondsWithoutTheApp) {
    // Nothing listens on the socket in this test. The lower bound of 4 seconds shows that the
    // helper kept trying, and the 60 seconds leave room for a slow machine.
    auto start = std::chrono::steady_clock::now();
    auto helper = Run({"--service"});
    EXPECT_EQ(helper->WaitExit(60s), std::optional<int>(1)) << helper->Output();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_NE(helper->Output().find("Tendrel Unavailable\n"), std::string::npos) << helper->Output();
}

TEST_F(TendrelProgram, ActsOnceOnItsCommandLine) {
    // The exit codes expected here are 0 for done, 1 for an action that failed and 2 for a command
    // line that cannot be parsed. An unknown option such as "--foo" is no parse error: it starts
    // the app just as no arguments do.
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* output;
        bool launches;
    } cases[] = {
        {{}, 0, "", true},
        {{"--foo"}, 0, "", true},
        {{"--launch file.torrent"}, 0, "", false},
        {{"--enablebackground"}, 0, "nothing to switch on Linux", false},
        {{"--disablebackground"}, 0, "nothing to switch on Linux", false},
        {{"--disablepreventsleep"}, 0, "", false},
        {{"--enablepreventsleep"}, 1, "PreventSleep Failed\n", false},
        {{"--launch"}, 2, "Tendrel: the required argument for option '--launch' is missing\n", false},
        {{"--enable"}, 2, "Tendrel: option '--enable' is ambiguous", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? std::string("(none)") : c.arguments.back());
        // Clears the record of the previous case, so that Launched() speaks only of this run.
        fs::remove(bin_ / "launched.txt");
        auto helper = Run(c.arguments);
        ASSERT_EQ(helper->WaitExit(20s), std::optional<int>(c.exitCode)) << helper->Output();
        // An empty expected text is found in any output, so those rows check nothing about what
        // was printed.
        EXPECT_NE(helper->Output().find(c.output), std::string::npos) << helper->Output();
        if (c.launches) {
            // The script may still be running when the helper has exited, so its file is polled
            // for.
            ASSERT_TRUE(WaitFor([&] { return Launched(); }));
            EXPECT_EQ(ReadFile(bin_ / "launched.txt"), "launchatstartup:\n");
        } else {
            EXPECT_FALSE(Launched());
        }
    }
    EXPECT_TRUE(bus_->PowerOffCalls().empty());
}

TEST_F(TendrelProgram, LaunchFailsWithoutTheAppBesideIt) {
    fs::remove(bin_ / "rivulo");
    auto helper = Run({"--foo"});
    EXPECT_EQ(helper->WaitExit(20s), std::optional<int>(1));
    EXPECT_NE(helper->Output().find("Launch App Failed\n"), std::string::npos) << helper->Output();
}

TEST_F(TendrelProgram, ShutsDownThroughLogind) {
    auto helper = Run({"--shutdown"});
    EXPECT_EQ(helper->WaitExit(20s), std::optional<int>(0)) << helper->Output();
    EXPECT_EQ(bus_->PowerOffCalls(), std::vector<bool>{false});

    // The short option takes the same path, and a refusal by logind must show in the exit code and
    // the output.
    bus_->RefusePowerOff(true);
    auto refused = Run({"-S"});
    EXPECT_EQ(refused->WaitExit(20s), std::optional<int>(1));
    EXPECT_NE(refused->Output().find("Shutdown Failed\n"), std::string::npos) << refused->Output();
    // Restored before the run without a bus, and because later tests share this mock.
    bus_->RefusePowerOff(false);

    // Without a private bus a test run goes nowhere near the system bus.
    auto noBus = Run({"--shutdown"}, false);
    EXPECT_EQ(noBus->WaitExit(20s), std::optional<int>(1));
    EXPECT_NE(noBus->Output().find("Shutdown Failed\n"), std::string::npos) << noBus->Output();
    EXPECT_NE(noBus->Output().find("does not use the system bus"), std::string::npos) << noBus->Output();
    EXPECT_EQ(bus_->PowerOffCalls().size(), 2u);  // the refused call and the first one
}
