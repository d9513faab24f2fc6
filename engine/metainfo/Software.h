#pragma once

// The client software a peer runs, read from its peer id.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvano::Common {

enum class Client : int32_t {
    ABC, Ares, Artemis, Arctic, Avicora, Azureus, BitBuddy, BitComet, Bitflu, BitLet,
    BitLord, BitPump, BitRocket, BitsOnWheels, BTSlave, BitSpirit, BitTornado, VazErozave, VazErozaveX, BTG,
    EnhancedCTorrent, CTorrent, DelugeTorrent, EBit, ElectricSheep, FireTorrent, FoxTorrent, GSTorrent, Halite, Hydranode,
    KGet, KTorrent, LHABC, LimeWire, Lphant, LibTorrent, Miro, MLDonkey, MooPolice, MoonlightTorrent,
    VazaRaviraz, NetTransport, Opera, OspreyPermaseed, Pando, PropagateDataClient, qVazerozave, QueenBee, Qt4Torrent, QQDownload,
    Retriever, ShadowsClient, SharkTorrent, Swiftbit, SwarmScope, SymTorrent, Shareaza, TorrentDotNET, Transmission, Tribler,
    Torrentstorm, Rivulo, TuoTu, uLeecher, Unknown, uTorrent, UPnPNatVazErozave, Vagaa, Vuze, WebSeed,
    XanTorrent, XBTClient, Xtorrent, Xunlei, ZipTorrent,
};

// The enumerator's name ("uTorrent").
std::string_view ToString(Client client) noexcept;

class Software {
public:
    // From a peer id's raw bytes (a handshake's 20 bytes, or a web seed's made-up id). Never fails:
    // what no style matches is Unknown.
    explicit Software(std::span<const uint8_t> peerId);
    explicit Software(std::string_view peerId);

    Common::Client Client() const noexcept { return client_; }
    // The raw bytes it was made from.
    const std::vector<uint8_t>& PeerId() const noexcept { return peerId_; }
    // A short printable identifier: the version code for the known styles, else the whole peer id
    // with every byte outside printable ASCII (and "%") written as "%XX".
    const std::string& ShortId() const noexcept { return shortId_; }
    const std::string& ToString() const noexcept { return shortId_; }

private:
    Common::Client client_ = Common::Client::Unknown;
    std::vector<uint8_t> peerId_;
    std::string shortId_;
};

}  // namespace Zelvano::Common
