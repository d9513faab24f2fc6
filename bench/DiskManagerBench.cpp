// The disk manager with the app's writer chain (a 128 MiB write cache, the app's default, over the
// app's disk writer) into a temporary folder.
//
//  - BM_DiskManagerWrite: 1 GiB of 16 KiB blocks in random order, at most 512 writes queued (the
//    engine holds the network back beyond that), each piece hashed once its blocks are written
//    and flushed (synced) once its hash is right, the files closed at the end; and the same with
//    syncs that do nothing, which leaves our code and the page cache. Beside it dd writing the
//    same amount (with one sync at the end, or none). Counters: MB/s, dd's MB/s, ours over dd's.
//  - BM_DiskManagerHash: every piece of 1 GiB hashed through the disk manager (16 KiB reads
//    through its queue, limiter and read slots), the pieces held in the write cache or only in
//    the files (page cache warm); one piece at a time as the hash check does, or four at a time
//    as fresh pieces are. Beside it `openssl speed -bytes 16384 sha1` (best of three) and our own
//    SHA-1 on one thread, both measured right after, each as a ratio.
//
// RIVULO_BENCH_DISK_MB sets the amount (default 1024).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/support/OpensslSpeed.h"
#include "engine/core/MainLoop.h"
#include "engine/client/disk/DiskManager.h"
#include "engine/client/disk/FileLayer.h"
#include "engine/client/disk/IDiskTorrent.h"
#include "engine/client/disk/MemoryWriter.h"
#include "engine/client/disk/RivuloDiskWriter.h"
#include "platform/crypto/Hash.h"

