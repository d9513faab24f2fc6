/*
 * Moves the calling thread into a new network namespace and brings its loopback up, with a veth
 * pair on request. The steps depend on their order: the thread check precedes unshare, and the
 * socket is opened after it so that the ioctls act on the new namespace's "lo". A failure after
 * unshare leaves the process in the new namespace.
 */
#include "tests/support/app/NetworkNamespace.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace Rivulo::Testing {

namespace {

// An unreadable folder gives 0, which the caller refuses just like too many threads.
int ThreadCount() {
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error)) {
        ++count;
    }
    return count;
}

bool Fail(std::string* why, const std::string& text) {
    if (why != nullptr) {
        *why = text;
    }
    return false;
}

}  // namespace

bool EnterOwnNetworkNamespace(std::string* why, bool online) {
    if (ThreadCount() != 1) {
        return Fail(why, "the process already runs " + std::to_string(ThreadCount()) + " threads");
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        return Fail(why, std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Fail(why, std::string("socket: ") + std::strerror(errno));
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    // The flags are read first because setting them replaces the whole set.
    if (up) {
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    // Saved because close may change errno before the message is built.
    const int saved = errno;
    ::close(fd);
    if (!up) {
        return Fail(why, std::string("lo up: ") + std::strerror(saved));
    }
    if (online && std::system("ip link add rvapp0 type veth peer name rvapp1 && ip addr add 10.213.9.1/24 dev rvapp0 && "
                              "ip link set rvapp1 up && ip link set rvapp0 up") != 0) {
        return Fail(why, "could not make the veth pair");
    }
    return true;
}

}  // namespace Rivulo::Testing
