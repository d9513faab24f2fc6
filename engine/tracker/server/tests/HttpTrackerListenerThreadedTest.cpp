// The HTTP listener on 127.0.0.1, spoken to over raw sockets: answers, limits and deadlines.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/UriHelper.h"
#include "engine/tracker/server/Tracker.h"
#include "engine/tracker/server/listeners/HttpTrackerListener.h"

using namespace std::chrono_literals;
using namespace Zelvano::Tracker;
using Listeners::HttpTrackerListener;
using Zelvano::InfoHash;
using Zelvano::BEncoding::BEncodedDictionary;
using Zelvano::BEncoding::BEncodedNumber;
using Zelvano::BEncoding::BEncodedString;
using Zelvano::BEncoding::BEncodedValue;

namespace {

// Writes n big-endian into the first four bytes and leaves the rest at 0x5a, so different numbers
// give different hashes: Hash(1) starts 00 00 00 01 and Hash(258) starts 00 00 01 02.
InfoHash Hash(uint32_t n) {
    InfoHash::Bytes bytes{};
    bytes.fill(0x5a);
    bytes[0] = static_cast<uint8_t>(n >> 24);
    bytes[1] = static_cast<uint8_t>(n >> 16);
    bytes[2] = static_cast<uint8_t>(n >> 8);
    bytes[3] = static_cast<uint8_t>(n);
    return InfoHash(bytes);
}

// The port is an int so that tests can send values outside the valid range, such as 70000 or -1.
// With left=10 the peer counts as incomplete.
std::string AnnounceTarget(const InfoHash& hash, int port = 6881, const std::string& extra = "") {
    return "/announce?info_hash=" + hash.UrlEncode() + "&peer_id=-RV0001-abcdefghijkl&port=" + std::to_string(port) +
           "&uploaded=0&downloaded=0&left=10&compact=1" + extra;
}

// A blocking client connection that owns its descriptor. Bytes received beyond one response stay
// in buffer_ for the next Read, which is what lets several requests share a kept-alive connection.
// A failed construction leaves fd_ at -1, which Valid reports.
class Socket {
public:
    // From `from` (a loopback address) when given.
    explicit Socket(uint16_t port, const char* from = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            return;
        }
        // Five seconds without data makes recv fail, so Read and WaitClosed return instead of
        // hanging the test.
        timeval timeout{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (from != nullptr) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            // Binding before connect fixes the source address that the server sees; the zeroed
            // port leaves the choice of local port to the system.
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    // The source is left with -1, so its destructor does not close the descriptor that has moved
    // here.
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

    bool Valid() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    // send may take only part of the data, so the loop continues with the rest. MSG_NOSIGNAL turns
    // a write to a closed connection into an error return; otherwise SIGPIPE could end the whole
    // test process.
    bool Send(std::string_view data) {
        while (!data.empty()) {
            const auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    struct Response {
        int status = 0;
        std::string headers;
        std::string body;
    };

    // One response; status 0 when the connection ended first.
    Response Read() {
        Response response;
        size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill()) {
                return response;
            }
        }
        response.headers = buffer_.substr(0, end);
        buffer_.erase(0, end + 4);
        // In "HTTP/1.1 200 OK" the version and the space take nine characters, so the code is the
        // three from index 9.
        response.status = std::atoi(response.headers.substr(9, 3).c_str());
        size_t length = 0;
        const auto at = Lower(response.headers).find("content-length:");
        if (at != std::string::npos) {
            // Lowering the case keeps every position, so an index found in the lowered copy fits
            // the original. The name with its colon is 15 characters, and strtoul skips the space
            // that follows.
            length = std::strtoul(response.headers.c_str() + at + 15, nullptr, 10);
        }
        while (buffer_.size() < length) {
            if (!Fill()) {
                // A body cut short counts as no response at all, so a test that checks the status
                // notices it.
                response.status = 0;
                return response;
            }
        }
        response.body = buffer_.substr(0, length);
        // Only this response's bytes go; whatever follows belongs to the next one.
        buffer_.erase(0, length);
        return response;
    }

    Response Get(const std::string& target, const std::string& method = "GET") {
        if (!Send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
            return {};
        }
        return Read();
    }

    // True when the server closed the connection (end of stream or reset) within the socket's
    // receive timeout.
    bool WaitClosed() {
        char chunk[4096];
        // Data that still arrives is read and thrown away until the stream ends. A receive timeout
        // is an ordinary error here and gives false.
        for (;;) {
            const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) {
                return true;
            }
            if (n < 0) {
                return false;
            }
        }
    }

private:
    static std::string Lower(std::string text) {
        for (auto& c : text) {
            // tolower is undefined for negative values other than EOF, so the char goes through
            // unsigned char first.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return text;
    }
    bool Fill() {
        char chunk[16384];
        const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string buffer_;
};

std::shared_ptr<BEncodedDictionary> Decode(const std::string& body) {
    return TryCast<BEncodedDictionary>(
        BEncodedValue::Decode(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size())));
}

// Gives the text under "failure reason", or an empty string when the body has none, which the
// tests read as a successful answer.
std::string FailureOf(const std::string& body) {
    const auto d = Decode(body);
    if (!d || !d->ContainsKey("failure reason")) {
        return {};
    }
    return std::static_pointer_cast<BEncodedString>((*d)["failure reason"])->Text();
}

// Reads the process's resident size from the line "VmRSS:"; the name takes six characters, so
// parsing starts after it. Gives 0 when the line is not found.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

// Members are built in the order declared and destroyed in reverse, so the listener stops while
// the tracker, loop and clock still exist. It also starts last, once it is registered and the
// torrent for Hash(0) is in place, so no request can meet a half-prepared tracker.
struct Server {
    explicit Server(Rivulo::Platform::Net::HttpServerOptions options = HttpTrackerListener::DefaultOptions())
        : listener("127.0.0.1", 0, options) {
        tracker.RegisterListener(listener);
        tracker.Add(std::make_shared<InfoHashTrackable>("registered", Hash(0)));
        listener.Start();
    }
    uint16_t Port() const { return listener.Port(); }

