#pragma once

// One file of a torrent: its place in the piece sequence, its priority and its per-piece progress.
//
// A file keeps little of its own: its path is a view into text that the torrent keeps alive as long
// as any of its files (or into the file's own copy, when it was made on its own or renamed), and the
// fields most files never use (the hashes, a full path other than the path, the target folder, the
// selector) live in a block made on first use.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/metainfo/BitField.h"

namespace Zelvano::Common {

enum class Priority : int32_t {
    DoNotDownload = 0,
    Lowest = 1,
    Low = 2,
    Normal = 4,
    High = 8,
    Highest = 16,
    Immediate = 32,
};

class TorrentFile {
public:
    using Bytes = std::optional<std::vector<uint8_t>>;

    TorrentFile(std::string path, int64_t length);
    TorrentFile(std::string path, int64_t length, std::string fullPath);
    TorrentFile(std::string path, int64_t length, int32_t startIndex, int32_t endIndex);
    TorrentFile(std::string path, int64_t length, std::string fullPath, int32_t startIndex, int32_t endIndex);
    // The path and full path are made safe (TorrentPath.h): relative, no "." or "..", separators '\'.
    // An end index below the start index (a torrent of 0 pieces) gives empty bit fields.
    TorrentFile(std::string path, int64_t length, std::string fullPath, int32_t startIndex, int32_t endIndex,
                Bytes md5, Bytes ed2k, Bytes sha1);
    // The path serves as the full path too (what a metainfo's file list gives).
    TorrentFile(std::string path, int64_t length, int32_t startIndex, int32_t endIndex, Bytes md5, Bytes ed2k,
                Bytes sha1);

    TorrentFile(const TorrentFile&) = delete;
    TorrentFile& operator=(const TorrentFile&) = delete;

    // One bit per piece the file touches (EndPieceIndex - StartPieceIndex + 1).
    Common::BitField& BitField() noexcept { return bitfield_; }
    const Common::BitField& BitField() const noexcept { return bitfield_; }
    Common::BitField& StoredBitfield() noexcept { return storedBitfield_; }
    const Common::BitField& StoredBitfield() const noexcept { return storedBitfield_; }

    const Bytes& ED2K() const noexcept;
    const Bytes& MD5() const noexcept;
    void SetMD5(Bytes md5);
    const Bytes& SHA1() const noexcept;

    int32_t StartPieceIndex() const noexcept { return startPiece_; }
    int32_t EndPieceIndex() const noexcept { return endPiece_; }
    int64_t Length() const noexcept { return length_; }
    // Offset of the file's first byte in the concatenation of all files.
    int64_t Offset() const noexcept { return offset_.load(std::memory_order_relaxed); }
    void SetOffset(int64_t offset) noexcept { offset_.store(offset, std::memory_order_relaxed); }

    // Relative to the torrent's folder, components joined with '\'. Valid while the file lives.
    std::string_view Path() const noexcept { return {pathData_, pathLength_}; }
    // Relative to TargetFolder, components joined with '\'. Read and written from any thread.
    std::string FullPath() const;
    // Made safe like the constructor's paths.
    void SetFullPath(std::string_view fullPath);

    Common::Priority Priority() const noexcept {
        return static_cast<Common::Priority>(priority_.load(std::memory_order_relaxed));
    }
    void SetPriority(Common::Priority priority) noexcept {
        priority_.store(static_cast<int16_t>(priority), std::memory_order_relaxed);
        priorityChanges_.fetch_add(1, std::memory_order_release);
    }
    // How many priority writes any file has seen: a reader that kept priorities checks them again
    // only when this moved.
    static uint64_t PriorityChanges() noexcept { return priorityChanges_.load(std::memory_order_acquire); }

    // The folder that holds the file; absent until the application sets it.
    std::optional<std::filesystem::path> TargetFolder() const;
    void SetTargetFolder(std::optional<std::filesystem::path> folder);

    // Unset until someone looked.
    std::optional<bool> Exists() const;
    void SetExists(std::optional<bool> exists);

    // Every bit of BitField and of StoredBitfield is set.
    bool Completed() const noexcept;
    // The share of set bits times the length, truncated; 0 for a file that touches no piece.
    int64_t BytesDownloaded() const noexcept;

    // A field over the whole torrent with the file's pieces set, made on the first call; later calls
    // return the same field whatever count they pass. Bits past the count are not set.
    Common::BitField& GetSelector(int32_t totalPieces);

    // Same length and same path.
    bool Equals(const TorrentFile& other) const noexcept {
        return length_ == other.length_ && Path() == other.Path();
    }
    int32_t GetHashCode() const noexcept;
    // "File: " + path + " StartIndex: " + start + " EndIndex: " + end.
    std::string ToString() const;

    ~TorrentFile();

private:
    friend class Torrent;
    struct Extra;
    struct Loaded {};

    // The torrent's: `path` is safe already and lies in text the torrent keeps alive for the file.
    TorrentFile(Loaded, std::string_view path, int64_t length, int32_t startIndex, int32_t endIndex);
    // What the constructors make of a path from outside, and whether a path is that already.
    static std::string SafePath(std::string path);
    static bool IsSafePath(std::string_view path) noexcept;
    void SetHashes(Bytes md5, Bytes ed2k, Bytes sha1);
    void SetPath(std::string_view path);
    // The torrent renames files apart that would land on one path.
    void Rename(std::string path);
    // The block of rarely used fields, made on first use (under the file's lock).
    Extra& Ensure();
    const Extra* Find() const noexcept { return extra_.load(std::memory_order_acquire); }
    // Guards the full path, the target folder and the making of the extra block; shared by a few
    // files, so that a file carries no lock of its own.
    std::mutex& Lock() const noexcept;

    Common::BitField bitfield_;
    Common::BitField storedBitfield_;
    int64_t length_;
    std::atomic<int64_t> offset_{0};
    int32_t startPiece_;
    int32_t endPiece_;
    const char* pathData_ = nullptr;
    std::atomic<Extra*> extra_{nullptr};
    uint32_t pathLength_ = 0;
    std::atomic<int16_t> priority_{static_cast<int16_t>(Common::Priority::Normal)};  // the values all fit
    std::atomic<int8_t> exists_{-1};  // -1 unset, else 0 or 1
    static inline std::atomic<uint64_t> priorityChanges_{0};
};

}  // namespace Zelvano::Common
