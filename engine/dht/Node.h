#pragma once

// One known node of the DHT: its identifier, its UDP endpoint, how recently it answered, and the
// compact forms in which nodes and peers travel in KRPC messages.
//
// Times are UTC wall times from the node's clock (a ManualClock in tests). Nodes are shared by the
// routing table, the lookups and the messages that mention them, so they live in shared_ptrs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/EndPoint.h"
#include "engine/dht/NodeId.h"
#include "engine/metainfo/BEncodedList.h"
#include "engine/metainfo/BEncodedString.h"
#include "platform/core/Clock.h"

namespace Zelvano::Dht {

enum class NodeState : int32_t { Unknown = 0, Good = 1, Questionable = 2, Bad = 3 };

class Node {
public:
    using WallTime = Rivulo::Platform::IClock::WallTime;
    using NodeList = std::vector<std::shared_ptr<Node>>;

    static constexpr int32_t MaxFailures = 4;
    // A node that answers within this time of its last sign of life is Good.
    static constexpr std::chrono::minutes GoodTimeout{15};
    // Bytes of one compact node record and of one compact peer address.
    static constexpr size_t CompactNodeLength = 26;
    static constexpr size_t CompactPortLength = 6;
    // LastSeen of a node never seen.
    static constexpr WallTime NeverSeen = WallTime::min();

    Node(NodeId id, Client::EndPoint endPoint,
         Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());

    const Client::EndPoint& EndPoint() const noexcept { return endPoint_; }
    const NodeId& Id() const noexcept { return id_; }

    int32_t FailedCount() const noexcept { return failedCount_; }
    void SetFailedCount(int32_t value) noexcept { failedCount_ = value; }
    WallTime LastSeen() const noexcept { return lastSeen_; }
    void SetLastSeen(WallTime value) noexcept { lastSeen_ = value; }
    // What the node gave as "token" in its last get_peers answer.
    const std::optional<BEncoding::BEncodedString>& Token() const noexcept { return token_; }
    void SetToken(std::optional<BEncoding::BEncodedString> token) { token_ = std::move(token); }

    // Computed from the failures and the clock on every read.
    NodeState State() const;
    // A sign of life: no failures, last seen now.
    void Seen();

    Rivulo::Platform::IClock& Clock() const noexcept { return *clock_; }

    // 4 IPv4 address bytes and the port, big-endian. A host that is no IPv4 address fails with
    // TorrentException "Invalid hostname: {0}"; an empty port counts as 0.
    BEncoding::BEncodedString CompactPort() const;
    void CompactPort(std::span<uint8_t> buffer, size_t offset) const;
    // The 20 identifier bytes as stored, then CompactPort.
    BEncoding::BEncodedString CompactNode() const;
    void CompactNode(std::span<uint8_t> buffer, size_t offset) const;
    // One record per node, in list order.
    static BEncoding::BEncodedString CompactNode(const NodeList& nodes);

    // The record at offset; IndexOutOfRangeException when 26 bytes do not fit.
    static std::shared_ptr<Node> FromCompactNode(
        std::span<const uint8_t> buffer, size_t offset,
        Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());
    // The whole records from offset 0; a trailing partial record is ignored.
    static NodeList FromCompactNode(std::span<const uint8_t> buffer,
                                    Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());
    static NodeList FromCompactNode(const std::vector<uint8_t>& buffer,
                                    Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance()) {
        return FromCompactNode(std::span<const uint8_t>(buffer), clock);
    }
    static NodeList FromCompactNode(const BEncoding::BEncodedString& nodes,
                                    Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance()) {
        return FromCompactNode(nodes.Span(), clock);
    }
    // A torrent's "nodes" list of [host, port] pairs; each node gets a random identifier. In a pair
    // the last string is the host and the last integer the port; entries that are no list are
    // skipped.
    static NodeList FromCompactNode(const BEncoding::BEncodedList& nodes,
                                    Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());

    // Distance (id XOR target) -> id, nearest first.
    using DistanceMap = std::map<NodeId, NodeId>;
    // The new nodes that enter `current` (kept to at most `maximum` entries), in the order they
    // entered; `current` is updated as it goes. A node whose id is already in it is skipped.
    static NodeList CloserNodes(const NodeId& target, DistanceMap& current, const NodeList& newNodes,
                                int32_t maximum);

    // Identity is the identifier alone.
    bool Equals(const Node& other) const { return id_ == other.id_; }
    bool Equals(const Node* other) const { return other != nullptr && Equals(*other); }
    int32_t GetHashCode() const { return id_.GetHashCode(); }
    // By LastSeen, earliest first; any node is greater than an absent one.
    int CompareTo(const Node* other) const;
    // The identifier's bytes in decimal, joined by "-".
    std::string ToString() const;

    friend bool operator==(const Node& a, const Node& b) { return a.Equals(b); }

private:
    NodeId id_;
    Client::EndPoint endPoint_;
    Rivulo::Platform::IClock* clock_;
    int32_t failedCount_ = 0;
    WallTime lastSeen_ = NeverSeen;
    std::optional<BEncoding::BEncodedString> token_;
};

}  // namespace Zelvano::Dht
