#pragma once

// The engine as the message loop and the tasks see it: the KRPC handlers' view, plus the loop that
// sends, the clock, the query timeout and the report of found peers. DhtEngine implements it.

#include <chrono>
#include <memory>
#include <vector>

#include "engine/dht/IMessageEngine.h"
#include "engine/dht/NodeId.h"
#include "platform/core/Clock.h"

namespace Zelvano::Client {
class Peer;
}

namespace Zelvano::Dht {

class MessageLoop;

class ITaskEngine : public IMessageEngine {
public:
    virtual Dht::MessageLoop& MessageLoop() = 0;
    virtual Rivulo::Platform::IClock& Clock() = 0;
    // How long a sent query waits for its answer.
    virtual std::chrono::system_clock::duration TimeOut() const = 0;
    // Peers that an answer listed for the info hash.
    virtual void RaisePeersFound(const NodeId& infoHash, std::vector<std::shared_ptr<Client::Peer>> peers) = 0;
};

}  // namespace Zelvano::Dht
