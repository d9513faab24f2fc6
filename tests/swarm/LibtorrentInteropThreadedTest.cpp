// Our DHT node and tracker server against an independent implementation: Debian's
// python3-libtorrent, run as a black box (tests/swarm/support/libtorrent_partner.py). Two of its
// sessions and our node form a DHT in a network namespace that the test makes, with nothing but
// its loopback: our node bootstraps from theirs and answers their queries (a method it does not
// know gets 204), a peer they announce is found by our get_peers and ours by theirs, and their
// client announces to our tracker and reads our scrape. Skipped when the package is missing.

#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/EndPoint.h"
#include "engine/core/NetworkFlags.h"
#include "engine/core/peers/Peer.h"
#include "engine/dht/DhtEngine.h"
#include "engine/dht/RoutingTable.h"
#include "engine/dht/listeners/DhtListener.h"
#include "engine/tracker/server/Tracker.h"
#include "engine/tracker/server/listeners/HttpTrackerListener.h"
#include "platform/core/Clock.h"
#include "platform/net/NetworkState.h"
#include "tests/support/SourcePath.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set only in the environment of the spawned child. Without it the child test skips itself, so
// running the disabled tests by hand does not move the main test process to another namespace.
constexpr const char* kChildVariable = "RIVULO_LIBTORRENT_NAMESPACE_CHILD";
constexpr const char* kPython = "/usr/bin/python3";  // Debian's, where python3-libtorrent lives
// Exit code for "unshare was refused". A gtest run itself ends with 0 or 1, so the parent can tell
// this apart from a pass or a failure.
constexpr int kNoNamespace = 77;
// Fixed ports are possible because a new network namespace has its own port space, where nothing
// else is bound.
constexpr int32_t kOurDhtPort = 7001;
constexpr int32_t kOurTrackerPort = 7002;
constexpr int32_t kOurPeerPort = 7003;

// Makes a recognisable hash: HashOf(0xa1) is 11 a1 a1 and so on. All hashes made here share the
// first byte and differ in the rest.
Zelvano::InfoHash HashOf(uint8_t fill) {
    Zelvano::InfoHash::Bytes bytes{};
    bytes.fill(fill);
    bytes[0] = 0x11;
    return Zelvano::InfoHash(bytes);
}

