// The engine's headline figure: one seeder process and one leecher process on loopback move a 1 GiB
// single-file torrent (256 KiB pieces, plain-text connections), first on tmpfs, then again with
// RC4 over the whole stream both ways, then on the disk; then 1 000 files of 1 MiB on tmpfs. Printed
// per run: steady MB/s (10 % to 90 % of the pieces stored), wall time, CPU seconds per GiB and
// context switches (voluntary + involuntary, all threads) per 16 KiB block of each process.
// Yardsticks of the same run: the single-core SHA-1 rate of `openssl speed`, a plain loopback TCP
// stream between two sockets of this program (16 KiB writes, for as long as the tmpfs transfer
// took), the disk's synced write rate, and an independent client (python3-libtorrent, two
// processes driven by yardstick_client.py) moving the same tmpfs file, skipped when missing. The last line
// is one summary a script can read. Everything written is removed again.
//
//   rivulo_swarm_bench [--size-mib N] [--skip-disk] [--skip-files] [--skip-rc4]
// The same program runs the two roles (--role seeder|leecher); the driver starts them.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/OpensslSpeed.h"
#include "engine/client/ClientEngine.h"
#include "engine/client/FastResume.h"
#include "engine/client/TorrentManager.h"
#include "engine/metainfo/BitField.h"
#include "engine/metainfo/Torrent.h"
#include "tests/swarm/support/SwarmNode.h"
#include "tests/swarm/support/TorrentFixture.h"

// Moves generated torrents between two child processes and sets their speed against yardsticks
// measured in the same run. The driver starts this program again in each role and talks to it over
// pipes: the seeder prints its port, the leecher prints "start" and then one "done" line of
// key=value figures, and closing a child's input tells it to stop. The driver reads the seeder's
// counters from /proc between those two lines, and the leecher reports its own. RunSwarm makes and
// removes the files around TimePair, which runs one pair, and RunDriver turns the results into
// ratios.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace Rivulo::Swarm;
using Clock = std::chrono::steady_clock;

// Rates are in decimal megabytes, while CPU cost is counted per binary gibibyte.
constexpr double kMB = 1e6;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// User plus system time of all threads of this process, at microsecond resolution.
double CpuSecondsSelf() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User plus system time of another process, from /proc.
double CpuSecondsOf(pid_t pid) {
    // A process that is already gone leaves the text empty and the result 0, so the driver must
    // read this before it reaps the child.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program name in parentheses, which may itself hold spaces or
    // parentheses. Counting fields is therefore safe only after the last one; close + 2 also skips
    // the space, so reading begins at field 3.
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    // Fields 3..13 come before utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i) {
        fields >> skip;
    }
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    // Both are in clock ticks: at 100 ticks a second, 180 of user and 70 of system time make 2.5
    // s.
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Voluntary plus involuntary context switches of every live thread of a process, from
// /proc/PID/task/*/status.
int64_t ContextSwitchesOf(const std::string& pid) {
    // A thread's counts vanish with it, so the difference of two calls covers the threads that are
    // alive at both, plus those started in between that still run.
    int64_t total = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + pid + "/task", error)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line)) {
            // Both names are matched from the start of the line: "nonvoluntary" does not begin
            // with "voluntary", so it needs its own test.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total += std::atoll(line.c_str() + line.find(':') + 1);
            }
        }
    }
    return total;
}