    Rivulo::Platform::ManualClock clock;
    Zelvano::Client::MainLoop loop{clock};
    Tracker tracker{loop, clock};
    HttpTrackerListener listener;
};

// Sizes shrink under the sanitizers: a tenth of the flood against a tenth of the torrent bound.
constexpr int Scale =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    10;
#else
    1;
#endif

// Starts from the plain server options and not from DefaultOptions, so the listener's bound of 16
// connections per address is not applied; the test with a thousand connections from one address
// depends on that.
Rivulo::Platform::Net::HttpServerOptions Deadline(std::chrono::milliseconds timeout) {
    Rivulo::Platform::Net::HttpServerOptions options;
    options.ReadTimeout = timeout;
    return options;
}

}  // namespace

TEST(HttpTrackerListener, AnswersAndRefusals) {
    Server server;
    Socket socket(server.Port());
    ASSERT_TRUE(socket.Valid());

    const std::string hash19 = Zelvano::UriHelper::UrlEncode(std::vector<uint8_t>(19, 1));
    // An empty failure means that the announce must succeed.
    struct Case {
        std::string target;
        std::string failure;
    };
    // All cases go over one socket, so a refusal must also leave the connection usable. Hash(1) is
    // refused because only Hash(0) is registered, and the good announce comes last.
    const std::vector<Case> cases = {
        {"/announce", "mandatory announce parameter info_hash in query missing"},
        {"/announce?info_hash=" + Hash(0).UrlEncode() + "&peer_id=x", "mandatory announce parameter port in query missing"},
        {"/announce?info_hash=" + hash19 + "&peer_id=x&port=1&uploaded=0&downloaded=0&left=0&compact=1",
         "infohash was 19 bytes long, it must be 20 bytes long."},
        {AnnounceTarget(Hash(0)) + "&port=7", "An item with the same key has already been added. Key: port"},
        {AnnounceTarget(Hash(0), 0), "port was 0, it must be between 1 and 65535."},
        {AnnounceTarget(Hash(0), 70000), "port was 70000, it must be between 1 and 65535."},
        {AnnounceTarget(Hash(0), -1), "port was -1, it must be between 1 and 65535."},
        {AnnounceTarget(Hash(1)), "The requested torrent is not registered with this tracker"},
        {"/scrape?info_hash=abc", "Infohash must be exactly 20 bytes long"},
        {AnnounceTarget(Hash(0)), ""},
    };
    for (const auto& c : cases) {
        const auto response = socket.Get(c.target);
        ASSERT_EQ(response.status, 200) << c.target;
        EXPECT_NE(response.headers.find("text/plain"), std::string::npos);
        EXPECT_EQ(FailureOf(response.body), c.failure) << c.target;
    }
    // The one good announce is the only peer.
    EXPECT_EQ(server.tracker.GetManager(InfoHashTrackable("x", Hash(0)))->Count(), 1u);

    EXPECT_EQ(socket.Get(AnnounceTarget(Hash(0)), "POST").status, 405);
    EXPECT_EQ(socket.Get("/other?info_hash=1").status, 404);
    // The path is compared whole, so a longer one that merely starts with "/announce" is not
    // found.
    EXPECT_EQ(socket.Get("/announcex").status, 404);
    const auto scrape = socket.Get("/scrape?info_hash=" + Hash(0).UrlEncode() + "," + Hash(0).UrlEncode());
    const auto files = std::static_pointer_cast<BEncodedDictionary>((*Decode(scrape.body))["files"]);
    // The same hash asked for twice yields one entry under "files".
    EXPECT_EQ(files->Count(), 1u);
}

TEST(HttpTrackerListener, KeepAliveEndsAfterItsRequestCap) {
    Rivulo::Platform::Net::HttpServerOptions options;
    options.MaxRequestsPerConnection = 3;
    Server server(options);
    Socket socket(server.Port());
    for (int i = 0; i < 3; ++i) {
        const auto response = socket.Get(AnnounceTarget(Hash(0)));
        ASSERT_EQ(response.status, 200);
        // Only the last answer allowed, at i == 2, announces the close; the two before it must
        // not.
        EXPECT_EQ(response.headers.find("Connection: close") != std::string::npos, i == 2) << i;
    }
    EXPECT_TRUE(socket.WaitClosed());
}

TEST(HttpTrackerListener, OversizedRequestLineIsRefusedAndClosed) {
    Server server;
    const std::string line = "GET /announce?" + std::string(1 << 20, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n";
    // Measured once the server is running, so only growth caused by the requests counts.
    const long before = ResidentKiB();
    for (int round = 0; round < 8; ++round) {
        Socket socket(server.Port());
        // The server answers without taking the whole megabyte, so a send from the reading thread
        // could block before the answer is read.
        std::thread writer([&] { socket.Send(line); });  // fails once the server has closed
        const auto response = socket.Read();
        EXPECT_EQ(response.status, 414);
        EXPECT_TRUE(socket.WaitClosed());
        ::shutdown(socket.Fd(), SHUT_RDWR);
        // The shutdown just above makes a send that is still blocked fail, so the join cannot
        // hang.
        writer.join();
    }
    // Headers past the limit are refused too.
    {
        Socket socket(server.Port());
        socket.Send("GET /announce HTTP/1.1\r\nX: " + std::string(9000, 'b') + "\r\n\r\n");
        EXPECT_EQ(socket.Read().status, 414);
        EXPECT_TRUE(socket.WaitClosed());
    }
    // The server read no more than its limit of each: resident memory stays flat. ThreadSanitizer's
    // per-thread state and shadow memory add a few MiB of their own; a server that kept the 8 MiB it
    // was sent would still pass either bound several times over.
#if defined(__SANITIZE_THREAD__)
    constexpr long kFlatKiB = 16 * 1024;
#else
    constexpr long kFlatKiB = 6 * 1024;
#endif
    EXPECT_LT(ResidentKiB() - before, kFlatKiB);
    // After the refusals a new connection must still get a normal answer.
    Socket fresh(server.Port());
    EXPECT_EQ(FailureOf(fresh.Get(AnnounceTarget(Hash(0))).body), "");
}

TEST(HttpTrackerListener, SilentConnectionClosedAtItsDeadline) {
    Server server(Deadline(300ms));
    Socket silent(server.Port());
    Socket slow(server.Port());
    // The blank line that ends the headers is missing, so the server keeps waiting for the rest.
    slow.Send("GET /announce HTTP/1.1\r\n");  // a request that never ends
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(silent.WaitClosed());
    EXPECT_TRUE(slow.WaitClosed());
    // The server may start its 300 ms before this clock is read, so the lower bound is set a
    // little below it, at 250 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    // A kept-alive connection gets a fresh deadline per request.
    Socket alive(server.Port());
    EXPECT_EQ(alive.Get(AnnounceTarget(Hash(0))).status, 200);
    EXPECT_EQ(alive.Get(AnnounceTarget(Hash(0))).status, 200);
    // No third request follows, so the idle connection must end at its deadline as well.
    EXPECT_TRUE(alive.WaitClosed());
}

TEST(HttpTrackerListener, FloodOfUnregisteredHashes) {
    // The first pass refuses every unknown hash; the second registers each one and so has to make
    // room.
    for (const bool allow : {false, true}) {
        Server server;
        server.tracker.AllowUnregisteredTorrents = allow;
        // The flood must exceed the bound to force replacements: 4 threads of 3000 send 12000
        // hashes against 10000 places, or 1200 against 1000 under the sanitizers.
        const size_t bound = Tracker::DefaultMaxTorrents / Scale;
        server.tracker.MaxTorrents = bound;
        constexpr int Threads = 4;
        constexpr int PerThread = 3000 / Scale;
        std::atomic<int> served{0};
        std::atomic<int> refused{0};
        std::atomic<int> broken{0};
        std::atomic<bool> started{false};
        std::vector<std::thread> flood;
        for (int t = 0; t < Threads; ++t) {
            // t is captured by value because the loop changes it; the rest are references to
            // locals that outlive the threads, which are joined below.
            flood.emplace_back([&, t] {
                std::optional<Socket> socket;
                int onSocket = 0;
                for (int i = 0; i < PerThread; ++i) {
                    if (!socket || onSocket == 100) {  // the server's cap per connection
                        socket.emplace(server.Port());
                        onSocket = 0;
                    }
                    ++onSocket;
                    // Each thread has its own range of numbers, 1 to 3000 for the first and 3001
                    // to 6000 for the second at full scale. None is 0, so the flood never
                    // announces the host's torrent.
                    const auto response = socket->Get(AnnounceTarget(Hash(1 + t * PerThread + i)));
                    // Set before the status is checked, so the waiting loop below ends even when
                    // the answers are bad.
                    started = true;
                    if (response.status != 200) {
                        ++broken;
                        // Dropping the socket makes the next round open a new one.
                        socket.reset();
                        continue;
                    }
                    (FailureOf(response.body).empty() ? served : refused)++;
                }
            });
        }
        // Waits for the first flood answer, so the announce that follows is not sent before the
        // flood has begun.
        while (!started.load()) {
            std::this_thread::yield();
        }
        // Meanwhile a well-formed announce on a fresh connection is served.
        Socket fresh(server.Port());
        const auto good = fresh.Get(AnnounceTarget(Hash(0)));
        EXPECT_EQ(good.status, 200);
        EXPECT_EQ(FailureOf(good.body), "");
        for (auto& thread : flood) {
            thread.join();
        }
        EXPECT_EQ(broken.load(), 0);
        // Allowed, a full table makes room: the torrent announced to longest ago gives way.
        const int made = allow ? Threads * PerThread : 0;
        EXPECT_EQ(served.load(), made) << allow;
        EXPECT_EQ(refused.load(), Threads * PerThread - made) << allow;
        // The host's torrent takes one of the places in the bound; without registration by
        // announce it is the only torrent.
        EXPECT_EQ(server.tracker.Count(), allow ? bound : 1u);
        EXPECT_TRUE(server.tracker.Contains(InfoHashTrackable("x", Hash(0)))) << "the host's torrent stays";
    }
}

TEST(HttpTrackerListener, ThousandIdleConnections) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t wanted = 4096;
    if (limit.rlim_cur < wanted) {
        // Both ends of each connection live in this process: 1000 client sockets and the 512 that
        // the server keeps make 1512, which has to fit below 1700 together with everything else
        // open.
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1700) {
            GTEST_SKIP() << "the hard open-file limit is too low: " << limit.rlim_max;
        }
        // The soft limit may be raised up to the hard one without privileges, so the wanted value
        // is cut to that.
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    // The test does not set this cap; it has to equal the connection limit that the server options
    // carry by default.
    constexpr size_t Cap = 512;
    constexpr size_t Total = 1000;
    Server server(Deadline(1500ms));
    std::vector<Socket> sockets;
    sockets.reserve(Total);
    const auto opened = std::chrono::steady_clock::now();
    for (size_t i = 0; i < Total; ++i) {
        sockets.emplace_back(server.Port());
        ASSERT_TRUE(sockets.back().Valid()) << i;
    }
    // Those beyond the cap are closed at once.
    std::vector<bool> closed(Total, false);
    size_t closedCount = 0;
    // Polls the sockets not yet seen closed until target of them have closed or the time is up.
    // closed and closedCount live outside, so a second call goes on from where the first ended.
    const auto wait = [&](std::chrono::steady_clock::time_point until, size_t target) {
        while (closedCount < target && std::chrono::steady_clock::now() < until) {
            std::vector<pollfd> fds;
            // Holds, for each poll slot, the number of its socket, since closed sockets are left
            // out of fds.
            std::vector<size_t> index;
            for (size_t i = 0; i < Total; ++i) {
                if (!closed[i]) {
                    fds.push_back(pollfd{sockets[i].Fd(), POLLIN, 0});
                    index.push_back(i);
                }
            }
            // Kept at 1 ms or more, because a negative timeout would make poll wait without limit.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(1, left.count()))) <= 0) {
                continue;
            }
            for (size_t k = 0; k < fds.size(); ++k) {
                if (fds[k].revents != 0) {
                    char byte;
                    const auto n = ::recv(fds[k].fd, &byte, 1, MSG_DONTWAIT);
                    // End of stream or an error such as a reset counts as closed, while EAGAIN
                    // means there was nothing to read after all. A byte that did arrive is
                    // dropped, and the next poll looks at the socket again.
                    if (n == 0 || (n < 0 && errno != EAGAIN)) {
                        closed[index[k]] = true;
                        ++closedCount;
                    }
                }
            }
        }
    };
    // Stops at 1200 ms, ahead of the 1500 ms read deadline, so the 488 closures expected here come
    // from the cap and not from the deadline.
    wait(opened + 1200ms, Total - Cap);
    // Taken right after the wait; a run slower than the deadline fails here, which explains a
    // count that is off.
    const bool beforeDeadline = std::chrono::steady_clock::now() - opened < 1500ms;
    EXPECT_EQ(closedCount, Total - Cap);
    EXPECT_TRUE(beforeDeadline);
    EXPECT_EQ(server.listener.OpenConnections(), Cap);
    // The rest at the read deadline.
    wait(std::chrono::steady_clock::now() + 10s, Total);
    EXPECT_EQ(closedCount, Total);
    sockets.clear();
    // With the old connections gone, their places must be free for a new one.
    Socket fresh(server.Port());
    const auto response = fresh.Get(AnnounceTarget(Hash(0)));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(FailureOf(response.body), "");
}

