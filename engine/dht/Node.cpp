/*
 * Holds a DHT contact and converts it to and from the wire's compact form: 20 identifier bytes, 4
 * address bytes and a 2-byte port, high byte first, 26 in all. Encoding checks the room, the
 * address and the identifier before it writes; decoding reads the same layout back. The rest rates
 * a node by its failures and last contact, and keeps a bounded set of the nodes closest to a
 * target.
 */
#include "engine/dht/Node.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "engine/dht/Ipv4Address.h"
#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/TorrentException.h"

namespace Zelvano::Dht {

using BEncoding::BEncodedString;

namespace {

// Subtracts instead of adding, so a huge offset cannot wrap around. With size 30, offset 10 and
// count 26 only 20 bytes are left, and it throws.
void CheckRoom(size_t size, size_t offset, size_t count) {
    if (offset > size || count > size - offset) {
        throw IndexOutOfRangeException();
    }
}

// The 20 bytes an identifier travels as: the bytes it was made from, else its value padded.
std::vector<uint8_t> IdBytes(const NodeId& id) {
    if (const auto* bytes = id.Bytes(); bytes != nullptr && bytes->size() == NodeId::Length) {
        return *bytes;
    }
    const BEncodedString encoded = id.BencodedString();
    std::vector<uint8_t> bytes(encoded.Span().begin(), encoded.Span().end());
    if (bytes.size() != NodeId::Length) {
        throw ArgumentException("A node identifier must be 20 bytes long", "id");
    }
    return bytes;
}

}  // namespace

// The clock is kept as a pointer and must outlive the node.
Node::Node(NodeId id, Client::EndPoint endPoint, Rivulo::Platform::IClock& clock)
    : id_(std::move(id)), endPoint_(std::move(endPoint)), clock_(&clock) {}

// Failures outweigh recency: a node seen a moment ago is still Bad once it has MaxFailures. A node
// last seen exactly GoodTimeout ago is already Questionable.
NodeState Node::State() const {
    if (failedCount_ >= MaxFailures) {
        return NodeState::Bad;
    }
    if (lastSeen_ == NeverSeen) {
        return NodeState::Unknown;
    }
    // Written so that nothing near the minimum time is subtracted.
    return lastSeen_ > clock_->WallNow() - GoodTimeout ? NodeState::Good : NodeState::Questionable;
}

// One sign of life wipes out all earlier failures, so State goes by the time again.
void Node::Seen() {
    failedCount_ = 0;
    lastSeen_ = clock_->WallNow();
}

BEncodedString Node::CompactPort() const {
    std::vector<uint8_t> bytes(CompactPortLength);
    CompactPort(bytes, 0);
    return BEncodedString(std::move(bytes));
}

void Node::CompactPort(std::span<uint8_t> buffer, size_t offset) const {
    CheckRoom(buffer.size(), offset, CompactPortLength);
    // Names and IPv6 texts alike: a compact record has room for 4 address bytes only.
    auto address = ParseIPv4(endPoint_.HostName());
    if (!address || endPoint_.HostName().find(':') != std::string::npos) {
        throw TorrentException(fmt::format("Invalid hostname: {0}", endPoint_.HostName()));
    }
    const int32_t port = endPoint_.Port();
    std::memcpy(buffer.data() + offset, address->data(), 4);
    // Port 6881 is written as 26, 225, since 26 * 256 + 225 = 6881.
    buffer[offset + 4] = static_cast<uint8_t>(port >> 8);
    buffer[offset + 5] = static_cast<uint8_t>(port);
}

BEncodedString Node::CompactNode() const {
    std::vector<uint8_t> bytes(CompactNodeLength);
    CompactNode(bytes, 0);
    return BEncodedString(std::move(bytes));
}

void Node::CompactNode(std::span<uint8_t> buffer, size_t offset) const {
    CheckRoom(buffer.size(), offset, CompactNodeLength);
    // IdBytes and CompactPort can both throw, and neither writes before its checks are done.
    // Copying the identifier last therefore leaves the buffer untouched on failure.
    const auto id = IdBytes(id_);
    CompactPort(buffer, offset + NodeId::Length);
    std::memcpy(buffer.data() + offset, id.data(), NodeId::Length);
}

// Packs the records without gaps, so the third node starts at byte 52. A null node or one that
// cannot be encoded fails the whole list.
BEncodedString Node::CompactNode(const NodeList& nodes) {
    std::vector<uint8_t> bytes(nodes.size() * CompactNodeLength);
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (!nodes[i]) {
            throw ArgumentNullException("nodes");
        }
        nodes[i]->CompactNode(bytes, i * CompactNodeLength);
    }
    return BEncodedString(std::move(bytes));
}

