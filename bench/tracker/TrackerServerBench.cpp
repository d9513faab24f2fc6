// Announces per second over HTTP for one torrent of 10 000 peers (compact, numwant 50, 8 kept-alive
// client connections), against the same HTTP server answering a fixed 300-byte bencoded body; and
// the resident memory per stored peer.
//
//   rivulo_tracker_server_bench [seconds per run, default 2]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/metainfo/UriHelper.h"
#include "engine/tracker/server/Tracker.h"
#include "engine/tracker/server/listeners/HttpTrackerListener.h"
#include "platform/net/HttpServer.h"

using namespace std::chrono_literals;
namespace Net = Rivulo::Platform::Net;
using namespace Zelvano::Tracker;

namespace {

// Three measurements run in turn, each in its own block so that its objects are gone before the
// next begins. The first feeds announces straight into a listener and reads the process's resident
// memory before and after. The second fills a tracker the same way, then loads it over loopback
// HTTP from client threads. The third puts the same load on a bare HTTP server with a constant
// body, so the printed ratio sets the tracker's rate against that of plain HTTP handling.
constexpr int Clients = 8;
constexpr int Peers = 10'000;

Zelvano::InfoHash Hash() {
    Zelvano::InfoHash::Bytes bytes{};
    bytes.fill(0x77);
    return Zelvano::InfoHash(bytes);
}

// Zero-pads the number to 12 digits after the 8-character prefix, which gives the 20 bytes a
// peer_id must have: peer 42 ends in 000000000042. Ports stay within 1024 to 61023, so peer 60000
// shares port 1024 with peer 0 but differs in peer_id and host.
std::string Query(int peer) {
    const std::string host = std::to_string(peer);
    return "info_hash=" + Hash().UrlEncode() + "&peer_id=-RV0001-" + std::string(12 - std::min<size_t>(12, host.size()), '0') +
           host + "&port=" + std::to_string(1024 + peer % 60000) + "&uploaded=0&downloaded=0&left=100&compact=1&numwant=50";
}

// Spreads the low 24 bits of the number over the last three octets, so different peers get
// different addresses: 70000 becomes 10.1.17.112.
std::string Host(int peer) {
    return "10." + std::to_string(peer >> 16 & 255) + "." + std::to_string(peer >> 8 & 255) + "." +
           std::to_string(peer & 255);
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the 6 characters of the label; strtol passes over the blanks and stops at the
            // unit.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

// Returns a connected loopback socket that the caller must close, or -1.
int Connect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Without this, Nagle's algorithm could hold back small writes and the delay would show up in
    // the rate.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads one response whole; false when the connection ended.
bool ReadResponse(int fd, std::string& buffer, bool& closing) {
    size_t end;
    // The buffer may already hold bytes from an earlier read, so it is searched before the first
    // recv, which would otherwise block.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        char chunk[8192];
        const auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
    const std::string headers = buffer.substr(0, end);
    const auto at = headers.find("Content-Length: ");
    // 16 is the length of the header name with its colon and space. Without the header the body
    // counts as empty.
    const size_t length = at == std::string::npos ? 0 : std::strtoul(headers.c_str() + at + 16, nullptr, 10);
    closing = headers.find("Connection: close") != std::string::npos;
    // The 4 is the blank line's CR LF CR LF; part of the body has often arrived along with the
    // headers.
    while (buffer.size() < end + 4 + length) {
        char chunk[8192];
        const auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
    // Removes just this response, so any bytes after it stay for the next call on the same
    // connection.
    buffer.erase(0, end + 4 + length);
    return true;
}

// Requests per second from 8 kept-alive clients, reconnecting when the server closes.
double Run(uint16_t port, std::chrono::seconds length) {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> done{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < Clients; ++c) {
        // The client number is captured by value because the loop changes it; the rest is by
        // reference, which holds because all threads are joined before Run returns.
        threads.emplace_back([&, c] {
            // Built once per client, so that string building stays out of the measured loop.
            const std::string request = "GET /announce?" + Query(c) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            int fd = -1;
            std::string buffer;
            int64_t count = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (fd < 0) {
                    fd = Connect(port);
                    // Leftovers of a broken response from the old connection would otherwise be
                    // parsed as the start of the new one.
                    buffer.clear();
                    if (fd < 0) {
                        continue;
                    }
                }
                bool closing = false;
                // MSG_NOSIGNAL turns a write to a closed connection into an error return instead
                // of a SIGPIPE that would end the process. The tests run in order, so nothing is
                // read after a short send.
                if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
                    !ReadResponse(fd, buffer, closing) || closing) {
                    ::close(fd);
                    fd = -1;
                }
                ++count;
            }
            if (fd >= 0) {
                ::close(fd);
            }
            // Added once at the end, so the clients don't contend for a shared counter while
            // measuring.
            done += count;
        });
    }
    std::this_thread::sleep_for(length);  // the measuring period itself, not a wait for a thread
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    return static_cast<double>(done.load()) / static_cast<double>(length.count());
}

// Lets main call Handle with no socket or HTTP in between; there is nothing to start or stop.
class BenchListener final : public Listeners::ListenerBase {
public:
    bool Running() const override { return true; }
    void Start() override {}
    void Stop() override {}
};

}  // namespace

