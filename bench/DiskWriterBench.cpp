// 1 GiB of 16 KiB blocks in random order through DiskWriter into a temporary folder, each piece's
// files flushed when the piece is complete (as the engine does after its hash check), with and
// without fdatasync behind those flushes. Beside it, dd writing the same amount in the same run
// (sequential 16 KiB blocks; with syncs also dd syncing every 256 KiB, one piece, as we do).
// Counters: MB/s, system calls per block, dd's MB/s and our rate over dd's.
//
// RIVULO_BENCH_DISK_MB sets the amount (default 1024).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/client/disk/DiskWriter.h"
#include "engine/client/disk/FileLayer.h"

namespace {

namespace fs = std::filesystem;
using Zelvano::Client::PieceWriters::DiskWriter;
using Zelvano::Client::PieceWriters::PieceWriter;
using Zelvano::Common::TorrentFile;

constexpr int64_t kBlock = 16384;
constexpr int32_t kPieceLength = 256 * 1024;
constexpr int kFiles = 16;

int64_t TotalBytes() {
    const char* mb = std::getenv("RIVULO_BENCH_DISK_MB");
    int64_t value = mb != nullptr ? std::atoll(mb) : 1024;
    return std::max<int64_t>(value, 16) << 20;
}

// Counts every call; with syncs off, fdatasync succeeds without reaching the disk.
class CountingLayer final : public Zelvano::Client::Storage::ForwardingFileLayer {
public:
    explicit CountingLayer(bool sync) : sync_(sync) {}
    std::atomic<int64_t> calls{0};

    int Open(const char* p, int f, mode_t m) override { return ++calls, Inner().Open(p, f, m); }
    int Close(int fd) override { return ++calls, Inner().Close(fd); }
    int64_t PRead(int fd, void* b, size_t c, int64_t o) override { return ++calls, Inner().PRead(fd, b, c, o); }
    int64_t PWrite(int fd, const void* b, size_t c, int64_t o) override {
        return ++calls, Inner().PWrite(fd, b, c, o);
    }
    int FStat(int fd, struct stat* s) override { return ++calls, Inner().FStat(fd, s); }
    int FTruncate(int fd, int64_t l) override { return ++calls, Inner().FTruncate(fd, l); }
    int FDataSync(int fd) override { return ++calls, sync_ ? Inner().FDataSync(fd) : 0; }
    int FSync(int fd) override { return ++calls, sync_ ? Inner().FSync(fd) : 0; }
    int Stat(const char* p, struct stat* s) override { return ++calls, Inner().Stat(p, s); }
    int MkDir(const char* p, mode_t m) override { return ++calls, Inner().MkDir(p, m); }
    int Rename(const char* a, const char* b, unsigned int f) override { return ++calls, Inner().Rename(a, b, f); }
    int Link(const char* a, const char* b) override { return ++calls, Inner().Link(a, b); }
    int Unlink(const char* p) override { return ++calls, Inner().Unlink(p); }

private:
    bool sync_;
};

fs::path MakeScratch(const std::string& name) {
    fs::path path = fs::temp_directory_path() / ("rivulo-bench-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
}

// MB/s of dd writing `bytes` into folder with the given block size and flags, or 0 when dd cannot
// run.
double DdRate(const fs::path& folder, int64_t bytes, int64_t blockSize, const std::string& flags) {
    fs::path target = folder / "dd.bin";
    std::string command = "dd if=/dev/zero of='" + target.string() + "' bs=" + std::to_string(blockSize) +
                          " count=" + std::to_string(bytes / blockSize) + " " + flags + " 2>/dev/null";
    auto start = std::chrono::steady_clock::now();
    int status = std::system(command.c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove(target);
    return status == 0 && seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0;
}

void BM_DiskWriterRandomBlocks(benchmark::State& state) {
    const bool sync = state.range(0) != 0;
    const int64_t total = TotalBytes();
    const int64_t fileLength = total / kFiles;
    fs::path folder = MakeScratch(sync ? "sync" : "nosync");

    std::vector<int64_t> blocks;
    for (int64_t offset = 0; offset < total; offset += kBlock) {
        blocks.push_back(offset);
    }
    std::shuffle(blocks.begin(), blocks.end(), std::mt19937(42));
    std::vector<uint8_t> pattern(1 << 20);
    std::mt19937 random(7);
    for (auto& b : pattern) {
        b = static_cast<uint8_t>(random());
    }
    const int32_t pieces = static_cast<int32_t>((total + kPieceLength - 1) / kPieceLength);

    double ours = 0;
    int64_t calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::vector<std::shared_ptr<TorrentFile>> files;
        for (int i = 0; i < kFiles; ++i) {
            int64_t offset = int64_t{i} * fileLength;
            std::string name = "file" + std::to_string(i) + ".bin";
            auto file = std::make_shared<TorrentFile>(name, fileLength, name, static_cast<int32_t>(offset / kPieceLength),
                                                      static_cast<int32_t>((offset + fileLength - 1) / kPieceLength));
            file->SetOffset(offset);
            file->SetTargetFolder(folder);
            files.push_back(file);
        }
        std::vector<int> missing(static_cast<size_t>(pieces), kPieceLength / static_cast<int>(kBlock));
        CountingLayer layer(sync);
        state.ResumeTiming();

        auto start = std::chrono::steady_clock::now();
        {
            DiskWriter writer(DiskWriter::DefaultMaxOpenFiles, layer);
            for (int64_t offset : blocks) {
                std::span<const uint8_t> data(pattern.data() + (offset % static_cast<int64_t>(pattern.size())),
                                              static_cast<size_t>(kBlock));
                writer.Write(files, offset, data, 0, static_cast<int32_t>(kBlock), kPieceLength, total);
                int32_t piece = static_cast<int32_t>(offset / kPieceLength);
                if (--missing[static_cast<size_t>(piece)] != 0) {
                    continue;
                }
                // The files of the piece: here each piece lies inside one file.
                const auto& file = files[static_cast<size_t>(int64_t{piece} * kPieceLength / fileLength)];
                file->BitField().Set(piece - file->StartPieceIndex(), true);
                writer.Flush(std::span<const std::shared_ptr<TorrentFile>>(&file, 1), int64_t{piece} * kPieceLength,
                             kPieceLength);
            }
            writer.Close(std::span<const std::shared_ptr<TorrentFile>>(files));
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ours = static_cast<double>(total) / seconds / 1e6;
        calls = layer.calls.load();
    }
    // After the timed loop: dd on the same folder's file system, same amount.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // 16 KiB blocks, one sync at the end (or none).
    double dd = DdRate(folder, total, kBlock, sync ? "conv=fdatasync" : "");
    // With syncs: also dd syncing every piece-sized write, the durability our flushes give.
    double ddPerPiece = sync ? DdRate(folder, total, kPieceLength, "oflag=dsync") : 0.0;
    fs::remove_all(folder);

    state.SetBytesProcessed(state.iterations() * total);
    state.counters["MBps"] = ours;
    state.counters["syscalls_per_block"] = static_cast<double>(calls) / static_cast<double>(blocks.size());
    state.counters["dd_MBps"] = dd;
    state.counters["vs_dd"] = dd > 0 ? ours / dd : 0.0;
    if (sync) {
        state.counters["dd_dsync_per_piece_MBps"] = ddPerPiece;
    }
}

BENCHMARK(BM_DiskWriterRandomBlocks)
    ->ArgName("fdatasync")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
