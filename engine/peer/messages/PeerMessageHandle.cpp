// PeerMessage::Handle lives apart from the decoder: it is the one member that needs the peer, and
// the peer's header includes the messages, so keeping it here leaves the messages free of the peer.

#include "engine/metainfo/InvalidOperationException.h"
#include "engine/peer/IPeerTorrent.h"
#include "engine/peer/PeerId.h"
#include "engine/peer/messages/PeerMessage.h"

namespace Zelvano::Client::Messages {

void PeerMessage::Handle(PeerId& id) {
    IPeerTorrent* manager = id.TorrentManager();
    if (manager == nullptr) {
        throw InvalidOperationException("The peer has no torrent");
    }
    manager->HandleMessage(id, *this);
}

}  // namespace Zelvano::Client::Messages
