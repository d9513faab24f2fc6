#pragma once

// One peer of a loopback swarm: a ClientEngine of its own (local peer discovery off unless asked,
// no DHT, no trackers, plain-text connections only) listening on its own 127.0.0.x address, with
// one torrent registered. Peers are added by hand; progress is followed through the torrent's events.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/TorrentState.h"
#include "engine/metainfo/EncryptionTypes.h"
#include "platform/core/Clock.h"
#include "tests/swarm/support/TorrentFixture.h"

namespace Zelvano::Client {
class ClientEngine;
class FastResume;
class TorrentManager;
class TorrentSettings;
}  // namespace Zelvano::Client

namespace Rivulo::Swarm {

using Seconds = std::chrono::seconds;

// How much slower this build runs: sanitizer builds get smaller torrents and longer waits.
struct BuildScale {
    static constexpr bool kAsan =
#if defined(__SANITIZE_ADDRESS__)
        true;
#else
        false;
#endif
    static constexpr bool kTsan =
#if defined(__SANITIZE_THREAD__)
        true;
#else
        false;
#endif
    // The size of the big transfer: 256 MiB in a plain build; 32 MiB under ASan, 16 MiB under TSan.
    // RIVULO_SWARM_MIB overrides it.
    static int64_t BigTorrentBytes();
    // Generous waits, never a measure of speed.
    static Seconds Wait(Seconds plain) { return plain * (kTsan ? 4 : kAsan ? 3 : 1); }
};

struct NodeOptions {
    std::string host = "127.0.0.1";
    std::shared_ptr<Zelvano::Client::FastResume> fastResume;
    // Bytes per second this torrent may upload; 0 is unlimited.
    int32_t maxUploadSpeed = 0;
    // A complete torrent starts in initial seeding.
    bool initialSeeding = false;
    // The clock of the engine's waits and timeouts (the real one when null).
    Rivulo::Platform::IClock* clock = nullptr;
    // Peer exchange with the torrent's peers (off: a swarm of known peers needs none).
    bool peerExchange = false;
    // How often connected peers are told of new peers (the engine's default when zero).
    std::chrono::milliseconds peerExchangeInterval{0};
    // Local peer discovery: only ever on inside a network namespace the test made.
    bool localPeerDiscovery = false;
    // The connections the engine accepts and makes, and whether it tries encryption first.
    Zelvano::EncryptionTypes allowedEncryption = Zelvano::EncryptionTypes::PlainText;
    bool preferEncryption = false;
    // When a slow download takes its web seeds in, and their request deadlines.
    std::chrono::milliseconds webSeedDelay{std::chrono::minutes(1)};
    std::chrono::milliseconds webSeedTimeout{std::chrono::seconds(10)};
};

inline NodeOptions At(std::string host, std::shared_ptr<Zelvano::Client::FastResume> fastResume = nullptr) {
    NodeOptions options;
    options.host = std::move(host);
    options.fastResume = std::move(fastResume);
    return options;
}

class SwarmNode {
public:
    using State = Zelvano::Common::TorrentState;

    SwarmNode(const GeneratedTorrent& torrent, std::filesystem::path saveFolder, NodeOptions options = {});
    // A torrent added from a magnet link; the metainfo copy of its fetched metadata goes to
    // torrentFolder.
    SwarmNode(const std::string& magnetLink, std::filesystem::path saveFolder, std::filesystem::path torrentFolder,
              NodeOptions options = {});
    // Stops the torrent, unregisters it and disposes the engine.
    ~SwarmNode();
    SwarmNode(const SwarmNode&) = delete;
    SwarmNode& operator=(const SwarmNode&) = delete;

    // Starts the torrent (and with it the engine and its listener).
    void Start();
    const std::string& Host() const noexcept { return host_; }
    // The bound port, once started.
    uint16_t Port() const;
    void AddPeer(const std::string& host, uint16_t port);
    void AddPeer(const SwarmNode& other) { AddPeer(other.Host(), other.Port()); }

    // Waits until every piece is verified and stored and the torrent seeds; false after the
    // timeout.
    bool WaitComplete(Seconds timeout);
    // Waits until at least `count` pieces are stored.
    bool WaitStored(int32_t count, Seconds timeout);
    bool WaitFor(const std::function<bool()>& condition, Seconds timeout);

    // State, verified and stored piece counts, for failure messages.
    std::string Describe() const;
    bool SawState(State state) const;
    std::vector<State> States() const;
    int32_t StoredPieces() const;
    // Pieces that failed their check once the torrent was downloading or seeding.
    int32_t HashFailures() const;
    // Called (off the engine loop) after each stored piece.
    void OnPieceStored(std::function<void(int32_t piece)> handler);

    Zelvano::Client::ClientEngine& Engine() const { return *engine_; }
    Zelvano::Client::TorrentManager& Manager() const { return *manager_; }
    const std::shared_ptr<Zelvano::Client::TorrentManager>& ManagerPtr() const { return manager_; }
    const std::filesystem::path& SaveFolder() const noexcept { return saveFolder_; }

private:
    SwarmNode(std::filesystem::path saveFolder, const NodeOptions& options);
    void Attach(const NodeOptions& options);
    void Notify();

    std::string host_;
    std::filesystem::path saveFolder_;
    std::shared_ptr<Zelvano::Client::ClientEngine> engine_;
    std::shared_ptr<Zelvano::Client::TorrentSettings> torrentSettings_;
    std::shared_ptr<Zelvano::Client::TorrentManager> manager_;
    uint64_t stateToken_ = 0;
    uint64_t storedToken_ = 0;
    uint64_t hashedToken_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<State> states_;     // under mutex_
    int32_t stored_ = 0;            // under mutex_
    int32_t hashFailures_ = 0;      // under mutex_
    bool running_ = false;          // under mutex_: downloading or seeding was seen
    std::function<void(int32_t)> onStored_;  // under mutex_
};

}  // namespace Rivulo::Swarm
