#include "engine/metainfo/TorrentFile.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <utility>

#include "engine/metainfo/TorrentPath.h"

namespace Zelvano::Common {

namespace {

// Names the desktop would run as shortcuts get a harmless extension.
std::string FixPath(std::string path) {
    std::string fixed = TorrentPath::IsSanitised(path) ? std::move(path) : TorrentPath::Sanitise(path);
    size_t slash = fixed.find_last_of(TorrentPath::Separator);
    std::string_view last = std::string_view(fixed).substr(slash == std::string::npos ? 0 : slash + 1);
    size_t dot = last.find_last_of('.');
    if (dot != std::string_view::npos && last.size() - dot == 4) {
        std::string_view ext = last.substr(dot);
        auto is = [ext](std::string_view lower) {
            return std::equal(ext.begin(), ext.end(), lower.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            });
        };
        if (is(".lnk") || is(".url") || is(".wsh")) {
            fixed += "~winrt";
        }
    }
    return fixed;
}

int32_t BitCount(int32_t startIndex, int32_t endIndex) {
    int64_t count = int64_t{endIndex} - startIndex + 1;
    return count > 0 ? static_cast<int32_t>(count) : 0;
}

}  // namespace

TorrentFile::TorrentFile(std::string path, int64_t length) : TorrentFile(path, length, path, 0, 0) {}

TorrentFile::TorrentFile(std::string path, int64_t length, std::string fullPath)
    : TorrentFile(std::move(path), length, std::move(fullPath), 0, 0) {}

TorrentFile::TorrentFile(std::string path, int64_t length, int32_t startIndex, int32_t endIndex)
    : TorrentFile(path, length, path, startIndex, endIndex) {}

TorrentFile::TorrentFile(std::string path, int64_t length, std::string fullPath, int32_t startIndex,
                         int32_t endIndex)
    : TorrentFile(std::move(path), length, std::move(fullPath), startIndex, endIndex, std::nullopt,
                  std::nullopt, std::nullopt) {}

TorrentFile::TorrentFile(std::string path, int64_t length, std::string fullPath, int32_t startIndex,
                         int32_t endIndex, Bytes md5, Bytes ed2k, Bytes sha1)
    : bitfield_(BitCount(startIndex, endIndex)),
      storedBitfield_(bitfield_.Clone()),
      ed2k_(std::move(ed2k)),
      endPiece_(endIndex),
      fullPath_(FixPath(fullPath)),
      length_(length),
      md5_(std::move(md5)),
      path_(path == fullPath ? fullPath_ : FixPath(std::move(path))),
      sha1_(std::move(sha1)),
      startPiece_(startIndex) {}

TorrentFile::TorrentFile(std::string path, int64_t length, int32_t startIndex, int32_t endIndex, Bytes md5,
                         Bytes ed2k, Bytes sha1)
    : bitfield_(BitCount(startIndex, endIndex)),
      storedBitfield_(bitfield_.Clone()),
      ed2k_(std::move(ed2k)),
      endPiece_(endIndex),
      fullPath_(FixPath(std::move(path))),
      length_(length),
      md5_(std::move(md5)),
      path_(fullPath_),
      sha1_(std::move(sha1)),
      startPiece_(startIndex) {}

std::string TorrentFile::FullPath() const {
    std::lock_guard lock(locker_);
    return fullPath_;
}

void TorrentFile::SetFullPath(std::string_view fullPath) {
    std::string fixed = FixPath(std::string(fullPath));
    std::lock_guard lock(locker_);
    fullPath_ = std::move(fixed);
}

void TorrentFile::Rename(std::string path) {
    std::lock_guard lock(locker_);
    path_ = path;
    fullPath_ = std::move(path);
}

std::optional<std::filesystem::path> TorrentFile::TargetFolder() const {
    std::lock_guard lock(locker_);
    return targetFolder_;
}

void TorrentFile::SetTargetFolder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(locker_);
    targetFolder_ = std::move(folder);
}

std::optional<bool> TorrentFile::Exists() const {
    std::lock_guard lock(locker_);
    return exists_;
}

void TorrentFile::SetExists(std::optional<bool> exists) {
    std::lock_guard lock(locker_);
    exists_ = exists;
}

bool TorrentFile::Completed() const noexcept {
    return bitfield_.AllTrue() && storedBitfield_.AllTrue();
}

int64_t TorrentFile::BytesDownloaded() const noexcept {
    if (bitfield_.Length() == 0) {
        return 0;
    }
    double share = static_cast<double>(bitfield_.TrueCount()) / bitfield_.Length();
    return static_cast<int64_t>(share * 100 * static_cast<double>(length_) / 100);
}

BitField& TorrentFile::GetSelector(int32_t totalPieces) {
    if (!selector_) {
        selector_.emplace(std::max(totalPieces, 0));
        int32_t last = std::min(endPiece_, selector_->Length() - 1);
        for (int32_t i = std::max(startPiece_, 0); i <= last; ++i) {
            selector_->Set(i, true);
        }
    }
    return *selector_;
}

int32_t TorrentFile::GetHashCode() const noexcept {
    return static_cast<int32_t>(std::hash<std::string>()(path_));
}

std::string TorrentFile::ToString() const {
    return "File: " + path_ + " StartIndex: " + std::to_string(startPiece_) +
           " EndIndex: " + std::to_string(endPiece_);
}

}  // namespace Zelvano::Common