namespace {

namespace fs = std::filesystem;
using Zelvano::Client::DiskManager;
using Zelvano::Client::IDiskTorrent;
using Zelvano::Client::MainLoop;
using Zelvano::Client::PieceWriters::MemoryWriter;
using Zelvano::Common::TorrentFile;

constexpr int32_t kBlock = 16384;
constexpr int32_t kPieceLength = 256 * 1024;
constexpr int kFiles = 16;
constexpr int64_t kCache = int64_t{128} << 20;
constexpr int kMaxQueued = 512;

int64_t TotalBytes() {
    const char* mb = std::getenv("RIVULO_BENCH_DISK_MB");
    int64_t value = mb != nullptr ? std::atoll(mb) : 1024;
    return std::max<int64_t>(value, 16) << 20;
}

fs::path MakeScratch(const std::string& name) {
    fs::path path = fs::temp_directory_path() / ("rivulo-bench-dm-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
}

// The torrent: kFiles files of equal length below a folder, and the bytes they hold.
class BenchTorrent final : public IDiskTorrent {
public:
    BenchTorrent(const fs::path& folder, int64_t total, int32_t pieceLength = kPieceLength)
        : size_(total), pieceLength_(pieceLength) {
        auto files = std::make_shared<FileList>();
        const int64_t fileLength = total / kFiles;
        for (int i = 0; i < kFiles; ++i) {
            const int64_t offset = int64_t{i} * fileLength;
            std::string name = "file" + std::to_string(i) + ".bin";
            auto file = std::make_shared<TorrentFile>(name, fileLength, name, static_cast<int32_t>(offset / pieceLength),
                                                      static_cast<int32_t>((offset + fileLength - 1) / pieceLength));
            file->SetOffset(offset);
            file->SetTargetFolder(folder);
            files->push_back(file);
        }
        files_ = files;
    }

    bool HasMetadata() const override { return true; }
    Zelvano::InfoHash InfoHash() const override { return Zelvano::InfoHash(Zelvano::InfoHash::Bytes{}); }
    std::shared_ptr<const FileList> Files() const override { return files_; }
    int32_t PieceLength() const override { return pieceLength_; }
    int64_t Size() const override { return size_; }
    std::string Name() const override { return "bench"; }
    bool InErrorMode() const override { return errors > 0; }
    void SetError(Zelvano::Client::Error) override { ++errors; }
    void PiecesLost(const std::vector<int32_t>& pieces) override { lost += static_cast<int>(pieces.size()); }

    int32_t Pieces() const { return static_cast<int32_t>((size_ + pieceLength_ - 1) / pieceLength_); }
    // Engine loop.
    void SetPiece(int32_t piece) {
        for (const auto& file : *files_) {
            if (file->StartPieceIndex() <= piece && piece <= file->EndPieceIndex()) {
                file->BitField().Set(piece - file->StartPieceIndex(), true);
            }
        }
    }

    int errors = 0;
    int lost = 0;

private:
    std::shared_ptr<const FileList> files_;
    int64_t size_;
    int32_t pieceLength_;
};

// The torrent's bytes, made once, and each piece's SHA-1 for a piece length.
struct Content {
    std::vector<uint8_t> data;
    std::map<int32_t, std::vector<DiskManager::Sha1Value>> hashes;

    static Content& Get() {
        static Content content = [] {
            Content c;
            c.data.resize(static_cast<size_t>(TotalBytes()));
            uint64_t x = 0x9E3779B97F4A7C15ull;
            for (size_t i = 0; i + 8 <= c.data.size(); i += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                std::memcpy(c.data.data() + i, &x, 8);
            }
            return c;
        }();
        return content;
    }

    // Made on the benchmark's thread before the timed part.
    const std::vector<DiskManager::Sha1Value>& Hashes(int32_t pieceLength) {
        auto [it, made] = hashes.try_emplace(pieceLength);
        if (made) {
            const int64_t total = static_cast<int64_t>(data.size());
            for (int64_t offset = 0; offset < total; offset += pieceLength) {
                Rivulo::Platform::Sha1 sha;
                const int64_t end = std::min<int64_t>(offset + pieceLength, total);
                for (int64_t at = offset; at < end; at += kBlock) {
                    sha.Append(std::span<const uint8_t>(data).subspan(
                        static_cast<size_t>(at), static_cast<size_t>(std::min<int64_t>(kBlock, end - at))));
                }
                it->second.push_back(sha.Finish());
            }
        }
        return it->second;
    }
};

// dd writing 16 KiB blocks, with one sync at the end or none.
double DdRate(const fs::path& folder, int64_t bytes, bool sync) {
    fs::path target = folder / "dd.bin";
    std::string command = "dd if=/dev/zero of='" + target.string() + "' bs=" + std::to_string(kBlock) +
                          " count=" + std::to_string(bytes / kBlock) + (sync ? " conv=fdatasync" : "") + " 2>/dev/null";
    auto start = std::chrono::steady_clock::now();
    int status = std::system(command.c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove(target);
    return status == 0 && seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0;
}

// With syncs off, fdatasync and fsync succeed without reaching the disk: what is left is our code
// and the page cache.
class NoSyncLayer final : public Zelvano::Client::Storage::ForwardingFileLayer {
public:
    int FDataSync(int) override { return 0; }
    int FSync(int) override { return 0; }
};

// Counts down and lets a waiter know when nothing is left.
class Countdown {
public:
    explicit Countdown(int64_t count) : left_(count) {}
    void Done() {
        std::lock_guard lock(mutex_);
        if (--left_ == 0) {
            cv_.notify_all();
        }
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return left_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int64_t left_;
};

// At most `limit` transfers queued at once.
class Window {
public:
    explicit Window(int limit) : free_(limit) {}
    void Enter() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return free_ > 0; });
        --free_;
    }
    void Leave() {
        {
            std::lock_guard lock(mutex_);
            ++free_;
        }
        cv_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int free_;
};

// A first write waits for the disk loop's first pass, which starts none: do it before timing.
void WarmUp(DiskManager& manager, const std::shared_ptr<BenchTorrent>& torrent, const Content& content) {
    Countdown done(1);
    manager.QueueWrite(torrent, 0, content.data, kBlock, [&](bool) { done.Done(); });
    done.Wait();
}

void BM_DiskManagerWrite(benchmark::State& state) {
    const bool sync = state.range(0) != 0;
    NoSyncLayer noSync;
    Content& content = Content::Get();
    const auto& hashes = content.Hashes(kPieceLength);
    const int64_t total = static_cast<int64_t>(content.data.size());
    fs::path folder = MakeScratch("write");
    std::vector<int64_t> blocks;
    for (int64_t offset = 0; offset < total; offset += kBlock) {
        blocks.push_back(offset);
    }
    std::shuffle(blocks.begin(), blocks.end(), std::mt19937(42));

    double ours = 0;
    std::atomic<int> badHashes{0};
    std::atomic<int> failures{0};
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(folder);
        fs::create_directories(folder);
        auto torrent = std::make_shared<BenchTorrent>(folder, total);
        MainLoop engine;
        auto disk = sync ? std::make_shared<Rivulo::Model::RivuloDiskWriter>()
                         : std::make_shared<Rivulo::Model::RivuloDiskWriter>(noSync);
        auto cache = std::make_shared<MemoryWriter>(disk, kCache);
        DiskManager manager(engine, cache);
        WarmUp(manager, torrent, content);
        std::vector<std::atomic<int>> missing(static_cast<size_t>(torrent->Pieces()));
        for (int32_t piece = 0; piece < torrent->Pieces(); ++piece) {
            const int64_t start = int64_t{piece} * kPieceLength;
            missing[static_cast<size_t>(piece)] =
                static_cast<int>((std::min<int64_t>(start + kPieceLength, total) - start + kBlock - 1) / kBlock);
        }
        Window window(kMaxQueued);
        Countdown stored(torrent->Pieces());
        state.ResumeTiming();

        auto startTime = std::chrono::steady_clock::now();
        for (int64_t offset : blocks) {
            window.Enter();
            const int32_t piece = static_cast<int32_t>(offset / kPieceLength);
            manager.QueueWrite(torrent, offset, std::span<const uint8_t>(content.data).subspan(static_cast<size_t>(offset)),
                               kBlock, [&, piece](bool ok) {
                                   window.Leave();
                                   failures += !ok;
                                   if (--missing[static_cast<size_t>(piece)] != 0) {
                                       return;
                                   }
                                   manager.BeginGetHash(torrent, piece, [&, piece](std::optional<DiskManager::Sha1Value> h) {
                                       if (h != hashes[static_cast<size_t>(piece)]) {
                                           ++badHashes;
                                       }
                                       torrent->SetPiece(piece);
                                       manager.QueueFlush(torrent, piece, [&](bool flushed) {
                                           failures += !flushed;
                                           stored.Done();
                                       });
                                   });
                               });
        }
        stored.Wait();
        manager.CloseFileStreams(torrent)->WaitOne();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
        ours = static_cast<double>(total) / seconds / 1e6;
        state.PauseTiming();
        manager.Dispose();
        state.ResumeTiming();
    }
    fs::remove_all(folder);
    fs::create_directories(folder);
    double dd = DdRate(folder, total, sync);
    fs::remove_all(folder);

    state.SetBytesProcessed(state.iterations() * total);
    state.counters["MBps"] = ours;
    state.counters["dd_MBps"] = dd;
    state.counters["vs_dd"] = dd > 0 ? ours / dd : 0.0;
    state.counters["bad_hashes"] = badHashes.load();
    state.counters["failures"] = failures.load();
}
BENCHMARK(BM_DiskManagerWrite)
    ->ArgName("fdatasync")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// range(0): 1 = the pieces are in the write cache, 0 = only in the files. range(1): pieces hashed
// at once. range(2): the piece length in KiB.
void BM_DiskManagerHash(benchmark::State& state) {
    const bool cached = state.range(0) != 0;
    const int inFlight = static_cast<int>(state.range(1));
    const int32_t pieceLength = static_cast<int32_t>(state.range(2)) * 1024;
    Content& content = Content::Get();
    const auto& hashes = content.Hashes(pieceLength);
    const int64_t total = static_cast<int64_t>(content.data.size());
    fs::path folder = MakeScratch(cached ? "hash-cached" : "hash-files");
    auto torrent = std::make_shared<BenchTorrent>(folder, total, pieceLength);
    auto cache = std::make_shared<MemoryWriter>(std::make_shared<Rivulo::Model::RivuloDiskWriter>(),
                                                cached ? total + kCache : kCache);
    if (cached) {
        for (int64_t offset = 0; offset < total; offset += kBlock) {
            cache->Write(*torrent->Files(), offset, std::span<const uint8_t>(content.data).subspan(static_cast<size_t>(offset)),
                         0, kBlock, pieceLength, total);
        }
    } else {
        for (const auto& file : *torrent->Files()) {
            std::ofstream out(folder / file->Path(), std::ios::binary);
            out.write(reinterpret_cast<const char*>(content.data.data() + file->Offset()),
                      static_cast<std::streamsize>(file->Length()));
        }
    }
    MainLoop engine;
    DiskManager manager(engine, cache);
    const int32_t pieces = torrent->Pieces();
    std::atomic<int> badHashes{0};
    double ours = 0;
    for (auto _ : state) {
        // As the hash check does: each of the `inFlight` chains asks for its next piece from the
        // answer for its last one, on the engine loop.
        Countdown hashed(pieces);
        std::atomic<int32_t> next{0};
        std::function<void()> hashNext;
        hashNext = [&] {
            const int32_t piece = next++;
            if (piece >= pieces) {
                return;
            }
            manager.BeginGetHash(torrent, piece, [&, piece](std::optional<DiskManager::Sha1Value> h) {
                if (h != hashes[static_cast<size_t>(piece)]) {
                    ++badHashes;
                }
                hashed.Done();
                hashNext();
            });
        };
        auto start = std::chrono::steady_clock::now();
        engine.QueueWait([&] {
            for (int i = 0; i < inFlight; ++i) {
                hashNext();
            }
        });
        hashed.Wait();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ours = static_cast<double>(total) / seconds;
    }
    manager.Dispose();
    fs::remove_all(folder);
    const double openssl = RivuloBench::OpensslSha1Best();
    // And our own SHA-1 on one thread over 256 MiB of the same bytes, right now.
    double here = 0;
    {
        const int64_t sample = std::min<int64_t>(total, int64_t{256} << 20);
        Rivulo::Platform::Sha1 sha;
        auto start = std::chrono::steady_clock::now();
        for (int64_t at = 0; at < sample; at += kBlock) {
            sha.Append(std::span<const uint8_t>(content.data).subspan(static_cast<size_t>(at), kBlock));
        }
        benchmark::DoNotOptimize(sha.Finish());
        here = static_cast<double>(sample) /
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetBytesProcessed(state.iterations() * total);
    state.counters["MBps"] = ours / 1e6;
    state.counters["openssl_MBps"] = openssl / 1e6;
    state.counters["vs_openssl"] = openssl > 0 ? ours / openssl : 0.0;
    state.counters["sha1_here_MBps"] = here / 1e6;
    state.counters["vs_sha1_here"] = here > 0 ? ours / here : 0.0;
    state.counters["bad_hashes"] = badHashes.load();
}
BENCHMARK(BM_DiskManagerHash)
    ->ArgNames({"cached", "pieces_at_once", "piece_KiB"})
    ->Args({1, 1, 256})
    ->Args({1, 4, 256})
    ->Args({0, 1, 256})
    ->Args({0, 4, 256})
    ->Args({1, 1, 1024})
    ->Args({0, 1, 1024})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
