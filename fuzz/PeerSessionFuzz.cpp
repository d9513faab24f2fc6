// One peer of a registered torrent, driven by a stranger's frames. Each frame is cut and decoded as
// the receive path does (length check, DecodeMessage against the torrent) and handed to the engine
// at the point where every decoded frame enters it, TorrentManager::HandleMessage (the mode's
// handlers); a frame refused there ends the session, as the connection manager closes the peer.
// After each frame the engine loop (and the disk queue) runs dry, then:
//  - the torrent never enters its error state;
//  - no counter of the peer goes below 0, and its bit field counts within its length;
//  - the bytes queued for the peer stay within PeerId::MaxQueuedBytes;
//  - every block queued to be sent lies inside the torrent, in a piece the client has.
//
// Input: byte 0 picks the torrent (nothing yet, seeding, pieces 0, 2 and 4 only, a magnet link
// without metadata), fast peer on or off (0x04), extension messages on or off (0x08), whether the
// client unchokes the peer (0x10) and whether the wire takes what is queued after each frame (0x20;
// otherwise the queue only grows, up to its bound). The rest are frames, length prefixes included.
//
// The torrent: 6 pieces of 32 KiB over two files (the last piece 1000 bytes, one short block), every byte 0, so that
// blocks of zeros pass the hash check; its info dictionary is also what the magnet link's peers may
// send as metadata.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/client/ClientEngine.h"
#include "engine/client/IDiskManager.h"
#include "engine/client/Listener.h"
#include "engine/client/TorrentManager.h"
#include "engine/client/TorrentSettings.h"
#include "engine/client/disk/PieceWriter.h"
#include "engine/client/modes/DownloadMode.h"
#include "engine/client/modes/IdleModes.h"
#include "engine/client/modes/MetadataMode.h"
#include "engine/client/pickers/PieceManager.h"
#include "engine/core/EngineSettings.h"
#include "engine/core/MainLoop.h"
#include "engine/core/peers/IPeerConnection.h"
#include "engine/metainfo/InfoHash.h"
#include "engine/metainfo/Torrent.h"
#include "engine/peer/PeerId.h"
#include "engine/peer/connections/PeerIO.h"
#include "engine/peer/messages/PeerMessage.h"
#include "engine/peer/messages/StandardMessages.h"
#include "platform/core/Clock.h"
#include "platform/crypto/Hash.h"

