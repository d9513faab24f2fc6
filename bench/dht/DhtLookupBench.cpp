// DHT lookups in a loopback swarm: swarms of 100 and of 400 nodes in one process (one 127.x.y.z
// address each, bootstrapped from the first node), settled, with 10 nodes announcing 10 hashes
// each. One node then runs 100 lookups for the announced hashes in random order, 8 at a time.
// Printed per swarm: lookups per second, the median and 95th percentile of the time to the first
// PeersFound and to completion, the asking node's queries per lookup and the whole swarm's
// datagrams per lookup (counted by the listeners), and the yardstick of the same run: the asking
// node's pacing bound, 200 datagrams a second divided by its queries per lookup. The last line is
// one summary a script can read.
//
//   rivulo_dht_bench [--sizes 100,400] [--lookups 100] [--parallel 8]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "engine/dht/DhtEngine.h"
#include "engine/dht/MessageLoop.h"
#include "tests/dht/support/LoopbackDht.h"

namespace {

using namespace Rivulo::DhtTesting;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Results of one swarm, filled in by Run and kept by main for the summary line. Setup time is in
// seconds, lookup times are in milliseconds, and the per-lookup values are averages over the
// lookups asked for.
struct Figures {
    size_t nodes = 0;
    double setupSeconds = 0;
    double lookupsPerSecond = 0;
    double firstFoundMedianMs = 0;
    double firstFoundP95Ms = 0;
    double completeMedianMs = 0;
    double completeP95Ms = 0;
    double askerQueriesPerLookup = 0;
    double swarmDatagramsPerLookup = 0;
    double boundLookupsPerSecond = 0;
    double askerSendsPerSecond = 0;
    uint64_t setupTimeouts = 0;
    size_t found = 0;
    size_t lookups = 0;
};

// Nearest-rank percentile for p from 0 to 1, rounding the position half up. With 100 values, p =
// 0.95 gives 94.05 + 0.5, so index 94; p = 0.5 gives 49.5 + 0.5, so index 50, the upper of the two
// middle values. The vector is taken by value, so sorting leaves the caller's order alone. No
// values give 0.
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Asks the nodes one after another, so true is not a snapshot of a single moment: a node already
// passed may get work from one checked later. Settle therefore asks twice.
bool AllIdle(LoopbackSwarm& swarm) {
    for (size_t i = 0; i < swarm.Size(); ++i) {
        if (!swarm[i].Idle()) {
            return false;
        }
    }
    return true;
}

// Sums running totals since each listener began; Run takes the difference of two calls to get the
// traffic of the lookup phase.
uint64_t SwarmSent(LoopbackSwarm& swarm) {
    uint64_t sent = 0;
    for (size_t i = 0; i < swarm.Size(); ++i) {
        sent += swarm[i].Listener().Sent();
    }
    return sent;
}

// Settled: nothing queued or waiting anywhere, twice in a row a little apart.
void Settle(LoopbackSwarm& swarm) {
    // The comma operator sleeps and then checks again, and only after a first check that passed.
    // The wait's result is dropped, so after 120 s the run goes on even if the swarm is still
    // busy.
    WaitUntil([&] { return AllIdle(swarm) && (std::this_thread::sleep_for(50ms), AllIdle(swarm)); }, 120s);
}

// Builds a swarm, lets it settle, announces the hashes, settles again, then times the lookups from
// one node. The counters are compared before and after the lookup phase only, so both settling
// waits must come before it or setup traffic would count as lookup cost. The seed is a copy, so
// each swarm size starts from the same value.
Figures Run(size_t count, size_t lookups, size_t parallel, uint64_t seed) {
    Figures figures;
    figures.nodes = count;
    figures.lookups = lookups;
    const auto setupStart = Clock::now();
    // One loop per 25 nodes: a process runs one DHT loop for its one node.
    LoopbackSwarm swarm(static_cast<int>((count + 24) / 25));
    auto& first = swarm.Add(HostOf(0), {});
    swarm.Start(first);
    const std::vector<std::string> router{first.Address()};
    for (size_t i = 1; i < count; ++i) {
        swarm.Start(swarm.Add(HostOf(i), router));
    }
    // Starts at 1 because the first node has no router to bootstrap from; the others all use its
    // address.
    auto ready = [&] {
        for (size_t i = 1; i < swarm.Size(); ++i) {
            if (swarm[i].Engine().State() != Zelvano::DhtState::Ready) return false;
        }
        return true;
    };
    // Running out of time only prints a warning; the measurement still goes ahead with the nodes
    // there are.
    if (!WaitUntil(ready, 120s)) {
        std::fprintf(stderr, "not every node of %zu became ready\n", count);
    }
    std::atomic<size_t> refreshed{0};
    for (size_t i = 0; i < swarm.Size(); ++i) {
        swarm[i].FindSelf([&refreshed] { ++refreshed; });
    }
    WaitUntil([&] { return refreshed.load() == swarm.Size(); }, 120s);
    Settle(swarm);

    // 10 announcers, 10 hashes each, each hash with its own port.
    std::vector<Zelvano::InfoHash> hashes;
    std::vector<size_t> announcers;
    for (size_t k = 0; k < 10; ++k) {
        // Spreads the announcers evenly while leaving out the first node and the last, which is
        // the asker. With 100 nodes the indices run 1, 10, 20 and so on up to 89. They stay
        // distinct while count - 2 is at least 10, which the minimum of 20 in ParseSizes ensures.
        announcers.push_back(1 + k * (count - 2) / 10);
    }
    int32_t port = 20000;
    for (auto a : announcers) {
        for (int h = 0; h < 10; ++h) {
            hashes.push_back(HashOf(RandomId(seed)));
            swarm[a].Engine().Announce(hashes.back(), port++);
        }
    }
    Settle(swarm);
    figures.setupSeconds = std::chrono::duration<double>(Clock::now() - setupStart).count();
    // Read before the lookups start, so timeouts during the measured phase are not included.
    for (size_t i = 0; i < swarm.Size(); ++i) {
        figures.setupTimeouts += swarm[i].TimedOut();
    }

    // The asker: the last node, which announced nothing.
    auto& asker = swarm[count - 1];
    std::vector<size_t> order(hashes.size());
    std::iota(order.begin(), order.end(), 0);
    // Shuffles from the back: slot i - 1 swaps with a slot from 0 to i - 1 and is not touched
    // again.
    for (size_t i = order.size(); i > 1; --i) {
        std::swap(order[i - 1], order[RandomId(seed)[0] % i]);
    }
    // There are 100 hashes, so a request for 500 lookups becomes 100. Each hash is looked up at
    // most once, which lets the maps below use the hash as the key of a lookup.
    order.resize(std::min(lookups, order.size()));
    figures.lookups = order.size();

    // Guards the two maps, completion, next and done, which this thread shares with the event
    // handler and the lookup callbacks.
    std::mutex mutex;
    std::condition_variable changed;
    std::map<Zelvano::InfoHash, Clock::time_point> started;
    std::map<Zelvano::InfoHash, Clock::time_point> firstFound;
    std::vector<double> completion;
    size_t next = 0;
    size_t done = 0;
    // The event names a hash and not a lookup, so it is matched through started. Only the first
    // event of a hash counts, and the time is taken before the lock so that waiting for the mutex
    // does not add to it.
    const auto token = asker.Engine().PeersFound().Add([&](Zelvano::IDhtEngine&, const Zelvano::PeersFoundEventArgs& e) {
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        if (started.count(e.InfoHash()) != 0 && firstFound.count(e.InfoHash()) == 0) {
            firstFound.emplace(e.InfoHash(), now);
        }
    });

    const uint64_t askerQueries = asker.Listener().QueriesSent();
    const uint64_t askerSent = asker.Listener().Sent();
    const uint64_t swarmSent = SwarmSent(swarm);
    // A std::function, since the completion callback has to call launch again by name.
    std::function<void()> launch;
    // Under the mutex.
    launch = [&] {
        const auto hash = hashes[order[next++]];
        const auto at = Clock::now();
        started.emplace(hash, at);
        // The start time is captured by value because it is a local of launch, which has returned
        // by the time the callback runs. The callback takes the mutex that launch's caller holds,
        // and it is not recursive, so a lookup must not complete inside this call.
        asker.Lookup(IdOf(hash), [&, at](std::vector<Id>) {
            std::lock_guard lock(mutex);
            completion.push_back(Ms(Clock::now() - at));
            ++done;
            // Each completion starts the next lookup, which keeps the number in flight constant:
            // with 100 lookups and 8 at a time, 8 start below and the other 92 start here.
            if (next < order.size()) {
                launch();
            }
            changed.notify_all();
        });
    };
    const auto phaseStart = Clock::now();
    {
        std::unique_lock lock(mutex);
        // launch advances next, which ends the loop.
        while (next < std::min(parallel, order.size())) {
            launch();
        }
        // Waiting releases the mutex so that callbacks can get in. After 300 s the run continues
        // with whatever has completed.
        changed.wait_for(lock, 300s, [&] { return done == order.size(); });
    }
    const auto elapsed = Clock::now() - phaseStart;
    const uint64_t queries = asker.Listener().QueriesSent() - askerQueries;
    figures.askerSendsPerSecond = static_cast<double>(asker.Listener().Sent() - askerSent) /
                                  std::chrono::duration<double>(elapsed).count();
    const uint64_t datagrams = SwarmSent(swarm) - swarmSent;
    asker.Engine().PeersFound().Remove(token);

    std::vector<double> firstTimes;
    {
        // Still locked, as lookups left over after a timeout may complete while the figures are
        // read.
        std::lock_guard lock(mutex);
        for (const auto& [hash, at] : firstFound) {
            // The handler records only hashes found in started, so this index never inserts an
            // entry.
            firstTimes.push_back(Ms(at - started[hash]));
        }
        figures.found = firstFound.size();
        // Uses done and not the number asked for, so a phase that timed out is rated by the
        // lookups it finished.
        figures.lookupsPerSecond = static_cast<double>(done) / std::chrono::duration<double>(elapsed).count();
        figures.completeMedianMs = Percentile(completion, 0.5);
        figures.completeP95Ms = Percentile(completion, 0.95);
    }
    // A lookup that found nothing: where its hash is stored, for the report.
    std::lock_guard lock(mutex);
    for (auto index : order) {
        const auto& hash = hashes[index];
        if (firstFound.count(hash) != 0) {
            continue;
        }
        size_t holders = 0;
        for (size_t i = 0; i < swarm.Size(); ++i) {
            holders += swarm[i].Stored(hash).empty() ? 0 : 1;
        }
        std::fprintf(stderr, "a lookup found no peer: its hash is stored by %zu nodes%s\n", holders,
                     asker.Stored(hash).empty() ? "" : ", the asking node among them");
    }
    figures.firstFoundMedianMs = Percentile(firstTimes, 0.5);
    figures.firstFoundP95Ms = Percentile(firstTimes, 0.95);
    const auto n = static_cast<double>(figures.lookups);
    figures.askerQueriesPerLookup = static_cast<double>(queries) / n;
    figures.swarmDatagramsPerLookup = static_cast<double>(datagrams) / n;
    // An interval of 5 ms gives 200 sends a second; at 40 queries per lookup the bound would then
    // be 5 lookups a second.
    const double sendsPerSecond = 1000.0 / static_cast<double>(Zelvano::Dht::MessageLoop::SendInterval.count());
    figures.boundLookupsPerSecond = sendsPerSecond / figures.askerQueriesPerLookup;
    return figures;
}

std::vector<size_t> ParseSizes(const char* text) {
    std::vector<size_t> sizes;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        // Items below 20 or without a leading number, which strtoul turns into 0, are dropped:
        // "100,abc,10,400" gives 100 and 400.
        if (const auto n = std::strtoul(item.c_str(), nullptr, 10); n >= 20) {
            sizes.push_back(n);
        }
    }
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> sizes{100, 400};
    size_t lookups = 100;
    size_t parallel = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--sizes") == 0) {
            sizes = ParseSizes(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--lookups") == 0) {
            lookups = std::max<size_t>(1, std::strtoul(argv[i + 1], nullptr, 10));
        } else if (std::strcmp(argv[i], "--parallel") == 0) {
            // At least 1, because with 0 no lookup would start and Run would sit out its 300 s
            // wait.
            parallel = std::max<size_t>(1, std::strtoul(argv[i + 1], nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: %s [--sizes 100,400] [--lookups 100] [--parallel 8]\n", argv[0]);
            return 2;
        }
    }
    if (sizes.empty()) {
        std::fprintf(stderr, "no swarm size of 20 nodes or more\n");
        return 2;
    }

    std::vector<Figures> all;
    uint64_t seed = 0xD47B;
    for (auto size : sizes) {
        const auto f = Run(size, lookups, parallel, seed);
        all.push_back(f);
        std::printf("%zu nodes (set up in %.1f s, %llu queries timed out): %zu lookups, %zu found peers\n", f.nodes,
                    f.setupSeconds, static_cast<unsigned long long>(f.setupTimeouts), f.lookups, f.found);
        std::printf("  lookups per second %.2f; first PeersFound median %.1f ms, p95 %.1f ms; completion median %.1f ms, "
                    "p95 %.1f ms\n",
                    f.lookupsPerSecond, f.firstFoundMedianMs, f.firstFoundP95Ms, f.completeMedianMs, f.completeP95Ms);
        std::printf("  datagrams per lookup: %.1f queries sent by the asking node, %.1f in the whole swarm\n",
                    f.askerQueriesPerLookup, f.swarmDatagramsPerLookup);
        std::printf("  the asking node sent %.1f datagrams a second\n", f.askerSendsPerSecond);
        std::printf("  yardstick: pacing bound %.2f lookups per second; ratio %.2f (aim >= 0.6)\n",
                    f.boundLookupsPerSecond, f.lookupsPerSecond / f.boundLookupsPerSecond);
        std::fflush(stdout);
    }
    std::ostringstream summary;
    summary << "DHTBENCH";
    bool ok = true;
    for (const auto& f : all) {
        const double ratio = f.lookupsPerSecond / f.boundLookupsPerSecond;
        // A swarm passes only if it reaches 0.6 of its pacing bound and every lookup found a peer;
        // one failing swarm fails the whole run.
        ok = ok && ratio >= 0.6 && f.found == f.lookups;
        char line[256];
        std::snprintf(line, sizeof line, " n%zu_lps=%.2f n%zu_bound=%.2f n%zu_ratio=%.2f n%zu_swarm_dpl=%.1f n%zu_ask_qpl=%.1f",
                      f.nodes, f.lookupsPerSecond, f.nodes, f.boundLookupsPerSecond, f.nodes, ratio, f.nodes,
                      f.swarmDatagramsPerLookup, f.nodes, f.askerQueriesPerLookup);
        summary << line;
    }
    // Compares the last size with the first in the order given, so sizes should be listed in
    // ascending order. Going from 120 to 150 datagrams per lookup is a growth of 1.25 and passes.
    // With a single size there is no growth entry and no such check.
    if (all.size() >= 2) {
        const double growth = all.back().swarmDatagramsPerLookup / all.front().swarmDatagramsPerLookup;
        ok = ok && growth <= 1.5;
        char line[64];
        std::snprintf(line, sizeof line, " growth=%.2f", growth);
        summary << line;
    }
    summary << " ok=" << (ok ? 1 : 0);
    std::printf("%s\n", summary.str().c_str());
    // The exit code repeats the summary's ok: 0 when all aims are met, 1 when not; 2 is kept for
    // bad arguments.
    return ok ? 0 : 1;
}