// A plain loopback TCP stream between two sockets of this process, 16 KiB writes, read in 64 KiB
// reads, for `duration`: bytes per second (0 when the sockets cannot be made).
double LoopbackTcpRate(std::chrono::duration<double> duration) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The port stays 0, so the system picks a free one, and getsockname then writes it into
    // address for the connect below.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0) {
            ::close(listener);
        }
        return 0;
    }
    const int sender = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sender < 0 || ::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(listener);
        if (sender >= 0) {
            ::close(sender);
        }
        return 0;
    }
    // Connecting before accepting works in one thread because the kernel completes the connection
    // in the listener's queue.
    const int receiver = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (receiver < 0) {
        ::close(sender);
        return 0;
    }
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::vector<uint8_t> block(16 * 1024, 0x5a);
        while (!stop.load(std::memory_order_relaxed)) {
            // MSG_NOSIGNAL turns a closed connection into a failed send; without it the signal
            // would end the whole bench.
            if (::send(sender, block.data(), block.size(), MSG_NOSIGNAL) <= 0) {
                break;
            }
        }
        ::shutdown(sender, SHUT_WR);
    });
    std::vector<uint8_t> buffer(64 * 1024);
    int64_t received = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(duration);
    for (;;) {
        const ssize_t n = ::recv(receiver, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            break;
        }
        received += n;
        // Checked after each read, so the time can run a little past duration; the rate divides by
        // the time really taken.
        if (Clock::now() >= end) {
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The writer sees the flag only between two sends and may be waiting in one now that nobody
    // reads. The receiver is therefore shut down as well before the join.
    stop.store(true);
    ::shutdown(receiver, SHUT_RDWR);
    writer.join();
    ::close(sender);
    ::close(receiver);
    return seconds > 0 ? static_cast<double>(received) / seconds : 0;
}

// A word after a key is its value unless it starts with "--", and a key without one gets "1".
// "--size-mib 64 --skip-disk" gives size-mib = 64 and skip-disk = 1. Words that belong to no key
// are passed over, and a repeated key keeps its last value.
std::map<std::string, std::string> ParseArgs(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string key = argv[i];
        if (key.rfind("--", 0) != 0) {
            continue;
        }
        key = key.substr(2);
        if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
            args[key] = argv[++i];
        } else {
            args[key] = "1";
        }
    }
    return args;
}

// Fills in only the metainfo bytes and the parsed torrent. The driver uses the object that
// Generate returned, which also has the total length.
GeneratedTorrent LoadTorrent(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    GeneratedTorrent t;
    t.metainfo.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    t.torrent = Zelvano::Common::Torrent::Load(std::span<const uint8_t>(t.metainfo));
    return t;
}

// ---- Roles ----------------------------------------------------------------------------------

// "--encryption full": both roles speak RC4 over the whole stream, nothing else.
NodeOptions RoleOptions(const std::map<std::string, std::string>& args, NodeOptions options) {
    // Any other value, or none, leaves the node's default. The driver passes "plain" or "full" to
    // our own roles and nothing to the Python client.
    if (args.count("encryption") && args.at("encryption") == "full") {
        options.allowedEncryption = Zelvano::EncryptionTypes::RC4Full;
    }
    return options;
}

