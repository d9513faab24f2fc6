// What floods cost, each against a yardstick of the same run, all on loopback:
//  - a tracker reply of 1 MiB of compact peers (174 666 of them) to a leecher: the growth of the
//    process's peak memory and how soon a Stop asked for as the reply arrives is served, against
//    a reply of 50 peers;
//  - 200 000 local-discovery announcements (2 000 sources, each a hundred times): the engine
//    loop's time to take them, against the 1 000 that may pass;
//  - 50 000 DHT pings from one address in about 1.4 s: how long another address waits for the
//    answer to its ping meanwhile, against the same ping with no flood.
//
//   rivulo_flood_bench

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/client/ClientEngine.h"
#include "engine/client/LocalPeerManager.h"
#include "engine/client/TorrentManager.h"
#include "engine/core/EventArgs.h"
#include "engine/core/NetworkFlags.h"
#include "engine/dht/DhtEngine.h"
#include "engine/dht/listeners/DhtListener.h"
#include "engine/tracker/TrackerManager.h"
#include "platform/net/HttpServer.h"
#include "platform/net/NetworkState.h"
#include "tests/swarm/support/SwarmNode.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace Net = Rivulo::Platform::Net;

// A folder of its own below /tmp, removed at the end.
struct Scratch {
    explicit Scratch(const char* name) {
        std::string pattern = std::string("/tmp/") + name + ".XXXXXX";
        path = ::mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern) : std::filesystem::path();
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path operator/(const char* child) const { return path / child; }
    std::filesystem::path path;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
        }
    }
    return 0;
}

// Compact peers on 127.0.0.0/8 where nobody listens: a dial is refused at once, nothing leaves.
std::string CompactPeers(size_t count) {
    std::string out;
    out.reserve(count * 6);
    for (size_t i = 0; i < count; ++i) {
        const size_t n = i + 1;
        out += static_cast<char>(127);
        out += static_cast<char>(1 + (n >> 16) % 250);
        out += static_cast<char>((n >> 8) & 0xff);
        out += static_cast<char>(n & 0xff);
        out += static_cast<char>(0x1f);
        out += static_cast<char>(0x41);
    }
    return out;
}

struct ReplyFigures {
    long peakGrowthKiB = 0;
    double takenMs = -1;  // from the reply served to its peers taken
    double stopMs = 0;    // a Stop asked for at that moment, until Stopped
    int added = 0;
};

// A leecher announces to a tracker that answers with `peers` compact peers. With stopAtOnce the
// Stop is asked for the moment the reply has been handed over; else once its peers are taken.
ReplyFigures TrackerReply(size_t peers, int seed, bool stopAtOnce) {
    const std::string body = "d8:intervali1800e5:peers" + std::to_string(peers * 6) + ":" + CompactPeers(peers) + "e";
    std::mutex mutex;
    std::condition_variable changed;
    bool served = false;
    Clock::time_point servedAt{};
    Net::HttpServer server(Net::IoThreadPool::Shared(), [&](const Net::HttpServerRequest&) {
        {
            std::lock_guard lock(mutex);
            served = true;
            servedAt = Clock::now();
        }
        changed.notify_all();
        return Net::HttpServerResponse{200, "text/plain", body};
    });
    server.Start("127.0.0.1", 0);
    Scratch dir("flood-bench");
    Rivulo::Swarm::TorrentSpec layout;
    layout.name = "flood" + std::to_string(seed);
    layout.files = Rivulo::Swarm::MixedFiles(int64_t{1} << 20);
    layout.pieceLength = 64 * 1024;
    layout.seed = static_cast<uint64_t>(seed);
    layout.announce = "http://127.0.0.1:" + std::to_string(server.Port()) + "/announce";
    const auto t = Rivulo::Swarm::Generate(layout, dir / "seed");
    Rivulo::Swarm::SwarmNode leecher(t, dir / "leech", Rivulo::Swarm::At("127.0.0.1"));
    std::atomic<int> added{-1};
    std::atomic<int64_t> takenAt{0};
    leecher.Manager().PeersFound.Add(
        [&](Zelvano::Client::TorrentManager&, const std::shared_ptr<const Zelvano::Client::PeersAddedEventArgs>& e) {
            // The reply with peers (a first empty one may come from the engine's own start).
            if (std::dynamic_pointer_cast<const Zelvano::Client::Tracker::TrackerPeersAdded>(e) &&
                e->NewPeers() + e->ExistingPeers() > 0) {
                takenAt = Clock::now().time_since_epoch().count();
                added = e->NewPeers();
                changed.notify_all();
            }
        });
    const long before = StatusKiB("VmHWM:");
    leecher.Start();
    ReplyFigures figures;
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 30s, [&] { return served; });
        if (!stopAtOnce) {
            changed.wait_for(lock, 120s, [&] { return added.load() >= 0; });
            figures.takenMs = Ms(Clock::time_point(Clock::duration(takenAt.load())) - servedAt);
        }
    }
    const auto asked = Clock::now();
    leecher.Manager().Stop();
    leecher.WaitFor([&] { return leecher.Manager().State() == Zelvano::Common::TorrentState::Stopped; },
                    Rivulo::Swarm::Seconds(120));
    figures.stopMs = Ms(Clock::now() - asked);
    figures.added = added.load();
    figures.peakGrowthKiB = StatusKiB("VmHWM:") - before;
    server.Stop();
    return figures;
}