TEST(HttpTrackerListener, SixHundredIdleConnectionsFromOneAddressLeaveRoomForAnother) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 2048) {
        // 600 client sockets and at most as many server ends make 1200, which leaves some room
        // below 1400.
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1400) {
            GTEST_SKIP() << "the hard open-file limit is too low: " << limit.rlim_max;
        }
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? 2048 : std::min<rlim_t>(2048, limit.rlim_max);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    Server server;
    std::vector<Socket> idle;
    idle.reserve(600);
    for (int i = 0; i < 600; ++i) {
        idle.emplace_back(server.Port(), "127.0.0.1");
        ASSERT_TRUE(idle.back().Valid()) << i;
    }
    // Those beyond the address's bound are closed at once; the rest stay open, idle.
    size_t closed = 0;
    // Connections are taken in the order they were made, so the first 16 hold the places and the
    // check starts behind them; 584 must be closed.
    for (size_t i = HttpTrackerListener::MaxConnectionsPerAddress; i < idle.size(); ++i) {
        closed += idle[i].WaitClosed() ? 1 : 0;
    }
    EXPECT_EQ(closed, idle.size() - HttpTrackerListener::MaxConnectionsPerAddress);
    EXPECT_EQ(server.listener.OpenConnections(), HttpTrackerListener::MaxConnectionsPerAddress);
    // Another loopback address reaches the same server but has its own count.
    Socket other(server.Port(), "127.0.0.2");
    ASSERT_TRUE(other.Valid());
    const auto response = other.Get(AnnounceTarget(Hash(0)));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(FailureOf(response.body), "");
    // The first ones from the flooding address are served too.
    EXPECT_EQ(idle[0].Get(AnnounceTarget(Hash(0), 6882)).status, 200);
}