std::string Hex(const Zelvano::InfoHash& hash) {
    std::string hex = hash.ToHex();
    for (auto& c : hex) {
        // tolower is undefined for negative values, hence the step through unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex;
}

// True only when the import succeeds. A missing interpreter also gives a non-zero status, so both
// cases lead to a skip.
bool LibtorrentInstalled() {
    const std::string command = std::string(kPython) + " -c 'import libtorrent' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The partner process: its output read line by line, its input written to.
class Partner {
public:
    // Starts Python with its stdin and stdout on two pipes. If a pipe or the spawn fails, pid_
    // stays or becomes -1 and Running() reports it. Stderr is not redirected, so Python's own
    // errors appear in the test output.
    Partner(const std::vector<std::string>& arguments) {
        int out[2];
        int in[2];
        if (::pipe(out) != 0 || ::pipe(in) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // The partner must not keep a copy of the write end of its own stdin, or it would never
        // see end of input after CloseInput.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        std::vector<std::string> args{kPython};
        args.insert(args.end(), arguments.begin(), arguments.end());
        // These pointers lead into the strings of args, so args must be complete before they are
        // taken and must live until the spawn returns.
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ) != 0) {
            // The pid is unspecified after a failed spawn. The destructor signals only a positive
            // pid, as kill with -1 would reach every process it may signal.
            pid_ = -1;
        }
        // After the two closes below, the partner side holds the last write end of its output, so
        // its exit shows up as end of file in Line.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        out_ = out[0];
        in_ = in[1];
    }
    // SIGKILL cannot be ignored, so the wait after it ends even if the partner hangs, and it
    // leaves no zombie.
    ~Partner() {
        CloseInput();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }

    // Tells that the spawn succeeded, not that the process is still alive: pid_ is not reset when
    // the partner exits.
    bool Running() const { return pid_ > 0; }
    void Write(const std::string& line) { (void)!::write(in_, line.data(), line.size()); }
    void CloseInput() {
        if (in_ >= 0) {
            ::close(in_);
            // Makes a second call harmless: the test closes the input itself and the destructor
            // does so again.
            in_ = -1;
        }
    }
    // The next line, or nothing when none came within `limit` (or the output ended).
    std::optional<std::string> Line(std::chrono::milliseconds limit) {
        // Fixed once, so a line that arrives in several pieces shares one limit instead of
        // restarting it with each read.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Buffered text is served before any polling, so a complete line is returned even when
            // the limit is zero or already past. One read may bring several lines: "a\nb\n" gives
            // "a" now and leaves "b\n" for the next call.
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd fd{out_, POLLIN, 0};
            // The remaining time is tested first because poll takes a negative timeout as "wait
            // for ever".
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char chunk[4096];
            const auto n = ::read(out_, chunk, sizeof chunk);
            // Zero means the output ended. Text without a closing newline stays in buffer_ and is
            // not returned as a line.
            if (n <= 0) {
                return std::nullopt;
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string buffer_;
};

// The peers our node's lookups found, as "host:port".
class Found {
public:
    void Add(const Zelvano::PeersFoundEventArgs& e) {
        std::lock_guard lock(mutex_);
        for (const auto& peer : e.Peers()) {
            peers_.insert(peer->ConnectionUri().Host() + ":" + std::to_string(peer->ConnectionUri().Port()));
        }
    }
    bool Has(const std::string& peer) {
        std::lock_guard lock(mutex_);
        return peers_.count(peer) != 0;
    }

private:
    // Guards peers_, which the PeersFound handler fills while the test loop asks Has.
    std::mutex mutex_;
    std::set<std::string> peers_;
};

// Our side, run only in the child and only once it stands in a namespace of its own.
TEST(LibtorrentInteropChild, DISABLED_InANamespaceOfItsOwn) {
    if (std::getenv(kChildVariable) == nullptr) {
        GTEST_SKIP() << "only run by LibtorrentInteropThreadedTest in a network namespace";
    }
    // unshare moves only the calling thread, and threads and processes started later inherit its
    // namespace. It therefore has to come before the tracker, the DHT node and the partner.
    if (::unshare(CLONE_NEWNET) != 0) {
        // Leaves at once with the special code. A GTEST_SKIP here would end the child with 0,
        // which the parent would count as a pass.
        std::_Exit(kNoNamespace);
    }
    // The loopback of a new namespace starts down, and no 127.x address is reachable until it is
    // up.
    ASSERT_EQ(std::system("ip link set lo up"), 0);
    Zelvano::Common::Toolbox::SetNetworkStateProvider(std::make_shared<Rivulo::Platform::Net::ManualNetworkState>(
        Rivulo::Platform::Net::NetworkStatus{true, false, false}));

    // Our tracker server.
    Zelvano::Client::MainLoop trackerLoop(Rivulo::Platform::SystemClock::Instance());
    Zelvano::Tracker::Tracker tracker(trackerLoop, Rivulo::Platform::SystemClock::Instance());
    // The test registers no torrent itself, so the manager looked up at the end has to come from
    // the partner's announce.
    tracker.AllowUnregisteredTorrents = true;
    Zelvano::Tracker::Listeners::HttpTrackerListener trackerListener("127.0.0.1", kOurTrackerPort);
    tracker.RegisterListener(trackerListener);
    trackerListener.Start();

    const auto theirs = HashOf(0xa1);
    const auto ours = HashOf(0xb2);
    const auto tracked = HashOf(0xc3);
    // The arguments are positional: DHT address, announce URL, then the hash they announce, the
    // one we announce and the one for the tracker. The tracker is already listening at this point.
    Partner partner({(Rivulo::Testing::SourcePath(__FILE__).parent_path() / "support" / "libtorrent_partner.py").string(),
                     "127.0.0.1:" + std::to_string(kOurDhtPort),
                     "http://127.0.0.1:" + std::to_string(kOurTrackerPort) + "/announce", Hex(theirs), Hex(ours),
                     Hex(tracked)});
    ASSERT_TRUE(partner.Running());
    ASSERT_EQ(partner.Line(30s), std::optional<std::string>("ready"));

    // Our node bootstraps from their two nodes.
    auto listener = std::make_shared<Zelvano::Dht::Listeners::DhtListener>(Zelvano::Client::EndPoint("127.0.0.1", kOurDhtPort));
    auto dht = std::make_shared<Zelvano::Dht::DhtEngine>(
        listener, Zelvano::Dht::DhtEngine::Options{{"127.0.0.2:6881", "127.0.0.3:6881"}, nullptr, nullptr});
    std::mutex mutex;
    std::condition_variable changed;
    Found found;
    dht->PeersFound().Add([&](Zelvano::IDhtEngine&, const Zelvano::PeersFoundEventArgs& e) {
        found.Add(e);
        changed.notify_all();
    });
    dht->StateChanged().Add([&](Zelvano::IDhtEngine&, const Zelvano::DhtStateChangedEventArgs&) { changed.notify_all(); });
    dht->Start();
    // Sent only after our node has started, so the partner is not told to begin before there is a
    // node to talk to.
    partner.Write("go\n");
    {
        std::unique_lock lock(mutex);
        // The predicate is tested before the first wait, so a node that is ready already passes. A
        // timeout does not end the test, and the later results still get collected.
        EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return dht->State() == Zelvano::DhtState::Ready; }))
            << "our node did not bootstrap from theirs";
    }

    // Their results come as lines; ours are looked for each second in between.
    std::map<std::string, std::string> results;
    bool theirsFound = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Ends early only when our lookup has succeeded and the partner has said "done". Both DHT
    // calls are repeated every round, since an early one may run before the other side has
    // announced.
    while (std::chrono::steady_clock::now() < deadline && (!theirsFound || results.count("done") == 0)) {
        dht->Announce(ours, kOurPeerPort);
        dht->GetPeers(theirs);
        const auto until = std::chrono::steady_clock::now() + 1s;
        while (std::chrono::steady_clock::now() < until) {
            const auto line = partner.Line(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
            if (!line) {
                break;
            }
            const auto space = line->find(' ');
            results[line->substr(0, space)] = space == std::string::npos ? "" : line->substr(space + 1);
        }
        theirsFound = found.Has("127.0.0.2:6881");
    }
    EXPECT_TRUE(theirsFound) << "our get_peers did not find the peer their node announced";
    // Indexing the map yields an empty string for a line that never came, so a missing result
    // fails the comparison and does not throw.
    EXPECT_EQ(results["unknown-method"], "204");
    EXPECT_EQ(results["found-ours"], "127.0.0.1:" + std::to_string(kOurPeerPort))
        << "their get_peers did not find the peer our node announced";
    EXPECT_TRUE(results.count("tracker-reply")) << "no announce to our tracker: " << results["tracker-error"];
    const auto manager = tracker.GetManager(Zelvano::Tracker::InfoHashTrackable("x", tracked));
    // Fatal, because the checks below dereference the manager.
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->Count(), 1u);
    // Their client found its torrent in our scrape: the counts it read are ours.
    EXPECT_EQ(results["scrape"], std::to_string(manager->Complete()) + " " + std::to_string(manager->Incomplete()))
        << results["scrape-failed"] << " scrapes received: " << tracker.Requests().TotalScrapes() << " (" << [&] {
               // Runs only when the comparison fails, and prints every line received as
               // "key=value; ".
               std::string all;
               for (const auto& [key, value] : results) {
                   all += key + "=" + value + "; ";
               }
               return all;
           }() << ")";
    EXPECT_GE(dht->NodesCount(), 1);

    partner.CloseInput();
    dht->Dispose();
    trackerListener.Stop();
    // The loop was handed to the tracker at construction, so it is disposed after the tracker.
    tracker.Dispose();
    trackerLoop.Dispose();
    Zelvano::Common::Toolbox::SetNetworkStateProvider(nullptr);
}

// Runs this same binary again as a child with just the namespace test, so that the test process
// keeps its own network. The child's exit code is the result: 0 passes, kNoNamespace skips,
// anything else fails.
TEST(LibtorrentInteropThreadedTest, OurDhtAndTrackerServerSpeakWithLibtorrentInANamespace) {
    if (!LibtorrentInstalled()) {
        GTEST_SKIP() << "python3-libtorrent is not installed (scripts/packages.txt): the interop test is not run";
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    // Added to a copy, so the marker does not reach this process. It must go in before the
    // pointers are taken, as a growing vector may move its strings.
    env.push_back(std::string(kChildVariable) + "=1");
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=LibtorrentInteropChild.DISABLED_InANamespaceOfItsOwn";
    // The DISABLED_ prefix keeps the child test out of normal runs, so the filter alone would
    // select it without running it.
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code is meaningful only after a normal exit. A status of 19712, which is 77 * 256,
    // is a normal exit with code 77.
    ASSERT_TRUE(WIFEXITED(status)) << "the namespace child died, status " << status;
    if (WEXITSTATUS(status) == kNoNamespace) {
        GTEST_SKIP() << "no rights to make a network namespace (needs root): the interop test is not run";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the namespace child failed (its output is above)";
}

}  // namespace