int RunSeeder(const std::map<std::string, std::string>& args) {
    const auto t = LoadTorrent(args.at("torrent"));
    Zelvano::Common::BitField all(t.torrent->Pieces().Count());
    all.SetAll(true);
    // A resume record with every piece set lets the node start as a seeder of the generated files
    // instead of as a downloader.
    auto record = std::make_shared<Zelvano::Client::FastResume>(t.torrent->InfoHash(), all);
    SwarmNode seeder(t, args.at("data"), RoleOptions(args, At(args.at("host"), record)));
    seeder.Start();
    if (!seeder.WaitComplete(Seconds(60))) {
        std::printf("error seeder-not-seeding\n");
        std::fflush(stdout);
        return 1;
    }
    // Printed only once the node is complete, so the leecher that is started on this line finds a
    // peer that has all the pieces.
    std::printf("port %u\n", seeder.Port());
    std::fflush(stdout);
    // Serves until the driver closes our input.
    char c;
    // The read returns 0 when the write end of the pipe closes, which also happens when the driver
    // dies, so no seeder is left behind.
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

int RunLeecher(const std::map<std::string, std::string>& args) {
    const auto t = LoadTorrent(args.at("torrent"));
    const int32_t pieces = t.torrent->Pieces().Count();
    SwarmNode leecher(t, args.at("data"), RoleOptions(args, At(args.at("host"))));
    std::mutex mutex;
    std::vector<Clock::time_point> stored;
    stored.reserve(static_cast<size_t>(pieces));
    std::vector<int32_t> order;
    leecher.OnPieceStored([&](int32_t piece) {
        // The callback may run while this thread reads the list below, so both take the lock.
        std::lock_guard lock(mutex);
        stored.push_back(Clock::now());
        order.push_back(piece);
    });
    const auto peer = args.at("peer");
    const auto colon = peer.rfind(':');
    // The counters and the clock are read before "start" is printed and the node starts, so that
    // loading the torrent and building the node are not charged to the transfer.
    const double cpu0 = CpuSecondsSelf();
    const int64_t switches0 = ContextSwitchesOf("self");
    const auto start = Clock::now();
    std::printf("start\n");
    std::fflush(stdout);
    leecher.Start();
    leecher.AddPeer(peer.substr(0, colon), static_cast<uint16_t>(std::stoi(peer.substr(colon + 1))));
    // 300 seconds unless --timeout is given; the driver does not pass one.
    const bool done = leecher.WaitComplete(Seconds(std::stoi(args.count("timeout") ? args.at("timeout") : "300")));
    const auto end = Clock::now();
    const double cpu = CpuSecondsSelf() - cpu0;
    // Read while the node still exists: threads that had ended would have taken their counts with
    // them.
    const int64_t switches = ContextSwitchesOf("self") - switches0;
    if (!done) {
        std::printf("error leecher-incomplete stored=%d of %d\n", leecher.StoredPieces(), pieces);
        std::fflush(stdout);
        return 1;
    }
    double steady = 0;
    double firstPiece = 0;
    {
        std::lock_guard lock(mutex);
        std::sort(stored.begin(), stored.end());
        if (!stored.empty()) {
            firstPiece = std::chrono::duration<double>(stored.front() - start).count();
            // The trace goes to stderr, as stdout carries the lines the driver reads.
            if (std::getenv("RIVULO_SWARM_BENCH_TRACE")) {
                for (int q = 0; q <= 10; ++q) {
                    const auto at = std::min(stored.size() - 1, stored.size() * static_cast<size_t>(q) / 10);
                    std::fprintf(stderr, "stored %d%%: %.3f s (piece %d)\n", q * 10,
                                 std::chrono::duration<double>(stored[at] - start).count(), order[at]);
                }
            }
        }
        // Leaves out the slow start and the end. For 4096 pieces lo is 409 and hi is 3686, so the
        // time runs from stored[409] to stored[3685] and covers 3276 pieces of 256 KiB,
        // 858,783,744 bytes. The piece at lo only starts the clock. With two pieces or fewer no
        // interval is left and steady stays 0.
        const size_t lo = stored.size() / 10, hi = stored.size() * 9 / 10;
        if (hi > lo + 1) {
            const double seconds = std::chrono::duration<double>(stored[hi - 1] - stored[lo]).count();
            const double bytes = static_cast<double>(hi - 1 - lo) * t.torrent->PieceLength();
            steady = seconds > 0 ? bytes / seconds / kMB : 0;
        }
    }
    const double wall = std::chrono::duration<double>(end - start).count();
    // The driver looks these names up with Field, so a name changed here must change there as
    // well. error=1 marks a node that was in the error state at some time, even if it finished.
    std::printf("done wall=%.3f first_piece=%.3f steady_mbps=%.1f cpu=%.3f switches=%lld error=%d\n", wall, firstPiece,
                steady, cpu, static_cast<long long>(switches),
                leecher.SawState(Zelvano::Common::TorrentState::Error) ? 1 : 0);
    std::fflush(stdout);
    return 0;
}

// ---- Driver ---------------------------------------------------------------------------------

struct Child {
    // -1 means not started or already finished; Finish relies on it to do nothing in both cases.
    pid_t pid = -1;
    FILE* out = nullptr;  // its standard output
    int in = -1;          // its standard input
};

Child Spawn(const std::vector<std::string>& args) {
    int outPipe[2], inPipe[2];
    // Close-on-exec keeps the pipes out of children started later. If the leecher inherited the
    // write end of the seeder's input, closing ours would not end the seeder. The copies made onto
    // descriptors 0 and 1 do not carry the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    // posix_spawn wants writable strings, so the arguments are copied, and copy must stay
    // unchanged while argv points into it. argv[0] has to be a path, since PATH is not searched.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    Child child;
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("spawn failed");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(inPipe[0]);
    child.out = fdopen(outPipe[0], "r");
    child.in = inPipe[1];
    return child;
}

// Waits for a whole line and strips its ending. No value means the child closed its output,
// usually by exiting. A line over 511 characters would come back in pieces.
std::optional<std::string> ReadLine(Child& child) {
    char line[512];
    if (fgets(line, sizeof line, child.out) == nullptr) {
        return std::nullopt;
    }
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

void Finish(Child& child, bool kill) {
    if (child.pid <= 0) {
        return;
    }
    // The input closes before the wait: the seeder runs until it sees that end, so the other order
    // would wait forever. With kill set, a child that is stuck is ended as well.
    if (child.in >= 0) {
        ::close(child.in);
        child.in = -1;
    }
    if (kill) {
        ::kill(child.pid, SIGKILL);
    }
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (child.out) {
        fclose(child.out);
    }
    // Makes a second call harmless.
    child.pid = -1;
}

double Field(const std::string& line, const std::string& key) {
    const auto at = line.find(key + "=");
    return at == std::string::npos ? 0 : std::atof(line.c_str() + at + key.size() + 1);
}

// A synced write of `bytes` in 4 MiB blocks, as dd with conv=fsync would: bytes per second.
double DiskWriteRate(const fs::path& folder, int64_t bytes) {
    const auto path = folder / "write-rate.tmp";
    std::vector<uint8_t> block(4u << 20);
    ByteStream(99).Fill(block);
    // The sync is inside the clock, so the rate is that of data handed to the disk and not of data
    // left in the page cache. A failure gives 0, which the driver takes as no yardstick.
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return 0;
    }
    for (int64_t done = 0; done < bytes; done += static_cast<int64_t>(block.size())) {
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
            ::close(fd);
            fs::remove(path);
            return 0;
        }
    }
    ::fsync(fd);
    ::close(fd);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fs::remove(path);
    return static_cast<double>(bytes) / seconds;
}

