// The DHT's query handling without sockets: each datagram is decoded as bencoding, turned into a
// message, handled against a table of 400 nodes, and the reply encoded. Queries per second are the
// items_per_second column. "AnnounceFlood" hands 100 000 announce_peer queries, each for another
// info hash, to one store and reports the heap in use (bytes) after 1 000, 2 000, 10 000, 50 000
// and 100 000 of them beside the store's info-hash and peer counts: the heap stops growing once the
// store reaches its cap of 2 000 info hashes.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/EndPoint.h"
#include "engine/dht/IMessageEngine.h"
#include "engine/dht/Node.h"
#include "engine/dht/PeerStore.h"
#include "engine/dht/RoutingTable.h"
#include "engine/dht/TokenManager.h"
#include "engine/dht/messages/MessageFactory.h"
#include "engine/dht/messages/Queries.h"
#include "engine/dht/messages/ReceivedMessage.h"
#include "engine/dht/messages/Responses.h"
#include "engine/metainfo/BEncoding.h"
#include "platform/core/Clock.h"

namespace {

using namespace Zelvano::Dht;
using namespace Zelvano::Dht::Messages;
using Zelvano::Client::EndPoint;
namespace BE = Zelvano::BEncoding;

// Stands in for the network side: the table, store and token manager are real, but a reply ends up
// in `last` instead of a socket, where HandleOne picks it up and encodes it.
class Engine final : public IMessageEngine {
public:
    explicit Engine(Rivulo::Platform::IClock& clock)
        : table_(std::make_shared<Node>(NodeId::Create(), EndPoint("0.0.0.0", 0), clock), clock),
          store_(clock),
          tokens_(clock) {}
    // Read from the table's own local node, so the id in replies and the id the table is built
    // around cannot differ.
    const NodeId& LocalId() const override { return table_.LocalNode()->Id(); }
    Zelvano::Dht::RoutingTable& RoutingTable() override { return table_; }
    PeerStore& Torrents() override { return store_; }
    Zelvano::Dht::TokenManager& TokenManager() override { return tokens_; }
    // The destination is dropped and a newer message replaces the older, so only the latest one
    // sent can be inspected.
    void EnqueueSend(std::shared_ptr<Messages::Message> message, const EndPoint&) override {
        last = std::move(message);
        ++sent;
    }
    // Does nothing, so a node offered this way never enters the table; Fill adds to RoutingTable()
    // directly.
    void Add(std::shared_ptr<Node>) override {}

