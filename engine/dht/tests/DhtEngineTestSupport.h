#pragma once

// Pieces of the DHT engine tests: a listener that records what is sent and takes datagrams from
// the test, a small bencoder for hand-made datagrams, and a harness of one engine on a manual
// clock whose ticks the test steps through.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/EndPoint.h"
#include "engine/core/MainLoop.h"
#include "engine/core/NetworkFlags.h"
#include "engine/core/tests/ClientTestSupport.h"
#include "engine/dht/DhtEngine.h"
#include "engine/dht/MessageLoop.h"
#include "engine/dht/NodeId.h"
#include "engine/dht/listeners/DhtListener.h"
#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/BEncodedList.h"
#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/BEncodedString.h"
#include "engine/metainfo/BEncodedValue.h"
#include "platform/core/Clock.h"
#include "platform/net/NetworkState.h"

namespace DhtEngineTest {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
namespace BE = Zelvano::BEncoding;

inline std::string Text(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }
inline Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A 20-byte id: the first byte, then 19 filler bytes.
inline Zelvano::Dht::NodeId IdOf(uint8_t first, uint8_t fill = 0x11) {
    Bytes bytes(20, fill);
    bytes[0] = first;
    return Zelvano::Dht::NodeId(std::move(bytes));
}
inline std::string IdText(const Zelvano::Dht::NodeId& id) { return Text(id.BencodedString().Span()); }

// One compact node record: 20 id bytes, 4 address bytes, 2 port bytes.
inline std::string Record(const Zelvano::Dht::NodeId& id, std::string_view ipv4, uint16_t port) {
    std::string out = IdText(id);
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(std::string(ipv4).c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    out += static_cast<char>(a);
    out += static_cast<char>(b);
    out += static_cast<char>(c);
    out += static_cast<char>(d);
    out += static_cast<char>(port >> 8);
    out += static_cast<char>(port & 0xff);
    return out;
}
inline std::string CompactPeer(std::string_view ipv4, uint16_t port) { return Record(IdOf(0), ipv4, port).substr(20); }

// Bencoding by hand: strings, integers, lists and dictionaries (keys sorted by std::map).
inline std::string Str(std::string_view s) { return std::to_string(s.size()) + ":" + std::string(s); }
inline std::string Int(int64_t v) { return "i" + std::to_string(v) + "e"; }
inline std::string List(const std::vector<std::string>& items) {
    std::string out = "l";
    for (const auto& item : items) out += item;
    return out + "e";
}
inline std::string Dict(const std::map<std::string, std::string>& entries) {
    std::string out = "d";
    for (const auto& [key, value] : entries) out += Str(key) + value;
    return out + "e";
}

// A response to transaction t from the node with this id; `extra` adds to "r".
inline std::string Response(std::string_view t, const Zelvano::Dht::NodeId& id,
                            std::map<std::string, std::string> extra = {}) {
    extra["id"] = Str(IdText(id));
    return Dict({{"r", Dict(extra)}, {"t", Str(t)}, {"y", Str("r")}});
}
inline std::string ErrorReply(std::string_view t, int code = 201, std::string_view text = "A Generic Error Ocurred") {
    return Dict({{"e", List({Int(code), Str(text)})}, {"t", Str(t)}, {"y", Str("e")}});
}
inline std::string PingQuery(std::string_view t, const Zelvano::Dht::NodeId& id) {
    return Dict({{"a", Dict({{"id", Str(IdText(id))}})}, {"q", Str("ping")}, {"t", Str(t)}, {"y", Str("q")}});
}

// A datagram this node sent, read back.
struct Sent {
    Bytes Wire;
    Zelvano::Client::EndPoint Destination{""};
    Rivulo::Platform::IClock::TimePoint At{};
    std::shared_ptr<BE::BEncodedDictionary> Dictionary;

    std::string Field(std::string_view key) const {
        auto value = BE::TryCast<BE::BEncodedString>(Dictionary->TryGetValue(key));
        return value ? Text(value->Span()) : std::string();
    }
    std::string Type() const { return Field("y"); }
    std::string Query() const { return Field("q"); }
    std::string T() const { return Field("t"); }
    std::shared_ptr<BE::BEncodedDictionary> Part(std::string_view key) const {
        return BE::TryCast<BE::BEncodedDictionary>(Dictionary->TryGetValue(key));
    }
    std::string Arg(std::string_view key) const {
        auto a = Part("a");
        auto value = a ? BE::TryCast<BE::BEncodedString>(a->TryGetValue(key)) : nullptr;
        return value ? Text(value->Span()) : std::string();
    }
    std::string To() const { return Destination.ToString(); }
};

// Records sends (with the clock's time) and delivers the test's datagrams as if received.
class FakeDhtListener final : public Zelvano::Dht::Listeners::DhtListener {
public:
    explicit FakeDhtListener(Rivulo::Platform::IClock& clock)
        : DhtListener(Zelvano::Client::EndPoint("127.0.0.1", 6881)), clock_(clock) {}

    void Start() override { RaiseStatusChanged(Zelvano::Common::ListenerStatus::Listening); }
    void Stop() override { RaiseStatusChanged(Zelvano::Common::ListenerStatus::NotListening); }
    void Send(std::span<const uint8_t> buffer, const Zelvano::Client::EndPoint& destination) override {
        Sent sent;
        sent.Wire.assign(buffer.begin(), buffer.end());
        sent.Destination = destination;
        sent.At = clock_.Now();
        sent.Dictionary = BE::BEncodedValue::Decode<BE::BEncodedDictionary>(sent.Wire);
        std::lock_guard lock(mutex_);
        sent_.push_back(std::move(sent));
    }

    void Deliver(std::string_view datagram, const std::string& host, int32_t port) {
        const Bytes bytes = ToBytes(datagram);
        OnMessageReceived(bytes, Zelvano::Client::EndPoint(host, port));
    }

    std::vector<Sent> All() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    size_t Count() const {
        std::lock_guard lock(mutex_);
        return sent_.size();
    }
    // Sends of one query name ("" for replies) to one destination text ("" for any).
    std::vector<Sent> Of(std::string_view query, std::string_view to = "") const {
        std::vector<Sent> out;
        for (auto& s : All()) {
            if (s.Query() == query && (to.empty() || s.To() == to)) out.push_back(s);
        }
        return out;
    }

private:
    Rivulo::Platform::IClock& clock_;
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
};

// The network as the tests set it: connected, not mobile, unless a test says otherwise.
inline std::shared_ptr<Rivulo::Platform::Net::ManualNetworkState> InstallNetwork() {
    auto state = std::make_shared<Rivulo::Platform::Net::ManualNetworkState>(
        Rivulo::Platform::Net::NetworkStatus{true, false, false});
    Zelvano::Common::Toolbox::SetNetworkStateProvider(state);
    return state;
}

// One engine on a fake listener and a loop driven by a manual clock.
class Harness {
public:
    explicit Harness(std::vector<std::string> routers = {})
        : network(InstallNetwork()),
          loop(std::make_unique<Zelvano::Client::MainLoop>(clock)),
          listener(std::make_shared<FakeDhtListener>(clock)),
          engine(std::make_shared<Zelvano::Dht::DhtEngine>(
              listener, Zelvano::Dht::DhtEngine::Options{std::move(routers), loop.get(), &clock})) {
        engine->StateChanged().Add([this](Zelvano::IDhtEngine& e, const Zelvano::DhtStateChangedEventArgs&) {
            std::lock_guard lock(mutex_);
            states_.push_back(e.State());
        });
    }
    ~Harness() {
        engine->Dispose();
        loop->Dispose();
        Zelvano::Common::Toolbox::SetNetworkStateProvider(nullptr);
    }

    // Moves the clock on by `span` in steps of at most `step`, waiting after each step until the
    // engine's ticks have caught up and the loop is idle. Ticks that catch up on a step all see
    // the step's end time, so a step is the resolution of what the test observes.
    void Step(std::chrono::milliseconds span, std::chrono::milliseconds step = 100ms) {
        auto& messages = engine->MessageLoop();
        while (span.count() > 0) {
            const auto by = std::min(span, step);
            const uint64_t target = messages.Ticks() + static_cast<uint64_t>(by / Zelvano::Dht::MessageLoop::TickInterval);
            clock.Advance(by);
            span -= by;
            ASSERT_TRUE(ClientTest::Eventually([&] { return messages.Ticks() >= target; }));
            loop->Drain();
        }
    }
    // On the loop, waiting for it.
    template <class F>
    auto OnLoop(F&& work) {
        return loop->QueueWait(std::forward<F>(work));
    }

    std::vector<Zelvano::DhtState> States() {
        std::lock_guard lock(mutex_);
        return states_;
    }

    Rivulo::Platform::ManualClock clock;
    std::shared_ptr<Rivulo::Platform::Net::ManualNetworkState> network;
    std::unique_ptr<Zelvano::Client::MainLoop> loop;
    std::shared_ptr<FakeDhtListener> listener;
    std::shared_ptr<Zelvano::Dht::DhtEngine> engine;

private:
    std::mutex mutex_;
    std::vector<Zelvano::DhtState> states_;
};

// A saved node list of these records.
inline Bytes SavedNodes(const std::vector<std::string>& records) {
    std::string all;
    for (const auto& r : records) all += r;
    return ToBytes(Dict({{"nodes", Str(all)}}));
}

}  // namespace DhtEngineTest