struct RunResult {
    // False and all zeros until a pair has finished, so a failed or skipped run shows as 0 in the
    // summary.
    bool ok = false;
    double steadyMBps = 0;
    double wall = 0;
    double leecherCpuPerGiB = 0;
    double seederCpuPerGiB = 0;
    double averageMBps = 0;
    double firstPiece = 0;
    double seederSwitchesPerBlock = 0;
    double leecherSwitchesPerBlock = 0;
};

// How one engine's roles are started: this program, or the yardstick client under python3.
struct Engine {
    // Also names the engine's download folder, so it must be usable in a path.
    std::string name;
    std::vector<std::string> prefix;  // the program and its first arguments
    std::vector<std::string> extra;   // appended to both roles' arguments
};

// Times one seeder-to-leecher transfer of the generated torrent in base / "seed" into `leechDir`,
// which is removed again. `missing` is set when the engine's first line says it cannot run.
RunResult TimePair(const std::string& label, const Engine& engine, const GeneratedTorrent& t,
                   const fs::path& torrentPath, const fs::path& seedDir, const fs::path& leechDir,
                   bool* missing = nullptr) {
    RunResult result;
    const auto with = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = engine.prefix;
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), engine.extra.begin(), engine.extra.end());
        return argv;
    };
    Child seeder = Spawn(with({"--role", "seeder", "--torrent", torrentPath.string(), "--data", seedDir.string(),
                               "--host", "127.0.0.1"}));
    Child leecher;
    // Ends both children whatever their state; a leecher that was not started yet still has pid -1
    // and is passed over. The result returned is still the default one, not ok.
    const auto fail = [&](const std::string& why) {
        std::printf("%s: FAILED: %s\n", label.c_str(), why.c_str());
        Finish(leecher, true);
        Finish(seeder, true);
        fs::remove_all(leechDir);
        return result;
    };
    // The seeder's first line decides how to go on: a port starts the leecher, the no-libtorrent
    // line skips the engine quietly if the caller passed missing, and anything else is a failure.
    auto line = ReadLine(seeder);
    if (line && *line == "error no-libtorrent" && missing) {
        *missing = true;
        Finish(seeder, true);
        return result;
    }
    if (!line || line->rfind("port ", 0) != 0) {
        return fail("seeder: " + line.value_or("no answer"));
    }
    const std::string port = line->substr(5);
    // Started only now because it needs the port. It uses a second loopback address, so the two
    // peers differ by address as well as by port.
    leecher = Spawn(with({"--role", "leecher", "--torrent", torrentPath.string(), "--data", leechDir.string(),
                          "--host", "127.0.0.2", "--peer", "127.0.0.1:" + port}));
    line = ReadLine(leecher);
    if (!line || *line != "start") {
        return fail("leecher: " + line.value_or("no answer"));
    }
    // Taken between the leecher's "start" and "done", so the seeder's own start-up is left out.
    // Both second readings must come before Finish, after which the process has no /proc entry.
    const double seederCpu0 = CpuSecondsOf(seeder.pid);
    const int64_t seederSwitches0 = ContextSwitchesOf(std::to_string(seeder.pid));
    line = ReadLine(leecher);
    const double seederCpu = CpuSecondsOf(seeder.pid) - seederCpu0;
    const int64_t seederSwitches = ContextSwitchesOf(std::to_string(seeder.pid)) - seederSwitches0;
    if (!line || line->rfind("done ", 0) != 0) {
        return fail("leecher: " + line.value_or("no answer"));
    }
    Finish(leecher, false);
    Finish(seeder, false);

    const double gib = static_cast<double>(t.totalLength) / kGiB;
    result.steadyMBps = Field(*line, "steady_mbps");
    result.wall = Field(*line, "wall");
    result.firstPiece = Field(*line, "first_piece");
    result.leecherCpuPerGiB = Field(*line, "cpu") / gib;
    result.seederCpuPerGiB = seederCpu / gib;
    result.averageMBps = static_cast<double>(t.totalLength) / result.wall / kMB;
    // 1 GiB is 65,536 blocks of 16 KiB, so 6554 switches come to 0.10 per block.
    const double blocks = static_cast<double>(t.totalLength) / (16 * 1024);
    result.seederSwitchesPerBlock = static_cast<double>(seederSwitches) / blocks;
    result.leecherSwitchesPerBlock = Field(*line, "switches") / blocks;
    std::string why;
    // A pair counts as ok only if the leecher saw no error and its files match the generated ones.
    // The comparison runs after both processes have ended, outside every measured time.
    result.ok = Field(*line, "error") == 0 && SameFiles(t, leechDir, &why);
    std::printf("%s: %s steady %.1f MB/s, average %.1f MB/s, wall %.2f s (first piece after %.2f s), "
                "CPU s/GiB seeder %.2f leecher %.2f, context switches per block seeder %.2f leecher %.2f\n",
                label.c_str(), result.ok ? "ok" : ("WRONG DATA " + why).c_str(), result.steadyMBps,
                result.averageMBps, result.wall, result.firstPiece, result.seederCpuPerGiB, result.leecherCpuPerGiB,
                result.seederSwitchesPerBlock, result.leecherSwitchesPerBlock);
    std::fflush(stdout);
    fs::remove_all(leechDir);
    return result;
}