    std::shared_ptr<Messages::Message> last;
    size_t sent = 0;

private:
    Zelvano::Dht::RoutingTable table_;
    PeerStore store_;
    Zelvano::Dht::TokenManager tokens_;
};

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string Text(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }
// A bencoded string: byte count, colon, bytes, so "ping" becomes "4:ping". The count comes from
// size(), so hashes and tokens may hold zero bytes.
std::string Len(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

// 400 nodes at random ids (the table keeps those its buckets take).
void Fill(Engine& engine, Rivulo::Platform::IClock& clock) {
    for (int i = 0; i < 400; ++i) {
        auto node = std::make_shared<Node>(NodeId::Create(), EndPoint("10.0." + std::to_string(i / 250) + "." +
                                                                          std::to_string(i % 250 + 1),
                                                                      6881),
                                           clock);
        engine.RoutingTable().Add(node);
    }
}

// Node ids and info hashes are 20 bytes long, so both constants must stay at 20 characters.
const std::string kSender = "abcdefghij0123456789";
const std::string kHash = "mnopqrstuvwxyz123456";

// `arguments` is already bencoded key/value text placed right after "id". Bencoding wants
// dictionary keys sorted, so callers pass keys that sort after "id" and in order, such as
// info_hash, port, token.
std::string Query(const std::string& name, const std::string& arguments) {
    return "d1:ad2:id" + Len(kSender) + arguments + "e1:q" + Len(name) + "1:t2:aa1:v4:RV011:y1:qe";
}

// One datagram through the whole receive side; the reply is encoded as the socket would need it.
void HandleOne(Engine& engine, MessageFactory& factory, const std::vector<uint8_t>& datagram, const EndPoint& source,
               std::vector<uint8_t>& out) {
    auto dictionary = BE::BEncodedValue::Decode<BE::BEncodedDictionary>(datagram, false);
    std::shared_ptr<Messages::Message> message;
    std::string error;
    // An undecodable message leaves `out` and engine.last as they were.
    if (!factory.TryDecodeMessage(dictionary, source, message, error)) {
        return;
    }
    HandleReceived(engine, message, source);
    // `last` is not cleared here, so a caller that must know whether this datagram was answered
    // resets it first. `out` is sized before Encode writes into it from offset 0.
    if (engine.last) {
        out.resize(static_cast<size_t>(engine.last->ByteLength()));
        engine.last->Encode(out, 0);
    }
}

void BM_DhtHandleQuery(benchmark::State& state, const std::string& kind) {
    Rivulo::Platform::ManualClock clock;
    Engine engine(clock);
    Fill(engine, clock);
    MessageFactory factory;
    const EndPoint source("127.0.0.1", 6881);

    std::string datagram;
    if (kind == "ping") {
        datagram = Query("ping", "");
    } else if (kind == "find_node") {
        datagram = Query("find_node", "6:target" + Len(kHash));
    } else if (kind == "get_peers_nodes") {
        // Nothing has been stored for kHash at this point, so there are no peers to return.
        datagram = Query("get_peers", "9:info_hash" + Len(kHash));
    } else if (kind == "get_peers_values") {
        for (uint8_t i = 0; i < 100; ++i) {
            engine.Torrents().Add(NodeId(Bytes(kHash)), {10, 9, 0, i, 0x1A, 0xE1});
        }
        datagram = Query("get_peers", "9:info_hash" + Len(kHash));
    } else {
        // Made for the same id and endpoint that the query is later handled with, because a token
        // is only good for the node that asked for it.
        const auto token = engine.TokenManager().GenerateToken(Node(NodeId(Bytes(kSender)), source, clock));
        datagram = Query("announce_peer", "9:info_hash" + Len(kHash) + "4:porti6881e5:token" + Len(Text(token.Span())));
    }
    const auto bytes = Bytes(datagram);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        // Without this, an earlier reply could hide an unanswered final query from the check after
        // the loop.
        engine.last.reset();
        HandleOne(engine, factory, bytes, source, out);
        benchmark::DoNotOptimize(out.data());
    }
    // An error reply counts as failure too, or the time of a refusal would pass for that of a real
    // answer. Only the last pass is checked.
    if (!engine.last || dynamic_cast<ErrorMessage*>(engine.last.get()) != nullptr) {
        state.SkipWithError("the query was not answered");
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["reply_bytes"] = static_cast<double>(out.size());
}

void BM_DhtAnnounceFlood(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Rivulo::Platform::ManualClock clock;
        auto engine = std::make_unique<Engine>(clock);
        MessageFactory factory;
        const EndPoint source("127.0.0.1", 6881);
        // One token serves all the announces, since the sender stays the same and only the info
        // hash changes.
        const auto token = Text(engine->TokenManager().GenerateToken(Node(NodeId(Bytes(kSender)), source, clock)).Span());
        // The fixed seed gives the same sequence of hashes in every run.
        std::mt19937 rng(17);
        std::vector<uint8_t> out;
        // Taken once the engine, factory and token exist, so the marks show only growth after this
        // point.
        const auto before = mallinfo2().uordblks;
        state.ResumeTiming();

        // Counting from 1 makes i the number of announces handled when a mark is reached.
        for (int i = 1; i <= 100000; ++i) {
            std::string hash(20, '\0');
            for (auto& c : hash) {
                c = static_cast<char>(rng());
            }
            // Built inside the timed part, so the rate includes making the hash and the datagram.
            const auto datagram =
                Bytes(Query("announce_peer", "9:info_hash" + Len(hash) + "4:porti6881e5:token" + Len(token)));
            HandleOne(*engine, factory, datagram, source, out);
            if (i == 1000 || i == 2000 || i == 10000 || i == 50000 || i == 100000) {
                state.PauseTiming();
                // Read before the counter is stored, so the counter's own allocation shows up only
                // in later marks. The current datagram and the last reply are still alive and are
                // counted.
                const double used = static_cast<double>(mallinfo2().uordblks - before);
                state.counters["heap_at_" + std::to_string(i / 1000) + "k"] = used;
                state.ResumeTiming();
            }
        }

        state.PauseTiming();
        state.counters["info_hashes"] = static_cast<double>(engine->Torrents().InfoHashCount());
        state.counters["peers"] = static_cast<double>(engine->Torrents().PeerCount());
        state.counters["cap"] = static_cast<double>(engine->Torrents().GetLimits().MaxInfoHashes);
        // A count below the cap would mean announces were not stored, and a flat heap would then
        // prove nothing.
        if (engine->Torrents().InfoHashCount() != engine->Torrents().GetLimits().MaxInfoHashes) {
            state.SkipWithError("the store did not fill to its cap");
        }
        // Held by pointer so that freeing the full store happens while the timer is paused.
        engine.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}

}  // namespace

// The second argument only names the benchmark; the string selects the query. A string that
// matches no branch runs as announce_peer.
BENCHMARK_CAPTURE(BM_DhtHandleQuery, ping, std::string("ping"));
BENCHMARK_CAPTURE(BM_DhtHandleQuery, find_node, std::string("find_node"));
BENCHMARK_CAPTURE(BM_DhtHandleQuery, get_peers_nodes, std::string("get_peers_nodes"));
BENCHMARK_CAPTURE(BM_DhtHandleQuery, get_peers_values, std::string("get_peers_values"));
BENCHMARK_CAPTURE(BM_DhtHandleQuery, announce_peer, std::string("announce_peer"));
// One iteration is already 100 000 queries, and the heap counters describe a single flood.
BENCHMARK(BM_DhtAnnounceFlood)->Iterations(1)->Unit(benchmark::kMillisecond);
