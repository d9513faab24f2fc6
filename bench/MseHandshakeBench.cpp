// Message Stream Encryption handshakes per second: our initiator and receiver over a fresh loopback
// connection each time, beside the bound that OpenSSL's BN_mod_exp sets on the same four
// exponentiations (768-bit modulus, 160-bit exponents) measured in the same benchmark. "vs_bound" is
// our rate over that bound.

#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/client/Listener.h"
#include "engine/peer/connections/NetworkIO.h"
#include "engine/peer/connections/TCPConnection.h"
#include "engine/peer/encryption/ModuloCalculator.h"
#include "engine/peer/encryption/PeerAEncryption.h"
#include "engine/peer/encryption/PeerBEncryption.h"
#include "platform/crypto/Random.h"

namespace {

using Clock = std::chrono::steady_clock;
using Zelvano::EncryptionTypes;
using Zelvano::InfoHash;
using Zelvano::Client::Connections::IConnection;
using Zelvano::Client::Connections::NetworkIO;
using Zelvano::Client::Encryption::ModuloCalculator;
using Zelvano::Client::Encryption::PeerAEncryption;
using Zelvano::Client::Encryption::PeerBEncryption;

// Seconds for the handshake's four exponentiations done by BN_mod_exp: g^xa, g^xb, yb^xa, ya^xb.
double OpensslFourExponentiations() {
    // The prime comes from the same ModuloCalculator that the engine's encryption code provides,
    // and BN_bin2bn reads the bytes as a big-endian number. Passing nullptr makes it allocate the
    // result, so p is freed below with the others.
    const auto primeBytes = ModuloCalculator::Prime().GetBytes();
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* p = BN_bin2bn(primeBytes.data(), static_cast<int>(primeBytes.size()), nullptr);
    BIGNUM* g = BN_new();
    BN_set_word(g, 2);
    BIGNUM* xa = BN_new();
    BIGNUM* xb = BN_new();
    // BN_RAND_TOP_ANY leaves the top bit random, so an exponent has at most 160 bits and can be a
    // little shorter. Both exponents are drawn once and kept for the 200 rounds.
    BN_rand(xa, 160, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_rand(xb, 160, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BIGNUM* ya = BN_new();
    BIGNUM* yb = BN_new();
    BIGNUM* s = BN_new();
    constexpr int kRounds = 200;
    const auto start = Clock::now();
    // The four calls run one after another on this thread, and the first two must come first
    // because ya and yb feed the last two. Both writes to s give the same shared secret, g^(xa*xb)
    // mod p, so overwriting it loses nothing.
    for (int i = 0; i < kRounds; ++i) {
        BN_mod_exp(ya, g, xa, p, ctx);
        BN_mod_exp(yb, g, xb, p, ctx);
        BN_mod_exp(s, yb, xa, p, ctx);
        BN_mod_exp(s, ya, xb, p, ctx);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / kRounds;
    for (BIGNUM* n : {p, g, xa, xb, ya, yb, s}) {
        BN_free(n);
    }
    BN_CTX_free(ctx);
    return seconds;
}

// Hands accepted connections from the listener's callback to the benchmark thread. The same mutex
// and condition variable also guard the per-handshake countdown, so one wait mechanism serves
// both.
struct Pair {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<IConnection>> accepted;
};

void BM_MseHandshakeLoopback(benchmark::State& state) {
    Pair pair;
    // Port 0 lets the system choose a free port, which is why the URI is built only after Start(),
    // from the port the listener reports.
    auto listener = std::make_shared<Zelvano::Client::SocketListener>(Zelvano::Client::EndPoint("127.0.0.1", 0));
    listener->ConnectionReceived.Add([&](Zelvano::Client::PeerListener&, const Zelvano::Client::NewConnectionEventArgs& e) {
        std::lock_guard lock(pair.mutex);
        pair.accepted.push_back(e.Connection());
        pair.changed.notify_all();
    });
    listener->Start();
    const Zelvano::Client::Uri uri("tcp://127.0.0.1:" + std::to_string(listener->Endpoint().Port()));
    const InfoHash hash{std::span<const uint8_t>(std::vector<uint8_t>(20, 0x5a))};
    int64_t handshakes = 0;
    int64_t failures = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        auto outgoing = std::make_shared<Zelvano::Client::Connections::TCPConnection>(uri);
        // Three completions are awaited per iteration: the connect and the two handshakes.
        std::atomic<int> pending{3};
        std::atomic<bool> failed{false};
        // The count drops and the notify happens under the mutex, so a waiter cannot see the new
        // value and leave the iteration, destroying these locals, while this lambda still uses
        // them.
        auto done = [&] {
            std::lock_guard lock(pair.mutex);
            --pending;
            pair.changed.notify_all();
        };
        NetworkIO::EnqueueConnect(outgoing, [&](bool ok, int32_t, const std::any&) {
            failed = failed || !ok;
            done();
        });
        std::shared_ptr<IConnection> incoming;
        {
            std::unique_lock lock(pair.mutex);
            // Accepting and connecting finish independently, so the accepted side is awaited
            // through the list. Each iteration opens one connection and takes one out, so back()
            // is the current one.
            pair.changed.wait(lock, [&] { return !pair.accepted.empty(); });
            incoming = pair.accepted.back();
            pair.accepted.pop_back();
        }
        auto a = std::make_shared<PeerAEncryption>(hash, EncryptionTypes::All);
        auto b = std::make_shared<PeerBEncryption>(std::vector<InfoHash>{hash}, EncryptionTypes::All);
        auto finished = [&](const std::shared_ptr<Zelvano::Common::IAsyncResult>& result) {
            (void)result;
            done();
        };
        // The receiver starts first and then waits for the initiator's bytes. Its handshake stays
        // pending while the connect is awaited next.
        auto bResult = b->BeginHandshake(incoming, finished, {});
        {
            std::unique_lock lock(pair.mutex);
            // With the receiver's handshake still open, going from 3 to 2 means the connect has
            // completed, and the initiator can start on outgoing.
            pair.changed.wait(lock, [&] { return pending.load() <= 2; });
        }
        auto aResult = a->BeginHandshake(outgoing, finished, {});
        {
            std::unique_lock lock(pair.mutex);
            pair.changed.wait(lock, [&] { return pending.load() == 0; });
        }
        // EndHandshake reports a failed handshake by throwing. A throw from either side counts as
        // one failure for the pair, which adds to the elapsed time but not to the handshake rate.
        try {
            a->EndHandshake(aResult);
            b->EndHandshake(bResult);
            ++handshakes;
        } catch (...) {
            ++failures;
        }
        outgoing->Dispose();
        incoming->Dispose();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    listener->Stop();
    const double rate = static_cast<double>(handshakes) / seconds;
    // Computed after the elapsed time is taken, so it does not slow our rate. If the four
    // exponentiations took 0.4 ms, the bound would be 2500 per second, and 2000 handshakes per
    // second would give vs_bound 0.8.
    const double bound = 1.0 / OpensslFourExponentiations();
    state.counters["handshakes_per_s"] = rate;
    state.counters["bn_bound_per_s"] = bound;
    state.counters["vs_bound"] = rate / bound;
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_MseHandshakeLoopback)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
