/*
 * Tests the lock that lets one process be the running instance, and the channel on which a later
 * process hands it activations. The lock test works on a package folder under a temporary runtime
 * directory. The channel tests share a fixture that supplies a socket path, and each starts a
 * server with its own handler, or none, before checking what SendActivations returns. That result
 * is the sender's whole view: true when the activations were taken, false when one was refused or
 * nobody answered.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "platform/appmodel/ActivationChannel.h"
#include "platform/appmodel/SingleInstance.h"
#include "tests/support/TempDir.h"

namespace Rivulo::Platform::AppModel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Testing::TempDir;

Ipc::RuntimeEnvironment EnvironmentIn(const TempDir& dir) {
    Ipc::RuntimeEnvironment env = Ipc::RuntimeEnvironment::Current();
    env.XdgRuntimeDir = dir.Path().string();
    return env;
}

TEST(InstanceLock, OneHolderAtATimeAndNoneAfterItsProcessDied) {
    TempDir dir("rivulo-lock");
    fs::permissions(dir.Path(), fs::perms::owner_all);
    fs::path folder = InstanceLock::PackageFolder(EnvironmentIn(dir));
    EXPECT_EQ(folder, dir.Path() / "rivulo");
    {
        std::optional<InstanceLock> first = InstanceLock::TryAcquire(folder);
        ASSERT_TRUE(first);
        // The first handle is still alive here, so this attempt must fail even within the same
        // process. Leaving the block frees the lock for the child.
        EXPECT_FALSE(InstanceLock::TryAcquire(folder));
    }
    // A child takes the lock and is killed while it holds it.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (InstanceLock::TryAcquire(folder)) {
            ::raise(SIGKILL);
        }
        ::_exit(1);
    }
    int status = 0;
    // Reaping the child first makes sure it is gone before the parent tries the lock again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit code 1 means TryAcquire failed in the child; only death by signal shows that it
    // succeeded.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child did not get the lock";
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_TRUE(InstanceLock::TryAcquire(folder));
}

class ActivationChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::permissions(dir.Path(), fs::perms::owner_all);
        std::ofstream(dir / "a.torrent") << "x";
        socket = dir.Path() / "Activation";
    }
    TempDir dir{"rivulo-channel"};
    fs::path socket;
    // Guards received, which the handler writes and the test body reads.
    std::mutex mutex;
    std::vector<Activation> received;
};

TEST_F(ActivationChannelTest, EachActivationArrivesInOrderAndIsAnswered) {
    ActivationServer server(socket, [&](const Activation& a) {
        std::lock_guard lock(mutex);
        received.push_back(a);
        return true;
    });
    server.Start();
    std::vector<Activation> sent = {Activation::FileList({dir.Path() / "a.torrent"}),
                                    Activation::Protocol("magnet:?xt=urn:btih:X"), Activation::Launch()};
    EXPECT_TRUE(SendActivations(socket, sent));
    std::lock_guard lock(mutex);
    EXPECT_EQ(received, sent);
}

TEST_F(ActivationChannelTest, RefusedOrInvalidActivationsFail) {
    ActivationServer server(socket, [&](const Activation& a) { return a.Kind != ActivationKind::Launch; });
    server.Start();
    // One refusal fails the whole call: the handler accepts the magnet link, yet the refused
    // Launch makes the result false.
    EXPECT_FALSE(SendActivations(socket, {Activation::Protocol("magnet:?x"), Activation::Launch()}));
    // Checked again on arrival: a URI of another scheme is not taken.
    EXPECT_FALSE(SendActivations(socket, {Activation::Protocol("https://example.invalid/")}));
    EXPECT_TRUE(SendActivations(socket, {Activation::Protocol("magnet:?x")}));
}

TEST_F(ActivationChannelTest, ASenderWaitsForAServerThatIsStillStarting) {
    std::atomic<bool> taken{false};
    // The assignment yields true, so the handler records the call and accepts the activation at
    // once.
    ActivationServer server(socket, [&](const Activation&) { return taken = true; });
    std::thread late([&] {
        std::this_thread::sleep_for(200ms);  // the first process is still starting
        server.Start();
    });
    // The server starts after about 200 ms, well inside the 5 s window, so early attempts fail and
    // a later one gets through. EXPECT rather than ASSERT matters: returning before the join would
    // destroy a joinable thread and terminate the program.
    EXPECT_TRUE(SendActivations(socket, {Activation::Launch()}, {.RetryWindow = 5s, .RetryInterval = 20ms}));
    late.join();
    EXPECT_TRUE(taken);
}

TEST_F(ActivationChannelTest, NoServerAtAllFailsAfterTheWindow) {
    EXPECT_FALSE(
        SendActivations(socket, {Activation::Launch()}, {.RetryWindow = 100ms, .RetryInterval = 20ms}));
}

}  // namespace
}  // namespace Rivulo::Platform::AppModel