// Generates the torrent in `base`, times our pair on it and, when `others` is given, each of
// those engines' pairs on the same files after ours; everything is removed again.
RunResult RunSwarm(const std::string& self, const std::string& label, const fs::path& base, const TorrentSpec& layout,
                   const std::string& encryption = "plain",
                   std::vector<std::pair<Engine, RunResult*>> others = {}) {
    // Clears anything already at this path, so base must be a folder that belongs to the bench
    // alone.
    fs::remove_all(base);
    fs::create_directories(base);
    const auto genStart = Clock::now();
    const auto t = Generate(layout, base / "seed");
    // The seeder's copy leaves the page cache's dirty list before the clock starts.
    ::sync();
    std::printf("%s: generated %.0f MiB in %.1f s\n", label.c_str(), static_cast<double>(t.totalLength) / (1 << 20),
                std::chrono::duration<double>(Clock::now() - genStart).count());
    const auto torrentPath = base / "bench.torrent";
    {
        std::ofstream out(torrentPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(t.metainfo.data()), static_cast<std::streamsize>(t.metainfo.size()));
    }
    const Engine ours{"rivulo", {self}, {"--encryption", encryption}};
    const auto result = TimePair(label, ours, t, torrentPath, base / "seed", base / "leech");
    // Runs after our pair, one engine at a time, so that no two pairs compete for the machine.
    // Each gets its own download folder and reads the same seed files. An engine that is missing
    // leaves zeros in its result.
    for (auto& [engine, out] : others) {
        bool missing = false;
        *out = TimePair(label + " " + engine.name, engine, t, torrentPath, base / "seed",
                        base / ("leech-" + engine.name), &missing);
        if (missing) {
            std::printf("%s %s: skipped (python3-libtorrent is not installed)\n", label.c_str(),
                        engine.name.c_str());
        }
    }
    fs::remove_all(base);
    return result;
}

