#pragma once

// Shared pieces of the disk writers' tests: a file layer that counts calls and lets a test fail,
// shorten or interrupt them, torrent files laid out like a torrent's, and file helpers.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/client/disk/FileLayer.h"
#include "engine/metainfo/TorrentFile.h"
#include "tests/support/Waits.h"

namespace DiskTest {

using Rivulo::Testing::Eventually;
using Rivulo::Testing::Gate;

using Zelvano::Common::TorrentFile;
using FilePtr = std::shared_ptr<TorrentFile>;

// Each hook, when set, sees the call first: nullopt passes it on unchanged; a negative value is
// returned as the call's failure (-errno) without making it. For PRead and PWrite a positive value
// below the count makes a real transfer of only that many bytes. Hooks are set before the layer
// is shared between threads.
class FaultyFileLayer : public Zelvano::Client::Storage::ForwardingFileLayer {
public:
    std::function<std::optional<int>(const char* path, int flags)> onOpen;
    std::function<std::optional<int64_t>(int fd, size_t count, int64_t offset)> onPRead;
    std::function<std::optional<int64_t>(int fd, size_t count, int64_t offset)> onPWrite;
    std::function<std::optional<int>(int fd, int64_t length)> onFTruncate;
    std::function<std::optional<int>(int fd)> onFDataSync;
    std::function<std::optional<int>(const char* path)> onStat;
    std::function<std::optional<int>(const char* path)> onMkDir;
    std::function<std::optional<int>(const char* from, const char* to, unsigned int flags)> onRename;
    std::function<std::optional<int>(const char* from, const char* to)> onLink;

    std::atomic<int> opens{0}, closes{0}, preads{0}, pwrites{0}, fstats{0}, ftruncates{0}, fdatasyncs{0},
        fsyncs{0}, statCalls{0}, mkdirs{0}, renames{0}, links{0}, unlinks{0};

    int Calls() const {
        return opens + closes + preads + pwrites + fstats + ftruncates + fdatasyncs + fsyncs + statCalls + mkdirs +
               renames + links + unlinks;
    }

    int Open(const char* path, int flags, mode_t mode) override {
        ++opens;
        if (onOpen) {
            if (auto r = onOpen(path, flags)) {
                return *r;
            }
        }
        return Inner().Open(path, flags, mode);
    }
    int Close(int fd) override {
        ++closes;
        return Inner().Close(fd);
    }
    int64_t PRead(int fd, void* buffer, size_t count, int64_t offset) override {
        ++preads;
        if (onPRead) {
            if (auto r = onPRead(fd, count, offset)) {
                if (*r <= 0) {
                    return *r;
                }
                count = std::min<size_t>(count, static_cast<size_t>(*r));
            }
        }
        return Inner().PRead(fd, buffer, count, offset);
    }
    // Reads that may not wait are refused (-EAGAIN) unless a test turns them on; onPReadNoWait
    // then answers for them as onPRead does for PRead.
    bool passNoWaitReads = false;
    std::function<std::optional<int64_t>(int fd, size_t count, int64_t offset)> onPReadNoWait;
    std::atomic<int> noWaitReads{0};
    int64_t PReadNoWait(int fd, void* buffer, size_t count, int64_t offset) override {
        ++noWaitReads;
        if (!passNoWaitReads) {
            return -EAGAIN;
        }
        if (onPReadNoWait) {
            if (auto r = onPReadNoWait(fd, count, offset)) {
                if (*r <= 0) {
                    return *r;
                }
                count = std::min<size_t>(count, static_cast<size_t>(*r));
            }
        }
        return Inner().PReadNoWait(fd, buffer, count, offset);
    }
    int64_t PWrite(int fd, const void* buffer, size_t count, int64_t offset) override {
        ++pwrites;
        if (onPWrite) {
            if (auto r = onPWrite(fd, count, offset)) {
                if (*r <= 0) {
                    return *r;
                }
                count = std::min<size_t>(count, static_cast<size_t>(*r));
            }
        }
        return Inner().PWrite(fd, buffer, count, offset);
    }
    int FStat(int fd, struct stat* info) override {
        ++fstats;
        return Inner().FStat(fd, info);
    }
    int FTruncate(int fd, int64_t length) override {
        ++ftruncates;
        if (onFTruncate) {
            if (auto r = onFTruncate(fd, length)) {
                return *r;
            }
        }
        return Inner().FTruncate(fd, length);
    }
    int FDataSync(int fd) override {
        ++fdatasyncs;
        if (onFDataSync) {
            if (auto r = onFDataSync(fd)) {
                return *r;
            }
        }
        return Inner().FDataSync(fd);
    }
    int FSync(int fd) override {
        ++fsyncs;
        return Inner().FSync(fd);
    }
    int Stat(const char* path, struct stat* info) override {
        ++statCalls;
        if (onStat) {
            if (auto r = onStat(path)) {
                return *r;
            }
        }
        return Inner().Stat(path, info);
    }
    int MkDir(const char* path, mode_t mode) override {
        ++mkdirs;
        if (onMkDir) {
            if (auto r = onMkDir(path)) {
                return *r;
            }
        }
        return Inner().MkDir(path, mode);
    }
    int Rename(const char* from, const char* to, unsigned int flags) override {
        ++renames;
        if (onRename) {
            if (auto r = onRename(from, to, flags)) {
                return *r;
            }
        }
        return Inner().Rename(from, to, flags);
    }
    int Link(const char* from, const char* to) override {
        ++links;
        if (onLink) {
            if (auto r = onLink(from, to)) {
                return *r;
            }
        }
        return Inner().Link(from, to);
    }
    int Unlink(const char* path) override {
        ++unlinks;
        return Inner().Unlink(path);
    }
};

// Files of the given lengths, laid out one after another (offsets set), piece ranges computed for
// pieceLength, all below folder.
inline std::vector<FilePtr> MakeFiles(const std::vector<int64_t>& lengths, const std::filesystem::path& folder,
                                      int32_t pieceLength = 16384, const std::string& prefix = "file") {
    std::vector<FilePtr> files;
    int64_t offset = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        int64_t length = lengths[i];
        int32_t start = static_cast<int32_t>(offset / pieceLength);
        int32_t end = static_cast<int32_t>(length == 0 ? start : (offset + length - 1) / pieceLength);
        std::string name = prefix + std::to_string(i) + ".bin";
        auto file = std::make_shared<TorrentFile>(name, length, name, start, end);
        file->SetOffset(offset);
        file->SetTargetFolder(folder);
        files.push_back(file);
        offset += length;
    }
    return files;
}

inline int64_t TotalSize(const std::vector<FilePtr>& files) {
    int64_t size = 0;
    for (const auto& file : files) {
        size += file->Length();
    }
    return size;
}

// Bytes that differ from position to position and from seed to seed.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed = 1) {
    std::vector<uint8_t> data(size);
    std::mt19937 random(seed);
    for (auto& b : data) {
        b = static_cast<uint8_t>(random());
    }
    return data;
}

inline std::vector<uint8_t> ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWhole(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Bytes the file system has allocated for the file.
inline int64_t AllocatedBytes(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return -1;
    }
    return static_cast<int64_t>(info.st_blocks) * 512;
}

inline bool EndsWith(const char* text, const std::string& suffix) {
    std::string s(text);
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace DiskTest