std::shared_ptr<Node> Node::FromCompactNode(std::span<const uint8_t> buffer, size_t offset,
                                            Rivulo::Platform::IClock& clock) {
    CheckRoom(buffer.size(), offset, CompactNodeLength);
    const uint8_t* p = buffer.data() + offset;
    NodeId id(std::vector<uint8_t>(p, p + NodeId::Length));
    const uint32_t address = uint32_t{p[20]} << 24 | uint32_t{p[21]} << 16 | uint32_t{p[22]} << 8 | p[23];
    const int32_t port = p[24] << 8 | p[25];
    return std::make_shared<Node>(std::move(id), Client::EndPoint(address, port), clock);
}

Node::NodeList Node::FromCompactNode(std::span<const uint8_t> buffer, Rivulo::Platform::IClock& clock) {
    NodeList nodes;
    nodes.reserve(buffer.size() / CompactNodeLength);
    // The offset advances only while a whole record is left, so the unsigned subtraction cannot
    // wrap. From 60 bytes it reads two nodes and ignores the last 8.
    for (size_t offset = 0; buffer.size() - offset >= CompactNodeLength; offset += CompactNodeLength) {
        nodes.push_back(FromCompactNode(buffer, offset, clock));
    }
    return nodes;
}

// Reads nodes given as lists of a host and a port. Items that are not lists are skipped.
Node::NodeList Node::FromCompactNode(const BEncoding::BEncodedList& nodes, Rivulo::Platform::IClock& clock) {
    NodeList result;
    for (const auto& item : nodes) {
        auto pair = BEncoding::TryCast<BEncoding::BEncodedList>(item);
        if (!pair) {
            continue;
        }
        std::string host;
        int64_t port = 0;
        // The type of a part decides what it is, not its position; a missing host stays empty and
        // a missing port 0.
        for (const auto& part : *pair) {
            if (auto text = BEncoding::TryCast<BEncodedString>(part)) {
                host = text->Text();
            } else if (auto number = BEncoding::TryCast<BEncoding::BEncodedNumber>(part)) {
                port = number->Number();
            }
        }
        // These lists carry no identifier, so each node gets one from NodeId::Create.
        result.push_back(
            std::make_shared<Node>(NodeId::Create(), Client::EndPoint(std::move(host), static_cast<int32_t>(port)), clock));
    }
    return result;
}

// Merges newNodes into current, which holds at most maximum identifiers keyed by XOR distance to
// the target, and returns those that entered. With maximum 2 and distances 3 and 9, a node at 5
// replaces 9 and one at 12 is turned away. The result can include a node that a later one in the
// same call pushed out.
Node::NodeList Node::CloserNodes(const NodeId& target, DistanceMap& current, const NodeList& newNodes,
                                 int32_t maximum) {
    NodeList entered;
    for (const auto& node : newNodes) {
        if (!node) {
            continue;
        }
        // Compares identifiers, so a node listed twice enters once.
        const bool known = std::any_of(current.begin(), current.end(),
                                       [&](const auto& entry) { return entry.second == node->Id(); });
        if (known) {
            continue;
        }
        NodeId distance = node->Id().Xor(target);
        if (current.size() >= static_cast<size_t>(std::max(maximum, 0))) {
            if (current.empty()) {
                continue;  // a maximum of 0 keeps nothing
            }
            auto farthest = std::prev(current.end());
            // An equal distance does not displace the present entry.
            if (!(distance < farthest->first)) {
                continue;
            }
            current.erase(farthest);
        }
        current.emplace(std::move(distance), node->Id());
        entered.push_back(node);
    }
    return entered;
}

// Orders by last contact, the longest unseen first; null sorts before any node.
int Node::CompareTo(const Node* other) const {
    if (other == nullptr) {
        return 1;
    }
    return lastSeen_ < other->lastSeen_ ? -1 : lastSeen_ > other->lastSeen_ ? 1 : 0;
}

// Joins the 20 identifier bytes as decimals, as in 0-17-255 and so on.
std::string Node::ToString() const {
    const auto bytes = IdBytes(id_);
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text += '-';
        }
        text += std::to_string(bytes[i]);
    }
    return text;
}

}  // namespace Zelvano::Dht