int main(int argc, char** argv) {
    const std::chrono::seconds length(argc > 1 ? std::atoi(argv[1]) : 2);
    Rivulo::Platform::SystemClock& clock = Rivulo::Platform::SystemClock::Instance();
    Zelvano::Client::MainLoop loop(clock);

    // Memory per peer: 100 000 peers (the bound) added through Handle.
    {
        Tracker tracker(loop, clock);
        BenchListener listener;
        tracker.RegisterListener(listener);
        tracker.Add(std::make_shared<InfoHashTrackable>("memory", Hash()));
        constexpr int Many = 100'000;
        // The strings are built before the first memory reading, so they weigh equally in both
        // readings and cancel out.
        std::vector<std::string> queries;
        std::vector<std::string> hosts;
        queries.reserve(Many);
        hosts.reserve(Many);
        for (int i = 0; i < Many; ++i) {
            queries.push_back(Query(i));
            hosts.push_back(Host(i));
        }
        // The first announce is made before the baseline, keeping one-time allocations out of the
        // growth. That is why the division below uses Many - 1: growth of 48828 KiB over 99999
        // peers gives 500 bytes each.
        listener.Handle(queries[0], hosts[0], false);
        const long before = ResidentKiB();
        for (int i = 1; i < Many; ++i) {
            listener.Handle(queries[i], hosts[i], false);
        }
        const long after = ResidentKiB();
        const auto manager = tracker.GetManager(InfoHashTrackable("memory", Hash()));
        std::printf("memory per peer: %.0f bytes (%zu peers, resident growth %ld KiB; aim <= 512)\n",
                    static_cast<double>(after - before) * 1024.0 / (Many - 1), manager->Count(), after - before);
    }

    // The tracker: one torrent of 10 000 peers.
    double tracker;
    {
        Tracker server(loop, clock);
        // Port 0 lets the system choose a free port, so Port() is asked for only after Start.
        Listeners::HttpTrackerListener listener("127.0.0.1", 0);
        server.RegisterListener(listener);
        server.Add(std::make_shared<InfoHashTrackable>("bench", Hash()));
        for (int i = 0; i < Peers; ++i) {
            // The peers are stored directly, not over HTTP, so the torrent is already full when
            // the first client connects.
            listener.Handle(Query(i), Host(i), false);
        }
        listener.Start();
        Run(listener.Port(), 1s);  // warm-up
        tracker = Run(listener.Port(), length);
        listener.Stop();
    }

    // The yardstick: the same HTTP server, a fixed 300-byte bencoded body.
    double yardstick;
    {
        std::string body = "d8:completei1e10:incompletei1e8:intervali2700e12:min intervali600e5:peers";
        // Room left for the padding string, less 1 for the closing e of the dictionary: the text
        // above has 73 bytes, so 226 remain.
        const size_t pad = 300 - body.size() - 1;
        // A string of the length that makes the whole body 300 bytes.
        for (size_t digits = 1; digits < 4; ++digits) {
            const size_t n = pad - digits - 1;
            if (std::to_string(n).size() == digits) {
                body += std::to_string(n) + ":" + std::string(n, 'x') + "e";
                break;
            }
        }
        // The handler refers to body, which is declared before the server and so outlives it.
        Net::HttpServer server(Net::IoThreadPool::Shared(),
                               [&body](const Net::HttpServerRequest&) { return Net::HttpServerResponse{200, "text/plain", body}; });
        server.Start("127.0.0.1", 0);
        Run(server.Port(), 1s);
        yardstick = Run(server.Port(), length);
        std::printf("yardstick body: %zu bytes\n", body.size());
    }

    std::printf("announces per second: %.0f (10 000 peers, numwant 50, compact, %d clients)\n", tracker, Clients);
    std::printf("yardstick per second: %.0f\n", yardstick);
    // The aim is only printed: the exit code is 0 whatever the ratio. 70000 announces against
    // 100000 yardstick requests would give 0.70.
    std::printf("ratio: %.2f (aim >= 0.70)\n", tracker / yardstick);
    return 0;
}