// The engine loop's time to take `total` announcements of one torrent from `sources` addresses.
double Announcements(Rivulo::Swarm::SwarmNode& node, int total, int sources) {
    auto& listener = node.Engine().LocalPeerListener();
    std::string hash = node.Manager().InfoHash().ToHex();
    const auto start = Clock::now();
    for (int i = 0; i < total; ++i) {
        const int source = i % sources;
        const std::string text = "BT-SEARCH * HTTP/1.1\r\nHost: 239.192.152.143:6771\r\nPort: " +
                                 std::to_string(10000 + i / sources) + "\r\nInfohash: " + hash + "\r\n\r\n\r\n";
        listener.OnReceive(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                           "127.9." + std::to_string(source / 250) + "." + std::to_string(source % 250 + 1));
    }
    Zelvano::Client::ClientEngine::MainLoop().QueueWait([] {});
    return Ms(Clock::now() - start);
}

int Udp(const char* host) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, host, &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    return fd;
}

std::string Ping(const std::string& t, char idByte) {
    return "d1:ad2:id20:" + std::string(20, idByte) + "e1:q4:ping1:t" + std::to_string(t.size()) + ":" + t + "1:y1:qe";
}

// Milliseconds from a ping of 127.0.0.3 to its answer (-1: none within 10 s).
double PingDelay(int fd, const sockaddr_in& to, int n) {
    const std::string t = "p" + std::to_string(n);
    const std::string ping = Ping(t, 'c');
    const auto sent = Clock::now();
    ::sendto(fd, ping.data(), ping.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    char buffer[1500];
    while (Clock::now() - sent < 10s) {
        timeval timeout{0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0 && std::string(buffer, static_cast<size_t>(got)).find(std::to_string(t.size()) + ":" + t) != std::string::npos) {
            return Ms(Clock::now() - sent);
        }
    }
    return -1;
}

}  // namespace

int main() {
    Zelvano::Common::Toolbox::SetNetworkStateProvider(
        std::make_shared<Net::ManualNetworkState>(Net::NetworkStatus{true, false, false}));

    // 1. Tracker replies.
    // The most a reply within the HTTP client's 1 MiB body cap holds.
    const size_t huge = 174666;
    const auto small = TrackerReply(50, 61, false);
    const auto big = TrackerReply(huge, 62, false);
    const auto smallStop = TrackerReply(50, 64, true);
    const auto bigStop = TrackerReply(huge, 65, true);
    std::printf("tracker reply of 50 peers: peak memory +%ld KiB, peers taken %.1f ms after the reply (%d new), "
                "a Stop asked as it arrived served in %.1f ms\n",
                small.peakGrowthKiB, small.takenMs, small.added, smallStop.stopMs);
    std::printf("tracker reply of 1 MiB (%zu peers): peak memory +%ld KiB, peers taken %.1f ms after the reply (%d new), "
                "a Stop asked as it arrived served in %.1f ms\n",
                huge, big.peakGrowthKiB, big.takenMs, big.added, bigStop.stopMs);

    // 2. Local discovery.
    {
        Scratch dir("flood-bench-lpd");
        Rivulo::Swarm::TorrentSpec layout;
        layout.name = "lpd";
        layout.files = Rivulo::Swarm::MixedFiles(int64_t{1} << 20);
        layout.pieceLength = 64 * 1024;
        layout.seed = 63;
        const auto t = Rivulo::Swarm::Generate(layout, dir / "seed");
        Rivulo::Swarm::SwarmNode node(t, dir / "seed", Rivulo::Swarm::At("127.0.0.1"));
        const double yardstick = Announcements(node, 1000, 1000);
        std::this_thread::sleep_for(6s);  // the sources of the yardstick are forgotten
        const double flood = Announcements(node, 200000, 2000);
        std::printf("local discovery: 1 000 announcements %.1f ms, 200 000 announcements %.1f ms (ratio %.1f), %d available\n",
                    yardstick, flood, flood / yardstick, node.Manager().Peers().Available());
    }

    // 3. DHT ping flood.
    {
        constexpr uint16_t port = 47281;  // loopback only
        auto listener = std::make_shared<Zelvano::Dht::Listeners::DhtListener>(Zelvano::Client::EndPoint("127.0.0.1", port));
        auto dht = std::make_shared<Zelvano::Dht::DhtEngine>(listener, Zelvano::Dht::DhtEngine::Options{});
        dht->Start();
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        const int prober = Udp("127.0.0.3");
        double quiet = 0;
        for (int i = 0; i < 5; ++i) {
            quiet = std::max(quiet, PingDelay(prober, to, i));
        }
        std::atomic<bool> flooding{true};
        std::thread flooder([&] {
            std::vector<int> sockets;
            for (int i = 0; i < 64; ++i) {
                sockets.push_back(Udp("127.0.0.2"));
            }
            const std::string ping = Ping("fl", 'f');
            const auto start = Clock::now();
            for (int i = 0; i < 50000; ++i) {
                ::sendto(sockets[static_cast<size_t>(i) % sockets.size()], ping.data(), ping.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to);
                // About 1.4 s for the whole flood.
                std::this_thread::sleep_until(start + std::chrono::microseconds(28) * i);
            }
            flooding = false;
            for (const int fd : sockets) {
                ::close(fd);
            }
        });
        double worst = 0;
        int n = 100;
        while (flooding.load()) {
            worst = std::max(worst, PingDelay(prober, to, n++));
        }
        flooder.join();
        std::printf("DHT: another address's ping answered in at most %.1f ms during 50 000 pings from one address (%.1f ms without)\n",
                    worst, quiet);
        ::close(prober);
        dht->Dispose();
    }
    Zelvano::Common::Toolbox::SetNetworkStateProvider(nullptr);
    return 0;
}