namespace {

using namespace Zelvano::Client;
using Messages::PeerMessage;
using Messages::Standard::PieceMessage;

// Names the failed check, since a fuzzer's report shows only its stack.
void Fail(int line) {
    std::fprintf(stderr, "PeerSessionFuzz.cpp:%d: check failed\n", line);
    std::abort();
}
#define Require(condition) ((condition) ? void() : Fail(__LINE__))

constexpr int32_t kPieceLength = 32768;
constexpr int32_t kPieces = 6;
constexpr int64_t kSize = int64_t{kPieceLength} * (kPieces - 1) + 1000;
// Frames taken from one input: beyond this the input is cut, so that no input runs for long.
constexpr int kMaxFrames = 1024;

std::string BStr(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

// The info dictionary: two files, all zeros.
std::string InfoDictionary() {
    const std::string zeros(kPieceLength, '\0');
    std::string pieces;
    for (int32_t i = 0; i < kPieces; ++i) {
        const size_t length = i == kPieces - 1 ? size_t(kSize - int64_t{kPieceLength} * i) : size_t(kPieceLength);
        const auto digest = Rivulo::Platform::Sha1::Compute(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(zeros.data()), length));
        pieces.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    const int64_t first = 70000;
    return "d5:filesld6:lengthi" + std::to_string(first) + "e4:pathl5:a.bineed6:lengthi" +
           std::to_string(kSize - first) + "e4:pathl5:b.bineee4:name4:zero12:piece lengthi" +
           std::to_string(kPieceLength) + "e6:pieces" + BStr(pieces) + "e";
}

std::shared_ptr<Zelvano::Common::Torrent> LoadTorrent() {
    static const std::string text = "d4:info" + InfoDictionary() + "e";
    return Zelvano::Common::Torrent::Load(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Torrent data in memory, by file path; what was never written reads as missing.
class MemoryStore final : public PieceWriters::PieceWriter {
public:
    using PieceWriter::Close;
    using PieceWriter::Flush;
    using PieceWriter::Move;
    using PieceWriter::Read;
    using PieceWriter::Write;

    bool Exists(const FilePtr& file) override {
        std::lock_guard lock(mutex_);
        return files_.count(file->FullPath()) != 0;
    }
    void Close(const FilePtr&) override {}
    void Flush(const FilePtr&) override {}
    void Move(const FilePtr&, const std::filesystem::path&, bool) override {}
    int32_t Read(const FilePtr& file, int64_t offset, std::span<uint8_t> buffer, int32_t bufferOffset,
                 int32_t count) override {
        CheckTransfer(file, buffer.size(), buffer.data(), offset, bufferOffset, count);
        std::lock_guard lock(mutex_);
        auto found = files_.find(file->FullPath());
        if (found == files_.end() || static_cast<int64_t>(found->second.size()) < offset + count) {
            return 0;
        }
        std::copy_n(found->second.begin() + offset, count, buffer.begin() + bufferOffset);
        return count;
    }
    void Write(const FilePtr& file, int64_t offset, std::span<const uint8_t> buffer, int32_t bufferOffset,
               int32_t count) override {
        CheckTransfer(file, buffer.size(), buffer.data(), offset, bufferOffset, count);
        Require(offset >= 0 && offset + count <= file->Length());
        std::lock_guard lock(mutex_);
        auto& bytes = files_[file->FullPath()];
        if (static_cast<int64_t>(bytes.size()) < offset + count) {
            bytes.resize(static_cast<size_t>(offset + count));
        }
        std::copy_n(buffer.begin() + bufferOffset, count, bytes.begin() + offset);
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        files_.clear();
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<uint8_t>> files_;
};

class Connection final : public IPeerConnection {
public:
    std::vector<uint8_t> AddressBytes() const override { return {127, 0, 0, 2}; }
    void Dispose() override {}
};

struct World;
World& TheWorld();

struct World {
    World() {
        char pattern[] = "/tmp/rivulo-fuzz-session-XXXXXX";
        Require(mkdtemp(pattern) != nullptr);
        folder = pattern;
        std::filesystem::create_directories(folder / "torrents");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(TheWorld().folder, ignored);
        });
        store = std::make_shared<MemoryStore>();
        auto settings = std::make_shared<EngineSettings>();
        settings->SetListenPort(0);
        ClientEngine::Options options;
        options.Clock = &clock;
        options.LocalPeerDiscovery = false;
        engine = ClientEngine::Create(settings, std::make_shared<SocketListener>(EndPoint("127.0.0.1", 0)), store,
                                      options);
        const std::string info = InfoDictionary();
        const auto digest = Rivulo::Platform::Sha1::Compute(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(info.data()), info.size()));
        infoHash = std::make_unique<Zelvano::InfoHash>(std::span<const uint8_t>(digest.data(), digest.size()));
    }

    Rivulo::Platform::ManualClock clock;
    std::filesystem::path folder;
    std::shared_ptr<MemoryStore> store;
    std::shared_ptr<ClientEngine> engine;
    std::unique_ptr<Zelvano::InfoHash> infoHash;
};

World& TheWorld() {
    static World* world = new World();  // lives for the process: the engine's threads outlive inputs
    return *world;
}

template <typename F>
auto OnLoop(F&& work) {
    return ClientEngine::MainLoop().QueueWait(std::forward<F>(work));
}

// Whether disk work of the torrent is still under way: a write queued, or a complete piece waiting
// for its hash. On the loop.
bool DiskBusy(const World& world, TorrentManager& manager) {
    const auto& unhashed = manager.PieceManager().UnhashedPieces();
    return world.engine->DiskManager().QueuedWrites() > 0 || (unhashed && unhashed->TrueCount() > 0);
}

// Runs the loop dry, and while the disk is busy waits for it too. The waits share a budget of
// about 50 ms per input: some disk work waits for timers of its own, and what lands later is
// checked after a later frame.
int settleBudget = 0;

void Settle(const World& world, TorrentManager& manager, bool busy) {
    ClientEngine::MainLoop().Drain();
    while (busy && settleBudget > 0) {
        --settleBudget;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        ClientEngine::MainLoop().Drain();
        busy = OnLoop([&] { return DiskBusy(world, manager); });
    }
}

int64_t PieceSize(int32_t index) {
    return index == kPieces - 1 ? kSize - int64_t{kPieceLength} * index : kPieceLength;
}

void CheckBlock(const std::shared_ptr<PieceMessage>& piece, const TorrentManager& manager) {
    Require(piece != nullptr);
    const int32_t index = piece->PieceIndex();
    Require(index >= 0 && index < kPieces);
    Require(piece->StartOffset() >= 0 && piece->RequestLength() > 0);
    Require(int64_t{piece->StartOffset()} + piece->RequestLength() <= PieceSize(index));
    Require(manager.Bitfield().Get(index));
}

void CheckPeer(PeerId& id, TorrentManager& manager, bool drain) {
    if (const auto error = manager.Error()) {
        try {
            std::rethrow_exception(error->Exception());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "torrent error (%d): %s\n", static_cast<int>(error->Reason()), e.what());
        } catch (...) {
        }
        Require(false);
    }
    Require(manager.State() != Zelvano::Common::TorrentState::Error);
    Require(id.IsRequestingPiecesCount() >= 0 && id.AmRequestingPiecesCount() >= 0);
    Require(id.PiecesSent() >= 0 && id.PiecesReceived() >= 0);
    Require(id.HaveMessagesReceived() >= 0 && id.InvalidRequests() >= 0);
    Require(id.QueueLength() >= 0);
    Require(id.QueuedBytes() >= 0 && id.QueuedBytes() <= PeerId::MaxQueuedBytes);
    if (manager.HasMetadata()) {
        const auto& bits = id.BitField();
        Require(bits != nullptr && bits->Length() == kPieces);
        Require(bits->TrueCount() >= 0 && bits->TrueCount() <= bits->Length());
    }
    for (const auto& piece : id.PieceReads) {
        CheckBlock(piece, manager);
    }
    for (const auto& piece : id.ReadsInFlight) {
        CheckBlock(piece, manager);
    }
    // The send queue, read through and put back in order (held, so nothing starts sending).
    const int32_t length = id.QueueLength();
    for (int32_t i = 0; i < length; ++i) {
        PeerId::MessagePtr queued = id.Dequeue();
        if (auto piece = std::dynamic_pointer_cast<PieceMessage>(queued)) {
            CheckBlock(piece, manager);
        }
        if (!drain) {
            id.Enqueue(std::move(queued));
        }
    }
    if (drain) {
        id.TryProcessAsyncReads();
    }
}

uint32_t ReadLength(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    World& world = TheWorld();
    const uint8_t config = data[0];
    const int kind = config & 0x03;
    const bool fast = (config & 0x04) != 0;
    const bool extended = (config & 0x08) != 0;
    const bool unchoked = (config & 0x10) != 0;
    const bool drain = (config & 0x20) != 0;

    world.store->Clear();
    settleBudget = 500;
    auto settings = std::make_shared<TorrentSettings>();
    std::shared_ptr<TorrentManager> manager;
    if (kind == 3) {
        manager = TorrentManager::Create(*world.infoHash, world.folder / "data", settings, world.folder / "torrents",
                                         std::vector<Zelvano::RawTrackerTier>{});
    } else {
        manager = TorrentManager::Create(LoadTorrent(), world.folder / "data", settings);
    }
    world.engine->Register(manager);
    auto id = OnLoop([&] {
        if (kind == 3) {
            manager->SetMode(std::make_shared<MetadataMode>(*manager, world.folder / "torrents"));
        } else {
            if (kind == 1) {
                manager->SetVerifiedRange(0, kPieces - 1, true);
                manager->SetStoredRange(0, kPieces - 1, true);
            } else if (kind == 2) {
                for (int32_t i : {0, 2, 4}) {
                    manager->SetVerifiedRange(i, i, true);
                    manager->SetStoredRange(i, i, true);
                }
            }
            manager->SetMode(std::make_shared<DownloadMode>(*manager));
        }
        const std::string peerId = "-XX0001-abcdefghijkl";
        auto record = std::make_shared<Peer>(std::vector<uint8_t>(peerId.begin(), peerId.end()),
                                             Uri("tcp://127.0.0.2:6881"));
        auto peer = std::make_shared<PeerId>(record, manager.get(), world.clock);
        peer->SetConnection(std::make_shared<Connection>());
        peer->SetProcessingQueue(true);  // held: what the modes queue stays to be read
        peer->SetSupportsFastPeer(fast);
        peer->SetSupportsLTMessages(extended);
        if (unchoked) {
            peer->SetAmChoking(false);
        }
        manager->Peers().ConnectedPeers.Add(peer);
        manager->HandlePeerConnected(peer, Zelvano::Common::Direction::Incoming);
        return peer;
    });
    Settle(world, *manager, true);

    // The checks of a frame run at the start of the next frame's turn on the loop (the loop has run
    // dry in between), which keeps the hand-offs to the loop per frame to two.
    std::span<const uint8_t> rest(data + 1, size - 1);
    for (int frames = 0; rest.size() >= 4 && frames < kMaxFrames; ++frames) {
        const uint32_t length = ReadLength(rest.data());
        std::shared_ptr<PeerMessage> message;
        if (length == 0) {
            message = std::make_shared<Messages::Standard::KeepAliveMessage>();
        } else {
            const auto check = Connections::PeerIO::CheckFrameLength(length, manager.get());
            if (check == Connections::PeerIO::FrameCheck::Refuse || rest.size() - 4 < length ||
                (check == Connections::PeerIO::FrameCheck::BitfieldOnly &&
                 rest[4] != Messages::Standard::BitfieldMessage::MessageId)) {
                break;
            }
            try {
                const std::vector<uint8_t> frame(rest.begin(), rest.begin() + 4 + length);
                message = PeerMessage::DecodeMessage(frame, 0, frame.size(), manager.get());
            } catch (...) {
                break;  // the connection closes
            }
        }
        rest = rest.subspan(4 + size_t{length});
        bool refused = false;
        const bool busy = OnLoop([&] {
            CheckPeer(*id, *manager, drain);
            try {
                manager->HandleMessage(*id, *message);
                id->SetLastMessageReceived(world.clock.Now());
            } catch (...) {
                refused = true;
            }
            return DiskBusy(world, *manager);
        });
        Settle(world, *manager, busy);
        if (refused || !id->Connection()) {
            break;
        }
    }
    OnLoop([&] { CheckPeer(*id, *manager, drain); });

    OnLoop([&] {
        manager->Peers().ConnectedPeers.clear();
        manager->SetMode(std::make_shared<StoppedMode>(*manager));
    });
    Settle(world, *manager, false);
    world.engine->Unregister(manager);
    Settle(world, *manager, false);
    return 0;
}
