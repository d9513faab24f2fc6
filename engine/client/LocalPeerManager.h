#pragma once

// Local peer discovery: announcements of "BT-SEARCH" datagrams to the multicast group
// 239.192.152.143, UDP port 6771 (LocalPeerManager sends one each time a torrent starts) and a
// listener on that group (LocalPeerListener) that adds the announced peers to the torrents.
//
// Threads. Start, Stop and Broadcast are safe from any thread; sends and receives complete on the
// platform's I/O threads. A datagram is parsed there; finding the torrent, the own-announcement
// check and adding the peer run on the engine loop, which the listener reaches through a weak
// reference to the engine (set by the engine once it is shared), so a late datagram cannot reach a
// dead engine. Failures (no bind, no group, a failed send, a bad datagram) are silent: the engine
// goes on without local peer discovery.
//
// An announcement whose port is the engine's ListenPort and whose sender is one of this host's
// addresses is the engine's own and is dropped; so is one with port 0. A flood is cut on the
// receiving thread, before it reaches the loop (LocalAnnouncementGate: one per source address and
// info hash per 5 s, 500 a second).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/client/Listener.h"
#include "engine/client/LocalAnnouncementGate.h"
#include "engine/metainfo/InfoHash.h"

namespace Rivulo::Platform::Net {
class UdpSocket;
}

namespace Zelvano::Client {

class ClientEngine;
class EngineSettings;
class TorrentManager;

class LocalPeerListener final : public Listener {
public:
    static constexpr uint16_t MulticastPort = 6771;
    static constexpr std::string_view MulticastIpAddress = "239.192.152.143";

    // What an announcement says.
    struct Announcement {
        uint32_t port = 0;
        Zelvano::InfoHash infoHash{Zelvano::InfoHash::Bytes{}};
    };

    explicit LocalPeerListener(ClientEngine& engine);
    ~LocalPeerListener() override;

    // Nothing when listening already. Binds "0.0.0.0":6771 (shared with other programs), joins the
    // group and becomes Listening; a failure leaves it NotListening.
    void Start() override;
    // NotListening, then the socket closes.
    void Stop() override;

    ClientEngine& Engine() const noexcept { return engine_; }
    // Called by the engine once it is held by a shared pointer.
    void Attach(std::weak_ptr<ClientEngine> engine);

    // Finds the announcement anywhere in the text; none when the text holds no whole one (another
    // group, another port, no 40-character hash, ...). The port is as written, up to 65535; the
    // hash in either case.
    static std::optional<Announcement> Parse(std::string_view text);
    // What a received datagram does (the socket's handler calls it): parses on this thread, then
    // adds the peer on the engine loop.
    void OnReceive(std::span<const uint8_t> datagram, const std::string& senderAddress);
    // True for a loopback address or one of this host's interface addresses.
    static bool IsHostAddress(const std::string& address);

private:
    void Receive(const std::shared_ptr<Rivulo::Platform::Net::UdpSocket>& socket,
                 const std::shared_ptr<std::vector<uint8_t>>& buffer);

    ClientEngine& engine_;
    std::mutex mutex_;
    std::shared_ptr<Rivulo::Platform::Net::UdpSocket> udpClient_;  // under mutex_, while listening
    std::weak_ptr<ClientEngine> weakEngine_;                        // under mutex_
    std::shared_ptr<EngineSettings> settings_;  // the engine's: it outlives a late datagram
    LocalAnnouncementGate gate_;
};

class LocalPeerManager {
public:
    LocalPeerManager();
    ~LocalPeerManager();
    LocalPeerManager(const LocalPeerManager&) = delete;
    LocalPeerManager& operator=(const LocalPeerManager&) = delete;

    static constexpr uint16_t port = 6771;

    // Sends the torrent's announcement with the engine's ListenPort (nothing for a private torrent,
    // nothing after Dispose). The send completes in the background; its failure is ignored.
    void Broadcast(TorrentManager& manager);
    void Dispose();

    // The datagram: the port in decimal and the hash as 40 upper-case hex digits.
    static std::vector<uint8_t> Announcement(const Zelvano::InfoHash& infoHash, uint16_t listenPort);
    // Datagrams handed to the socket so far.
    int32_t Broadcasts() const noexcept { return broadcasts_.load(); }

private:
    std::mutex mutex_;
    std::shared_ptr<Rivulo::Platform::Net::UdpSocket> socket_;  // under mutex_; absent once disposed
    std::atomic<int32_t> broadcasts_{0};
};

}  // namespace Zelvano::Client