// Time comes from a manual clock, so nothing really waits 50 minutes. The jump of 51 minutes
// passes both the timeout interval of 50 and the sweep interval of one, so a single tick is enough
// to remove the peer.
TEST(HttpTrackerListener, TickSweepsIdlePeersWithoutAnnounces) {
    Server server;
    std::mutex mutex;
    std::condition_variable cv;
    int timedOut = 0;
    // Raised from the tick and not from the test's thread, so the count is guarded and the waiter
    // is notified.
    server.tracker.PeerTimedOut.Add([&](Tracker&, const TimedOutEventArgs&) {
        std::lock_guard lock(mutex);
        ++timedOut;
        cv.notify_all();
    });
    Socket socket(server.Port());
    ASSERT_EQ(FailureOf(socket.Get(AnnounceTarget(Hash(0))).body), "");
    const auto manager = server.tracker.GetManager(InfoHashTrackable("x", Hash(0)));
    EXPECT_EQ(manager->Incomplete(), 1);
    // Time passes with nobody announcing; the loop's tick removes the peer.
    server.clock.Advance(51min);
    std::unique_lock lock(mutex);
    // The predicate is checked before sleeping, so an event raised before the wait began is not
    // missed.
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return timedOut == 1; }));
    // The event is raised only after the peer is gone and the counts are renewed, so the manager
    // can be read right away.
    lock.unlock();
    EXPECT_EQ(manager->Count(), 0u);
    EXPECT_EQ(manager->Incomplete(), 0);
}
