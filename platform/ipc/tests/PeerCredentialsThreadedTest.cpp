/*
 * Checks that both ends of a link refuse a peer running under another uid. Two tests need no
 * privileges: they configure an expected uid one above the process's own, so the real peer can
 * never match. The other two need root and fork a child that becomes another user, once as the
 * client and once as the service. The child reports its result through its exit code, which the
 * parent collects with WaitExit.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/ipc/AppServiceListener.h"
#include "platform/ipc/TendrelConnection.h"
#include "platform/ipc/tests/LinkSupport.h"
#include "tests/support/TempDir.h"

using namespace Rivulo::Platform::Ipc;
using namespace Rivulo::Testing;

namespace {

// Serves as both the uid and the gid of the child processes.
constexpr uid_t kNobody = 65534;

// Gives up root for good, so it belongs only in a forked child. The groups and the gid must change
// first: after setuid the process no longer has the right to change them.
bool DropToNobody() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// Retries when a signal interrupts the wait. A normal exit gives its own code and a death by
// signal gives 100 plus the signal number, so a child ended by SIGALRM (14) yields 114.
int WaitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// The structure starts zeroed and the copy leaves the last byte alone, so the path always ends in
// a zero; a longer path would be cut.
sockaddr_un AddressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

}  // namespace

// Without root the refusal is shown by expecting a uid that is not the peer's.
TEST(PeerCredentials, ListenerRefusesAPeerOfAnotherUser) {
    TempDir temp("rivulo-ipc");
    std::atomic<int> accepted{0};
    AppServiceListener listener(
        temp / "svc", [&](const auto&) { ++accepted; }, AppServiceListener::Options{::geteuid() + 1});
    listener.Start();
    auto client = TendrelConnection::Create(TendrelConnection::Options{temp / "svc", std::nullopt});
    std::atomic<bool> closed{false};
    // Set before Open, so that a link the listener drops at once is still noticed.
    client->SetServiceClosedHandler(
        [&](TendrelConnection&, const TendrelClosedEventArgs&) { closed = true; });
    ASSERT_EQ(client->Open(), TendrelConnectionStatus::Success);  // connect() itself succeeds
    EXPECT_TRUE(WaitFor([&] { return closed.load(); }));
    EXPECT_EQ(client->SendMessage({{"commandline", "--shutdown"}}).Status, TendrelResponseStatus::Failure);
    EXPECT_EQ(accepted.load(), 0);
}

TEST(PeerCredentials, ClientRefusesAServiceOfAnotherUser) {
    TempDir temp("rivulo-ipc");
    TestService service(temp / "svc");
    // The second option is the uid the service must have; one above our own cannot match a service
    // in this same process.
    auto client = TendrelConnection::Create(TendrelConnection::Options{temp / "svc", ::geteuid() + 1});
    EXPECT_EQ(client->Open(), TendrelConnectionStatus::NotAuthorized);
    EXPECT_FALSE(client->IsOpen());
    // The listener saw the connection end at once.
    EXPECT_TRUE(
        WaitFor([&] { return service.Closed().size() == service.Accepted() && service.Accepted() <= 1; }));
}

TEST(PeerCredentials, ListenerRefusesAnotherRealUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a child as another user";
    }
    TempDir temp("rivulo-ipc");
    // The other user must be able to enter the folder. Otherwise the connection would fail on file
    // permissions and the uid check would never be reached.
    ASSERT_EQ(::chmod(temp.Path().c_str(), 0755), 0);
    std::atomic<int> accepted{0};
    // No options are passed, so this exercises the listener's default choice of accepted user.
    AppServiceListener listener(temp / "svc", [&](const auto&) { ++accepted; });
    listener.Start();
    ASSERT_EQ(::chmod((temp / "svc").c_str(), 0666), 0);  // let the other user reach the socket
    sockaddr_un address = AddressOf(temp / "svc");

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves only through _exit, so the copied listener, TempDir and test framework
    // never run their cleanup in it. Distinct exit codes tell which step failed, and the alarm
    // ends a child that hangs.
    if (pid == 0) {
        if (!DropToNobody()) {
            ::_exit(90);
        }
        ::alarm(20);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::_exit(3);
        }
        // A request that must never be served: kind 1, id 1, "commandline" = "--shutdown".
        static const unsigned char frame[] = {0,   0,   0,   34,  1,   0,   0,   0,   1,   0,   0,   0,  11,
                                              'c', 'o', 'm', 'm', 'a', 'n', 'd', 'l', 'i', 'n', 'e', 0,  0,
                                              0,   10,  '-', '-', 's', 'h', 'u', 't', 'd', 'o', 'w', 'n'};
        ::send(fd, frame, sizeof(frame), MSG_NOSIGNAL);
        char byte;
        // Blocks until the listener hangs up or answers. End of stream and a reset both count as
        // refusal; a received byte exits with 4.
        ssize_t n = ::recv(fd, &byte, 1, 0);
        ::_exit(n == 0 ? 0 : n < 0 ? 0 : 4);  // closed (or reset) without an answer
    }
    EXPECT_EQ(WaitExit(pid), 0);
    EXPECT_EQ(accepted.load(), 0);
}

TEST(PeerCredentials, ClientRefusesAnotherRealUsersService) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a child as another user";
    }
    TempDir temp("rivulo-ipc");
    ASSERT_EQ(::chmod(temp.Path().c_str(), 0755), 0);
    auto folder = temp / "theirs";
    std::filesystem::create_directory(folder);
    // The child binds its socket after dropping root, so it needs a folder that its new user may
    // write to.
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    sockaddr_un address = AddressOf(folder / "svc");
    // Carries one byte from the child to the parent once the socket is listening, so that Open
    // does not run too early.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        if (!DropToNobody()) {
            ::_exit(90);
        }
        ::alarm(20);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd, 1) != 0) {
            ::_exit(3);
        }
        char one = 1;
        if (::write(ready[1], &one, 1) != 1) {
            ::_exit(5);
        }
        int client = ::accept(fd, nullptr, nullptr);
        if (client < 0) {
            ::_exit(6);
        }
        char byte;
        // Getting no byte before the hang-up shows that the client checked the uid before sending
        // anything.
        ssize_t n = ::recv(client, &byte, 1, 0);
        ::_exit(n <= 0 ? 0 : 4);  // the helper's end hung up without sending
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so if the child exits early this read returns 0 and
    // the test fails instead of blocking.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    auto client = TendrelConnection::Create(TendrelConnection::Options{folder / "svc", std::nullopt});
    EXPECT_EQ(client->Open(), TendrelConnectionStatus::NotAuthorized);
    EXPECT_EQ(WaitExit(pid), 0);
}
