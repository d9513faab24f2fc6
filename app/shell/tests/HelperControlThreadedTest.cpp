/*
 * Checks how the app starts its helper, sends it commands and keeps the link that a helper opens
 * back to it. Two of the tests run the real helper through shell scripts in a temporary folder and
 * follow it by the files those scripts leave; the others open connections from the test itself to
 * the app's service socket and answer by hand. App keeps the current link in one static slot, read
 * through App::Connection(). Links arrive and end at their own pace, so the tests wait with
 * Eventually before they look at that slot or at a file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/shell/App.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "platform/ipc/PackageNames.h"
#include "platform/ipc/ServicePath.h"

namespace Rivulo {
namespace {

namespace fs = std::filesystem;
namespace Ipc = Platform::Ipc;
using Testing::Eventually;
using Testing::ShellEnvironment;

// The platform with the real helper launch and service; no frame is ever made.
class HelperHost final : public AppHost {
public:
    // Throwing turns any attempt to open a window into a failure instead of a silently ignored
    // null frame.
    std::unique_ptr<IMainFrame> CreateMainFrame() override {
        throw std::logic_error("no frame in this test");
    }
};

// A file that cannot be opened reads as an empty string, so callers first wait for the file to
// exist.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteScript(const fs::path& file, const std::string& body) {
    // The stream is a temporary that closes at the end of this statement. The script is therefore
    // complete, and no longer open for writing, before anything can run it.
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, fs::perms::owner_all);
}

class HelperControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        bin = environment.Path() / "bin";
        fs::create_directories(bin);
        // This has to come before a test constructs its App, because the constructor already tries
        // to launch the helper from this folder.
        AppHost::SetHelperFolder(bin);
    }
    // The real helper as tendrel.real, started through a script that keeps its exit code, beside a
    // rivulo that records its arguments.
    void InstallHelper() {
        fs::copy_file(TENDREL_EXECUTABLE, bin / "tendrel.real");
        // The exit file is named after the first argument: a launch without arguments leaves
        // "exit", one with --service leaves "exit--service". Writing to a .tmp file and renaming
        // it means that a file the test can see is also complete.
        WriteScript(bin / "tendrel",
                    "\"$(dirname \"$0\")/tendrel.real\" \"$@\"\necho $? > \"$(dirname \"$0\")/exit$1.tmp\"\n"
                    "mv \"$(dirname \"$0\")/exit$1.tmp\" \"$(dirname \"$0\")/exit$1\"");
        WriteScript(bin / "rivulo",
                    "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
                    "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"");
    }
    // Builds the path from the package name, the service name and the current runtime environment,
    // so a test's own peer connects to the place where a running App listens.
    fs::path ServiceSocket() const {
        return Ipc::ServiceSocketPath(Ipc::kPackageFamilyName, Ipc::kAppServiceName,
                                      Ipc::RuntimeEnvironment::Current());
    }

    ShellEnvironment environment;
    HelperHost host;
    fs::path bin;
};

TEST_F(HelperControlTest, TheStartUpLaunchStartsTheHelperWhichStartsTheApp) {
    InstallHelper();
    App app(host);
    EXPECT_TRUE(app.IsBackgroundProcessLaunched());
    ASSERT_TRUE(Eventually([&] { return fs::exists(bin / "args"); }));
    // The script prints one argument per line, so this also proves that the app got exactly one
    // argument.
    EXPECT_EQ(ReadText(bin / "args"), "launchatstartup:\n");
    ASSERT_TRUE(Eventually([&] { return fs::exists(bin / "exit"); }));
    EXPECT_EQ(ReadText(bin / "exit"), "0\n");
}

TEST_F(HelperControlTest, WithoutTheHelperNothingStarts) {
    App app(host);
    EXPECT_FALSE(app.IsBackgroundProcessLaunched());
    // With an empty folder there is no program to launch, so the result is false rather than an
    // exception.
    EXPECT_FALSE(App::SendCommand("--service").Get());
}

TEST_F(HelperControlTest, TheHelperInServiceModeTakesTheCommandAndEnds) {
    InstallHelper();
    App app(host);
    EXPECT_FALSE(App::SendCommandToServiceConnection("--disablebackgroundv2").Get());  // no connection yet
    ASSERT_TRUE(App::SendCommand("--service").Get());
    // A true result from SendCommand does not yet mean a link: the helper still has to connect, so
    // wait for the slot to fill.
    ASSERT_TRUE(Eventually([] { return App::Connection() != nullptr; }));
    // The helper closes its link before it answers this option, so no "success" comes back.
    EXPECT_FALSE(App::SendCommandToServiceConnection("--disablebackgroundv2").Get());
    ASSERT_TRUE(Eventually([&] { return fs::exists(bin / "exit--service"); }));
    EXPECT_EQ(ReadText(bin / "exit--service"), "0\n");
    // Its link ended, so the slot is empty again.
    EXPECT_TRUE(Eventually([] { return App::Connection() == nullptr; }));
    EXPECT_FALSE(App::SendCommandToServiceConnection("--disablebackgroundv2").Get());
}

TEST_F(HelperControlTest, AnswersOtherThanSuccessAreFalse) {
    App app(host);
    enum class Peer { Fail, NoResponse, NotText, Unanswered, Closes, Success };
    for (Peer behaviour :
         {Peer::Fail, Peer::NoResponse, Peer::NotText, Peer::Unanswered, Peer::Closes, Peer::Success}) {
        auto peer = Ipc::TendrelConnection::Create({.SocketPath = ServiceSocket(), .ExpectedPeerUid = {}});
        // The handler fills the list while the test waits for the answer, so both sides take the
        // lock.
        std::mutex mutex;
        std::vector<Ipc::ValueSet> received;
        peer->SetRequestReceivedHandler(
            [&, behaviour](Ipc::TendrelConnection& self, Ipc::TendrelRequestReceivedEventArgs& args) {
                {
                    std::lock_guard lock(mutex);
                    received.push_back(args.Request().Message());
                }
                switch (behaviour) {
                    case Peer::Fail:
                        args.Request().SendResponse({{"response", "fail"}});
                        break;
                    case Peer::NoResponse:
                        args.Request().SendResponse({{"result", "success"}});
                        break;
                    case Peer::NotText:
                        // Differs from the accepted answer in its capital letter alone, which
                        // shows that the comparison is exact.
                        args.Request().SendResponse({{"response", "Success"}});
                        break;
                    case Peer::Unanswered:
                        break;
                    case Peer::Closes:
                        self.Close();
                        break;
                    case Peer::Success:
                        args.Request().SendResponse({{"response", "success"}});
                        break;
                }
            });
        // The link of the previous round may still be in the slot. Waiting for one that is neither
        // null nor this one makes sure the command goes to the new peer.
        auto before = App::Connection();
        ASSERT_EQ(peer->Open(), Ipc::TendrelConnectionStatus::Success);
        ASSERT_TRUE(Eventually([&] {
            auto c = App::Connection();
            return c != nullptr && c != before;
        }));
        bool result = App::SendCommandToServiceConnection("--disablebackgroundv2").Get();
        EXPECT_EQ(result, behaviour == Peer::Success) << static_cast<int>(behaviour);
        std::lock_guard lock(mutex);
        // The peer saw the command once in every round, so a false result comes from the answer
        // and not from a command that was never sent.
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], (Ipc::ValueSet{{"commandline", "--disablebackgroundv2"}}));
    }
}

TEST_F(HelperControlTest, AClosingLinkClearsOnlyItself) {
    App app(host);
    auto first = Ipc::TendrelConnection::Create({.SocketPath = ServiceSocket(), .ExpectedPeerUid = {}});
    ASSERT_EQ(first->Open(), Ipc::TendrelConnectionStatus::Success);
    ASSERT_TRUE(Eventually([] { return App::Connection() != nullptr; }));
    // This is the app's end of the link, while first is the test's end. Both are needed: the test
    // closes one and watches the other.
    auto firstInApp = App::Connection();
    auto second = Ipc::TendrelConnection::Create({.SocketPath = ServiceSocket(), .ExpectedPeerUid = {}});
    second->SetRequestReceivedHandler(
        [](Ipc::TendrelConnection&, Ipc::TendrelRequestReceivedEventArgs& args) {
            args.Request().SendResponse({{"response", "success"}});
        });
    ASSERT_EQ(second->Open(), Ipc::TendrelConnectionStatus::Success);
    ASSERT_TRUE(Eventually([&] { return App::Connection() != firstInApp; }));
    // The older link ends: the newer one stays in the slot.
    first->Close();
    // Waits until the app's end has noticed the close. Checking earlier could pass simply because
    // the app had not yet handled it.
    ASSERT_TRUE(Eventually([&] { return !firstInApp->IsOpen(); }));
    firstInApp.reset();
    // The first peer has no request handler and is closed, so a true result can come from the
    // second alone.
    EXPECT_TRUE(App::SendCommandToServiceConnection("--x").Get());
    second->Close();
    EXPECT_TRUE(Eventually([] { return App::Connection() == nullptr; }));
}

}  // namespace
}  // namespace Rivulo
