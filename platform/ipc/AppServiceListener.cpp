/*
 * Accepts connections on a Unix socket from a thread of its own and passes those with the expected
 * uid to the handler. Start builds everything in local variables, stores it in the members and
 * only then starts the thread, which runs AcceptLoop. The loop sleeps in poll on the listening
 * socket and on an eventfd; Stop writes to the eventfd, joins the thread, and then removes the
 * socket file and closes both descriptors. No lock guards the members, so Start and Stop must not
 * run at the same time.
 */
#include "platform/ipc/AppServiceListener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/core/Log.h"
#include "platform/ipc/IpcError.h"
#include "platform/ipc/detail/Socket.h"

namespace Rivulo::Platform::Ipc {

namespace {

const Logger kLog("ipc");

// Takes the error number as an argument because callers often unlink the socket file first, and
// that may change errno.
[[noreturn]] void ThrowSystem(const std::string& what, int error) {
    throw IpcError(IpcErrorKind::System, what + ": " + std::strerror(error));
}

// Whether a process still accepts connections at the path.
bool Answers(const sockaddr_un& address) {
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe && ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

AppServiceListener::AppServiceListener(std::filesystem::path socketPath, ConnectionReceivedHandler handler,
                                       Options options)
    : socketPath_(std::move(socketPath)), handler_(std::move(handler)), options_(options) {}

AppServiceListener::~AppServiceListener() {
    Stop();
}

std::filesystem::path AppServiceListener::PrepareServiceSocket(std::string_view packageName,
                                                               std::string_view serviceName,
                                                               const RuntimeEnvironment& env) {
    auto path = ServiceSocketPath(packageName, serviceName, env);
    EnsurePrivateDirectory(path.parent_path(), env.Uid);
    return path;
}

void AppServiceListener::Start() {
    // An open listenFd_ is what marks the listener as running. Stop resets it, so the listener can
    // be started again afterwards.
    if (listenFd_) {
        return;
    }
    sockaddr_un address{};
    if (!Detail::MakeAddress(socketPath_, address)) {
        throw IpcError(IpcErrorKind::PathTooLong, "socket path " + socketPath_.string() + " does not fit");
    }
    // Non-blocking because a client may vanish between poll and accept4; a blocking accept would
    // then hang, and Stop would hang in join.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        ThrowSystem("socket", errno);
    }
    // bind creates the socket file and fails with EADDRINUSE if anything exists at the path, even
    // a file that no process uses any more. The steps below tell these cases apart.
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        int error = errno;
        if (error != EADDRINUSE) {
            ThrowSystem("bind " + socketPath_.string(), error);
        }
        struct stat st {};
        // lstat does not follow a symlink, so a link at the path counts as something other than a
        // socket and is left alone.
        if (::lstat(socketPath_.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            throw IpcError(IpcErrorKind::InUse, socketPath_.string() + " exists and is not a socket");
        }
        if (Answers(address)) {
            throw IpcError(IpcErrorKind::InUse, "another process serves at " + socketPath_.string());
        }
        ::unlink(socketPath_.c_str());  // left by a process that is gone
        if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ThrowSystem("bind " + socketPath_.string(), errno);
        }
    }
    struct stat st {};
    // The mode is set before listen: until then connection attempts are refused, so nobody gets in
    // under the wider mode that bind may have given. The stat result identifies the file for Stop.
    if (::chmod(socketPath_.c_str(), 0600) != 0 || ::stat(socketPath_.c_str(), &st) != 0) {
        int error = errno;
        ::unlink(socketPath_.c_str());
        ThrowSystem("chmod " + socketPath_.string(), error);
    }
    if (::listen(fd.Get(), 16) != 0) {
        int error = errno;
        ::unlink(socketPath_.c_str());
        ThrowSystem("listen", error);
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake) {
        int error = errno;
        ::unlink(socketPath_.c_str());
        ThrowSystem("eventfd", error);
    }
    // Members are set only now, so a throw above leaves the listener not started and the local
    // descriptors close themselves. The thread comes last because it reads these members.
    socketDevice_ = st.st_dev;
    socketInode_ = st.st_ino;
    listenFd_ = std::move(fd);
    wakeFd_ = std::move(wake);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void AppServiceListener::Stop() {
    if (!listenFd_) {
        return;
    }
    uint64_t one = 1;
    // Nobody reads the eventfd, so it stays readable and ends whichever poll the loop is in or
    // enters next.
    if (::write(wakeFd_.Get(), &one, sizeof(one)) < 0) {
        kLog.Write("stop: {}", std::strerror(errno));
    }
    // The join must come before the descriptors are closed, or the loop could poll a number that
    // has been reused. The handler runs on this thread, so it must not call Stop: a thread cannot
    // join itself.
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    // Remove the socket only while it is still the one this listener made.
    struct stat st {};
    if (::lstat(socketPath_.c_str(), &st) == 0 && st.st_dev == socketDevice_ && st.st_ino == socketInode_) {
        ::unlink(socketPath_.c_str());
    }
    listenFd_.Reset();
    wakeFd_.Reset();
}

void AppServiceListener::AcceptLoop() {
    const uid_t expected = options_.ExpectedPeerUid.value_or(::geteuid());
    for (;;) {
        pollfd fds[2] = {{listenFd_.Get(), POLLIN, 0}, {wakeFd_.Get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            kLog.Write("accept: poll: {}", std::strerror(errno));
            return;
        }
        // Checked before the listening socket, so a stop wins over connections still in the queue.
        if (fds[1].revents != 0) {
            return;
        }
        UniqueFd client(::accept4(listenFd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) {
            int error = errno;
            // These errors only mean that there is no connection to take this time, so the loop
            // goes straight back to poll.
            if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR && error != ECONNABORTED) {
                kLog.Write("accept: {}", std::strerror(error));
                // Out of descriptors and the like: give the process a moment instead of spinning.
                pollfd wait{wakeFd_.Get(), POLLIN, 0};
                // Waits on the eventfd instead of sleeping, so that Stop ends the pause at once.
                // The listening socket is left out because it would still be readable.
                if (::poll(&wait, 1, 100) > 0) {
                    return;
                }
            }
            continue;
        }
        auto peer = Detail::PeerUid(client.Get());
        // A peer whose uid cannot be read is refused like a wrong one. The UniqueFd closes the
        // socket on continue.
        if (!peer || *peer != expected) {
            kLog.Write("refused a connection from uid {}",
                       peer ? std::to_string(*peer) : std::string("unknown"));
            continue;
        }
        auto connection = TendrelConnection::Create(TendrelConnection::Options{std::nullopt, expected});
        // Release gives up the descriptor, so that client does not close it as well at the end of
        // this pass.
        connection->Adopt(client.Release());
        // An exception leaving the thread function would end the whole process. After a failed
        // handler the connection is still started.
        try {
            if (handler_) {
                handler_(connection);
            }
        } catch (const std::exception& error) {
            kLog.Write("connection handler failed: {}", error.what());
        }
        connection->Start();
    }
}

}  // namespace Rivulo::Platform::Ipc
