#pragma once

// The connection manager's own state, shared by the files that implement it and included by nothing
// else: ConnectionManager.cpp (set-up, limits, incoming slots, dialling, tearing down),
// ConnectionManagerHandshakes.cpp (the outgoing sequence, incoming acceptance, receiving) and
// ConnectionManagerSending.cpp (each peer's send queue, its block reads and the wire). Holds a
// peer's send state, its block reads in flight and the helpers on peer lists the three share.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/ConnectionManager.h"
#include "engine/peer/PeerId.h"
#include "engine/peer/messages/PeerMessage.h"
#include "engine/peer/messages/StandardMessages.h"
#include "platform/core/ExceptionText.h"
#include "platform/core/Log.h"

namespace Zelvano::Client::ConnectionDetail {

inline constexpr Rivulo::Platform::Logger log{"ConnectionManager"};

inline std::string MessageOf(const std::exception_ptr& failure) {
    return Rivulo::Platform::ExceptionMessage(failure, "Unknown failure");
}

template <typename List>
int FindEqual(const List& list, const Peer& peer) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] && list[i]->Equals(peer)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

template <typename List>
bool RemoveEqual(List& list, const Peer& peer) {
    const int index = FindEqual(list, peer);
    if (index < 0) {
        return false;
    }
    list.RemoveAt(static_cast<size_t>(index));
    return true;
}

inline bool SameId(const std::vector<uint8_t>& bytes, const std::string& text) {
    return bytes.size() == text.size() && std::equal(bytes.begin(), bytes.end(), text.begin(),
                                                     [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

}  // namespace Zelvano::Client::ConnectionDetail

namespace Zelvano::Client {

// One block read for one peer.
struct ConnectionManager::ReadJob {
    std::weak_ptr<PeerId> id;
    std::shared_ptr<TorrentManager> manager;  // alive until the read has come back
    // Holds the block buffer while the disk writes into it.
    std::shared_ptr<Messages::Standard::PieceMessage> message;
    int64_t offset = 0;  // in the torrent
    int32_t count = 0;
    bool done = false;
    bool ok = false;
    bool dropped = false;  // its peer's pipeline was dropped: give the buffer back once done
};

// One message on its way out, in send-queue order; a piece carries its read.
struct ConnectionManager::Outgoing {
    std::shared_ptr<Messages::PeerMessage> message;
    std::shared_ptr<ReadJob> job;
};

struct ConnectionManager::SendState {
    std::weak_ptr<PeerId> owner;
    std::deque<Outgoing> outbox;
    int32_t pieces = 0;    // entries of outbox with a read
    int64_t outboxBytes = 0;   // of the messages in outbox
    int64_t sendingBytes = 0;  // of the writes handed to the connection
    int32_t sending = 0;       // writes handed to the connection whose end has not come back
    bool held = false;     // the handshake exchange is not over
    bool batching = false;  // a received batch is being handled: what it queues goes out at its end
    std::vector<std::shared_ptr<ReadJob>> pendingReads;  // taken in this loop task, read after it
    bool readsScheduled = false;                         // a loop task will submit pendingReads
};

}  // namespace Zelvano::Client
