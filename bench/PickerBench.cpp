// Microseconds per pick through a whole installed chain (the piece manager's two ignoring pickers
// included): a torrent of 100 000 pieces of which the client has 37.5 %, 150 connected peers with
// random bit fields at 50 % (15 of them seeders), the requester in the middle of the list, and
// 1 000 pieces already being downloaded by others. One file, or 10 000 files of mixed priorities
// (High, Normal, DoNotDownload). Each iteration is one pick of one block plus the cancel that
// undoes it, so the state stays the same.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "engine/core/peers/Peer.h"
#include "engine/peer/PeerId.h"
#include "engine/client/pickers/IPieceTorrent.h"
#include "engine/client/pickers/PickerChains.h"
#include "engine/client/pickers/PieceManager.h"
#include "engine/metainfo/TorrentFile.h"
#include "engine/peer/messages/PeerMessage.h"
#include "engine/peer/messages/StandardMessages.h"

namespace {

using namespace Zelvano::Client;
using Zelvano::Common::BitField;
using Zelvano::Common::Priority;
using Zelvano::Common::TorrentFile;

constexpr int kPieces = 100'000;
constexpr int kPieceLength = 65536;
constexpr int kPeers = 150;

class BenchTorrent final : public IPieceTorrent {
public:
    bool HasMetadata() const override { return true; }
    int32_t PieceLength() const override { return kPieceLength; }
    int64_t Size() const override { return int64_t{kPieces} * kPieceLength; }
    bool IsValidHash(std::span<const uint8_t>, int32_t) const override { return true; }
    bool Complete() const override { return false; }
    bool IsRegistered() const override { return true; }
    const ConnectedPeerList& ConnectedPeers() const override { return peers; }
    bool IsWebSeed(const PeerId&) const override { return false; }
    const Rivulo::Platform::IClock& Clock() const override { return clock; }
    std::shared_ptr<IPieceTorrent> Shared() override { return nullptr; }
    void QueueWrite(int64_t, std::span<const uint8_t>, std::function<void(WriteResult)>) override {}
    void BeginGetHash(int32_t, HashCallback) override {}
    void QueueTimeout(Duration, std::function<void()>) override {}
    void QueueWait(const std::function<void()>& work) override { work(); }
    void HashedPiece(int32_t, bool) override {}
    void AddFinishedPiece(int32_t) override {}
    void CloseConnection(PeerId&, const std::string&) override {}

    Rivulo::Platform::ManualClock clock;
    ConnectedPeerList peers;
};

// Hands the pieces in progress to the chain being installed.
class Carried final : public PiecePicker {
public:
    explicit Carried(PieceList pieces) : PiecePicker(std::make_shared<NullPicker>()), pieces_(std::move(pieces)) {}
    PieceList ExportActiveRequests() override { return pieces_; }

private:
    PieceList pieces_;
};

struct Setup {
    Setup(int fileCount, bool streaming) : manager(torrent), bitfield(std::make_shared<BitField>(kPieces)) {
        std::mt19937 random(2024);
        // Bit fields from random bytes: 37.5 % of the pieces for the client, 50 % for a peer.
        auto randomField = [&](bool client) {
            std::vector<uint8_t> bytes((kPieces + 7) / 8);
            for (auto& byte : bytes) {
                const auto a = random();
                byte = static_cast<uint8_t>(client ? a & (a >> 8 | a >> 16) : a);
            }
            return std::make_shared<BitField>(bytes, kPieces);
        };
        bitfield = randomField(true);
        for (int p = 0; p < kPeers; ++p) {
            auto record = std::make_shared<Peer>(std::vector<uint8_t>(),
                                                 Uri("tcp://127.0.0." + std::to_string(1 + p % 250) + ":" +
                                                     std::to_string(6000 + p)));
            auto peer = std::make_shared<PeerId>(record, nullptr, torrent.clock);
            auto field = randomField(false);
            if (p % 10 == 3) {
                field->SetAll(true);  // 15 seeders
            }
            peer->SetBitField(field);
            peer->SetIsChoking(false);
            torrent.peers.Add(peer);
        }
        requester = torrent.peers[kPeers / 2];
        if (requester->BitField()->AllTrue()) {
            requester = torrent.peers[kPeers / 2 + 1];
        }

        // One file, or 10 000 files of 10 pieces each with mixed priorities.
        const int perFile = kPieces / fileCount;
        const Priority mix[] = {Priority::High, Priority::Normal, Priority::Normal, Priority::DoNotDownload};
        for (int f = 0; f < fileCount; ++f) {
            auto file = std::make_shared<TorrentFile>("f" + std::to_string(f), int64_t{perFile} * kPieceLength,
                                                      f * perFile, (f + 1) * perFile - 1);
            file->SetPriority(fileCount == 1 ? Priority::Normal : mix[random() % 4]);
            files.push_back(file);
        }

        // 1 000 pieces the client lacks, every block already asked of some other peer.
        PieceList busy;
        for (int i = 0; static_cast<int>(busy.size()) < 1000; i += 97) {
            const int index = i % kPieces;
            if (bitfield->Get(index)) {
                continue;
            }
            auto piece = std::make_shared<Piece>(index, kPieceLength, torrent.Size());
            PeerId& owner = *torrent.peers[static_cast<size_t>(busy.size() % 40)];
            for (Block& block : *piece) {
                block.CreateRequest(owner, torrent.clock.Now());
            }
            busy.push_back(piece);
        }
        manager.ChangePicker(std::make_shared<Carried>(busy), bitfield, files);

        PickerChains::Layout layout;
        layout.PieceLength = kPieceLength;
        layout.TorrentSize = torrent.Size();
        layout.Clock = &torrent.clock;
        layout.Seed = 7;
        PiecePickerPtr chain;
        if (streaming) {
            auto window = PickerChains::CreateStreamingPicker(layout, kPieces / 2, 6);
            chain = window;
        } else {
            chain = PickerChains::CreateStandardPicker(layout);
        }
        manager.ChangePicker(chain, bitfield, files);
        // A few pieces wait for their check.
        for (int i = 1; i < 200; i += 20) {
            manager.UnhashedPieces()->Set(i, true);
        }
    }

    BenchTorrent torrent;
    PieceManager manager;
    std::shared_ptr<BitField> bitfield;
    std::vector<std::shared_ptr<TorrentFile>> files;
    std::shared_ptr<PeerId> requester;
};

void Pick(benchmark::State& state, bool streaming) {
    Setup setup(static_cast<int>(state.range(0)), streaming);
    PiecePicker& picker = *setup.manager.Picker();
    PeerId& peer = *setup.requester;
    int64_t picked = 0;
    for (auto _ : state) {
        RequestPtr request = picker.PickPiece(peer, setup.torrent.peers);
        if (request) {
            ++picked;
            picker.CancelRequest(peer, request->PieceIndex(), request->StartOffset(), request->RequestLength());
        }
        benchmark::DoNotOptimize(request);
    }
    if (picked != static_cast<int64_t>(state.iterations())) {
        state.SkipWithError("a pick found nothing");
    }
}

void BM_PickStandardChain(benchmark::State& state) { Pick(state, false); }
void BM_PickStreamingChain(benchmark::State& state) { Pick(state, true); }

}  // namespace

BENCHMARK(BM_PickStandardChain)->Arg(1)->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PickStreamingChain)->Arg(1)->Arg(10'000)->Unit(benchmark::kMicrosecond);
