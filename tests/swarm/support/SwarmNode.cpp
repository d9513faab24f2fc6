#include "tests/swarm/support/SwarmNode.h"

#include <cstdlib>
#include <thread>

#include "engine/client/ClientEngine.h"
#include "engine/core/EngineSettings.h"
#include "engine/client/FastResume.h"
#include "engine/client/Listener.h"
#include "engine/client/TorrentManager.h"
#include "engine/client/TorrentSettings.h"
#include "engine/client/disk/DiskWriter.h"
#include "engine/core/peers/Peer.h"
#include "engine/metainfo/MagnetLink.h"
#include "engine/metainfo/Torrent.h"

namespace Rivulo::Swarm {

using namespace Zelvano::Client;

int64_t BuildScale::BigTorrentBytes() {
    if (const char* text = std::getenv("RIVULO_SWARM_MIB")) {
        const auto mib = std::atoll(text);
        if (mib > 0) {
            return mib << 20;
        }
    }
    if (kTsan) {
        return int64_t{16} << 20;
    }
    if (kAsan) {
        return int64_t{32} << 20;
    }
    return int64_t{256} << 20;
}

SwarmNode::SwarmNode(std::filesystem::path saveFolder, const NodeOptions& options)
    : host_(options.host), saveFolder_(std::move(saveFolder)) {
    auto settings = std::make_shared<EngineSettings>();
    settings->SetListenPort(0);
    settings->SetAllowedEncryption(options.allowedEncryption);
    settings->SetPreferEncryption(options.preferEncryption);
    ClientEngine::Options engineOptions;
    engineOptions.LocalPeerDiscovery = options.localPeerDiscovery;
    engineOptions.Clock = options.clock;
    engineOptions.WebSeedDelay = options.webSeedDelay;
    engineOptions.WebSeedConnectTimeout = options.webSeedTimeout;
    engineOptions.WebSeedProgressTimeout = options.webSeedTimeout;
    if (options.peerExchangeInterval.count() > 0) {
        engineOptions.PeerExchangeInterval = options.peerExchangeInterval;
    }
    engine_ = ClientEngine::Create(settings, std::make_shared<SocketListener>(EndPoint(host_, 0)),
                                   std::make_shared<PieceWriters::DiskWriter>(), std::move(engineOptions));
    auto torrentSettings = std::make_shared<TorrentSettings>();
    torrentSettings->SetMaxUploadSpeed(options.maxUploadSpeed);
    torrentSettings->SetInitialSeedingEnabled(options.initialSeeding);
    torrentSettings->SetUseDht(false);
    torrentSettings->SetEnablePeerExchange(options.peerExchange);
    std::filesystem::create_directories(saveFolder_);
    torrentSettings_ = std::move(torrentSettings);
}

SwarmNode::SwarmNode(const GeneratedTorrent& torrent, std::filesystem::path saveFolder, NodeOptions options)
    : SwarmNode(std::move(saveFolder), options) {
    // A metainfo object of its own: a torrent's file objects carry the folder they are stored in.
    manager_ = TorrentManager::Create(Zelvano::Common::Torrent::Load(std::span<const uint8_t>(torrent.metainfo)),
                                      saveFolder_, torrentSettings_);
    Attach(options);
}

SwarmNode::SwarmNode(const std::string& magnetLink, std::filesystem::path saveFolder,
                     std::filesystem::path torrentFolder, NodeOptions options)
    : SwarmNode(std::move(saveFolder), options) {
    std::filesystem::create_directories(torrentFolder);
    manager_ = TorrentManager::Create(std::make_shared<Zelvano::MagnetLink>(magnetLink), saveFolder_,
                                      torrentSettings_, torrentFolder);
    Attach(options);
}

void SwarmNode::Attach(const NodeOptions& options) {
    stateToken_ = manager_->TorrentStateChanged.Add([this](TorrentManager&, const TorrentStateChangedEventArgs& e) {
        {
            std::lock_guard lock(mutex_);
            states_.push_back(e.NewState());
            running_ = running_ || e.NewState() == State::Downloading || e.NewState() == State::Seeding;
        }
        Notify();
    });
    storedToken_ = manager_->PieceStored.Add([this](TorrentManager&, const PieceHashedEventArgs& e) {
        // A failed piece is reported too: it is only no longer known to be in storage.
        if (!e.HashPassed()) {
            return;
        }
        std::function<void(int32_t)> handler;
        {
            std::lock_guard lock(mutex_);
            ++stored_;
            handler = onStored_;
        }
        if (handler) {
            handler(e.PieceIndex());
        }
        Notify();
    });
    hashedToken_ = manager_->PieceHashed.Add([this](TorrentManager&, const PieceHashedEventArgs& e) {
        // The first check of missing files fails every piece: only count what fails once running.
        std::lock_guard lock(mutex_);
        if (!e.HashPassed() && running_) {
            ++hashFailures_;
        }
    });
    engine_->Register(manager_);
    if (options.fastResume) {
        manager_->LoadFastResume(options.fastResume);
    }
}

SwarmNode::~SwarmNode() {
    try {
        if (manager_->State() != State::Stopped) {
            manager_->Stop();
        }
        WaitFor([this] { return manager_->State() == State::Stopped; }, Seconds(30));
        engine_->Unregister(manager_);
    } catch (...) {
        // The test has already failed if this goes wrong; tear down the rest anyway.
    }
    manager_->TorrentStateChanged.Remove(stateToken_);
    manager_->PieceStored.Remove(storedToken_);
    manager_->PieceHashed.Remove(hashedToken_);
    WaitFor([this] { return !manager_->Events().Busy(); }, Seconds(30));
    engine_->Dispose();
}

void SwarmNode::Start() { manager_->Start(false); }

uint16_t SwarmNode::Port() const { return static_cast<uint16_t>(engine_->Listener()->Endpoint().Port()); }

void SwarmNode::AddPeer(const std::string& host, uint16_t port) {
    manager_->AddPeers(std::make_shared<Peer>(std::vector<uint8_t>{},
                                              Uri("tcp://" + host + ":" + std::to_string(port))));
}

void SwarmNode::Notify() { changed_.notify_all(); }

bool SwarmNode::WaitFor(const std::function<bool()>& condition, Seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    while (true) {
        lock.unlock();
        const bool done = condition();
        lock.lock();
        if (done) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Events wake us; the short bound covers what no event reports.
        changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
}

bool SwarmNode::WaitComplete(Seconds timeout) {
    return WaitFor(
        [this] {
            return manager_->State() == State::Seeding && manager_->GetStoredBitfield().AllTrue() &&
                   manager_->GetBitfield().AllTrue();
        },
        timeout);
}

bool SwarmNode::WaitStored(int32_t count, Seconds timeout) {
    return WaitFor([this, count] { return manager_->GetStoredBitfield().TrueCount() >= count; }, timeout);
}

bool SwarmNode::SawState(State state) const {
    std::lock_guard lock(mutex_);
    for (const auto s : states_) {
        if (s == state) {
            return true;
        }
    }
    return manager_->State() == state;
}

std::vector<SwarmNode::State> SwarmNode::States() const {
    std::lock_guard lock(mutex_);
    return states_;
}

std::string SwarmNode::Describe() const {
    const auto verified = manager_->GetBitfield();
    return host_ + ": state " + std::to_string(static_cast<int>(manager_->State())) + ", " +
           std::to_string(verified.TrueCount()) + " of " + std::to_string(verified.Length()) + " pieces verified, " +
           std::to_string(StoredPieces()) + " stored";
}

int32_t SwarmNode::StoredPieces() const { return manager_->GetStoredBitfield().TrueCount(); }

int32_t SwarmNode::HashFailures() const {
    std::lock_guard lock(mutex_);
    return hashFailures_;
}

void SwarmNode::OnPieceStored(std::function<void(int32_t)> handler) {
    std::lock_guard lock(mutex_);
    onStored_ = std::move(handler);
}

}  // namespace Rivulo::Swarm
