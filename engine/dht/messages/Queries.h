#pragma once

// The four queries this node sends and answers, and the form every other query takes: it is
// answered with error 204, as other nodes answer what they do not know.

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/dht/NodeId.h"
#include "engine/dht/messages/Message.h"
#include "engine/metainfo/BEncodedString.h"

namespace Zelvano::Dht::Messages {

class Ping final : public QueryMessage {
public:
    static constexpr std::string_view Name = "ping";

    explicit Ping(const NodeId& id);
    explicit Ping(DictionaryPtr dictionary);

    // Answers with this node's id.
    void Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node) override;
};

class FindNode final : public QueryMessage {
public:
    static constexpr std::string_view Name = "find_node";

    FindNode(const NodeId& id, const NodeId& target);
    explicit FindNode(DictionaryPtr dictionary);

    // "a"."target".
    NodeId Target() const { return RequireNodeId(Parameters(), "target"); }

    // Answers with the node of exactly that id when the table has it, else the closest ones.
    void Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node) override;
};

class GetPeers final : public QueryMessage {
public:
    static constexpr std::string_view Name = "get_peers";

    GetPeers(const NodeId& id, const NodeId& infoHash);
    explicit GetPeers(DictionaryPtr dictionary);

    // "a"."info_hash".
    NodeId InfoHash() const { return RequireNodeId(Parameters(), "info_hash"); }

    // Answers with a token and the stored peers, or the closest nodes when none are stored.
    void Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node) override;
};

class AnnouncePeer final : public QueryMessage {
public:
    static constexpr std::string_view Name = "announce_peer";

    AnnouncePeer(const NodeId& id, const NodeId& infoHash, int32_t port, const BEncoding::BEncodedString& token);
    explicit AnnouncePeer(DictionaryPtr dictionary);

    NodeId InfoHash() const { return RequireNodeId(Parameters(), "info_hash"); }
    int64_t Port() const { return RequireNumber(Parameters(), "port"); }
    const BEncoding::BEncodedString& Token() const { return RequireString(Parameters(), "token"); }
    // "implied_port" is the integer 1: the sender's source port is the one to store.
    bool ImpliedPort() const;

    // Stores the sender under the info hash when its token verifies and its port is valid
    // (1 to 65535); otherwise answers error 203 and stores nothing.
    void Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node) override;
};

class UnknownQuery final : public QueryMessage {
public:
    static constexpr std::string_view MethodUnknownText = "Method Unknown";

    explicit UnknownQuery(DictionaryPtr dictionary);

    // Answers error 204 "Method Unknown" under the query's transaction id.
    void Handle(IMessageEngine& engine, const std::shared_ptr<Node>& node) override;
};

}  // namespace Zelvano::Dht::Messages