int RunDriver(const std::string& self, const std::map<std::string, std::string>& args) {
    // Mebibytes to bytes: the default 1024 becomes 1,073,741,824, and --size-mib 64 becomes
    // 67,108,864.
    const int64_t size = (args.count("size-mib") ? std::atoll(args.at("size-mib").c_str()) : 1024) << 20;
    const double sha1 = RivuloBench::OpensslSha1Best();
    std::printf("openssl sha1 (16 KiB blocks, one core): %.1f MB/s\n", sha1 / kMB);

    TorrentSpec single;
    single.name = "bench.bin";
    single.files = {{"bench.bin", size}};
    single.pieceLength = 256 * 1024;

    const auto tag = std::to_string(getpid());
    const fs::path shm = fs::path("/dev/shm") / ("rivulo-swarm-bench-" + tag);
    // The yardstick client's own pair on the same files, right after ours.
    const Engine client{"python3-libtorrent", {"/usr/bin/python3", RIVULO_YARDSTICK_CLIENT}, {}};
    RunResult theirs;
    const auto tmpfs = RunSwarm(self, "tmpfs 1 file", shm, single, "plain", {{client, &theirs}});
    const double clientRatio = theirs.steadyMBps > 0 ? tmpfs.steadyMBps / theirs.steadyMBps : 0;
    // The yardstick of this run, for as long as the transfer took.
    const double tcp = LoopbackTcpRate(std::chrono::duration<double>(std::clamp(tmpfs.wall, 1.0, 30.0)));
    std::printf("plain loopback TCP (16 KiB writes, %.1f s): %.1f MB/s\n", std::clamp(tmpfs.wall, 1.0, 30.0),
                tcp / kMB);
    // The slower yardstick is the limit. One that could not be measured is 0 and is replaced by
    // 1e18 so that it cannot win; if both are missing, the ratio is 0. With SHA-1 at 2.0e9 and TCP
    // at 5.0e9 bytes a second, 1300 MB/s gives 1.3e9 / 2.0e9 = 0.65.
    const double yardstick = std::min(sha1 > 0 ? sha1 : 1e18, tcp > 0 ? tcp : 1e18);
    const double tmpfsRatio = yardstick < 1e18 ? tmpfs.steadyMBps * kMB / yardstick : 0;
    std::printf("tmpfs ratio to min(SHA-1, loopback TCP): %.2f (aim >= 0.6); to python3-libtorrent: %.2f (aim >= 1.0); "
                "CPU s/GiB seeder %.2f (aim <= 1.5), leecher %.2f (aim <= 3.0); context switches per block seeder "
                "%.2f, leecher %.2f (aim <= 1 each); first piece after %.2f s (aim <= 0.25)\n",
                tmpfsRatio, clientRatio, tmpfs.seederCpuPerGiB, tmpfs.leecherCpuPerGiB, tmpfs.seederSwitchesPerBlock,
                tmpfs.leecherSwitchesPerBlock, tmpfs.firstPiece);

    // The same transfer with RC4 over the whole stream both ways, as a ratio of the plain run.
    RunResult rc4;
    double rc4Ratio = 0, rc4CpuRatio = 0;
    if (!args.count("skip-rc4")) {
        rc4 = RunSwarm(self, "tmpfs 1 file RC4Full", shm, single, "full");
        rc4Ratio = tmpfs.steadyMBps > 0 ? rc4.steadyMBps / tmpfs.steadyMBps : 0;
        const double plainCpu = tmpfs.seederCpuPerGiB + tmpfs.leecherCpuPerGiB;
        // Plain over RC4, so a value below 1 means the encrypted run costs more: 2.0 s/GiB plain
        // against 2.5 gives 0.8.
        rc4CpuRatio = rc4.seederCpuPerGiB + rc4.leecherCpuPerGiB > 0
                          ? plainCpu / (rc4.seederCpuPerGiB + rc4.leecherCpuPerGiB)
                          : 0;
        std::printf("RC4Full ratio to plain: MB/s %.2f (aim >= 0.85), CPU s/GiB (plain over RC4Full, both "
                    "processes) %.2f\n",
                    rc4Ratio, rc4CpuRatio);
    }

    RunResult disk;
    double diskWrite = 0, diskRatio = 0;
    if (!args.count("skip-disk")) {
        const fs::path onDisk = fs::temp_directory_path() / ("rivulo-swarm-bench-" + tag);
        fs::create_directories(onDisk);
        // Measured in the folder the transfer will use, just before it, so both figures come from
        // the same file system.
        diskWrite = DiskWriteRate(onDisk, size);
        std::printf("disk synced write (%s): %.1f MB/s\n", onDisk.c_str(), diskWrite / kMB);
        disk = RunSwarm(self, "disk 1 file", onDisk, single);
        const double limit = std::min(sha1 > 0 ? sha1 : 1e18, diskWrite > 0 ? diskWrite : 1e18);
        diskRatio = disk.steadyMBps * kMB / limit;
        std::printf("disk ratio to min(SHA-1, disk write): %.2f (aim >= 0.8)\n", diskRatio);
    }

    RunResult files;
    if (!args.count("skip-files")) {
        TorrentSpec many;
        many.name = "many";
        // One file per MiB of the size, between 1 and 1000: the default 1024 gives 1000 files and
        // --size-mib 64 gives 64. Each file is exactly four pieces of 256 KiB, so no piece spans
        // two files.
        many.files = ManyFiles(static_cast<int>(std::clamp<int64_t>(size >> 20, 1, 1000)), 1 << 20);
        many.pieceLength = 256 * 1024;
        files = RunSwarm(self, "tmpfs 1000 files", shm, many);
        std::printf("1000 files ratio to the single file: %.2f (aim >= 0.5)\n",
                    tmpfs.steadyMBps > 0 ? files.steadyMBps / tmpfs.steadyMBps : 0);
    }

    // One line of key=value pairs for scripts. Parts that were skipped print 0 and do not count
    // against ok, and neither does the Python client's result.
    std::printf("swarm-bench: tmpfs_mbps=%.1f tmpfs_ratio=%.2f sha1_mbps=%.1f tcp_mbps=%.1f seeder_cpu_s_per_gib=%.2f "
                "leecher_cpu_s_per_gib=%.2f seeder_switches_per_block=%.2f leecher_switches_per_block=%.2f "
                "tmpfs_wall_s=%.2f disk_mbps=%.1f disk_write_mbps=%.1f disk_ratio=%.2f "
                "disk_seeder_cpu_s_per_gib=%.2f disk_leecher_cpu_s_per_gib=%.2f files1000_mbps=%.1f "
                "files1000_ratio=%.2f files1000_wall_s=%.2f rc4full_mbps=%.1f rc4full_ratio=%.2f "
                "rc4full_cpu_ratio=%.2f first_piece_s=%.2f client_mbps=%.1f client_leecher_cpu_s_per_gib=%.2f "
                "client_ratio=%.2f ok=%d\n",
                tmpfs.steadyMBps, tmpfsRatio, sha1 / kMB, tcp / kMB, tmpfs.seederCpuPerGiB, tmpfs.leecherCpuPerGiB,
                tmpfs.seederSwitchesPerBlock, tmpfs.leecherSwitchesPerBlock, tmpfs.wall, disk.steadyMBps,
                diskWrite / kMB, diskRatio, disk.seederCpuPerGiB, disk.leecherCpuPerGiB, files.steadyMBps,
                tmpfs.steadyMBps > 0 ? files.steadyMBps / tmpfs.steadyMBps : 0, files.wall, rc4.steadyMBps,
                rc4Ratio, rc4CpuRatio, tmpfs.firstPiece, theirs.steadyMBps, theirs.leecherCpuPerGiB, clientRatio,
                tmpfs.ok && (args.count("skip-rc4") || rc4.ok) && (args.count("skip-disk") || disk.ok) && (args.count("skip-files") || files.ok) ? 1 : 0);
    // The exit status follows the plain tmpfs run alone; the other runs show in the ok field.
    return tmpfs.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering is set before anything is printed. In a child stdout is a pipe, which would
    // otherwise hold lines back until the buffer filled, while the driver waits for them.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto args = ParseArgs(argc, argv);
    try {
        const auto role = args.count("role") ? args.at("role") : "";
        if (role == "seeder") {
            return RunSeeder(args);
        }
        if (role == "leecher") {
            return RunLeecher(args);
        }
        // The real path of this program, so the roles can be started whatever the working
        // directory or argv[0]. Without a role, or with an unknown one, the program is the driver.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        return RunDriver(self, args);
    } catch (const std::exception& e) {
        // A role that throws, for example because at() finds no --torrent, prints this line where
        // the driver expects its answer, and the driver reports it as the reason for the failure.
        std::printf("error %s\n", e.what());
        return 1;
    }
}
