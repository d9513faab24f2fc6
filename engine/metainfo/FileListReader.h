#pragma once

// The "files" list of a metainfo, one item at a time: from the decoded list, or straight from the
// list's bytes when the decoder only checked them (DecodeDocument's skipped value). Either way an
// item gives the same path (its components joined with '\', invalid UTF-8 replaced, checked and
// hashed as it is joined), length and hashes, and fails the same way: an item the byte reader does not take plainly (keys out of
// order, a value of another kind or form) is decoded on its own and read from its tree.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/metainfo/BEncodedList.h"
#include "engine/metainfo/BEncodedValue.h"
#include "engine/metainfo/PathTable.h"
#include "engine/metainfo/TorrentFile.h"

namespace Zelvano::Common::Metainfo {

struct FileItem {
    PathBuilder path;  // empty when the item has none
    int64_t length = 0;
    TorrentFile::Bytes md5;
    TorrentFile::Bytes ed2k;
    TorrentFile::Bytes sha1;
};

class FileListReader {
public:
    // The items of a decoded list.
    explicit FileListReader(const BEncoding::BEncodedList& list) noexcept : list_(&list) {}
    // The items of the one value in `bytes`, which the strict decoder has accepted; a value that is
    // not a list fails as its cast to one would.
    explicit FileListReader(std::span<const uint8_t> bytes);

    // The next item into `item`; false after the last.
    bool Next(FileItem& item);
    // About how many items there are (exact for a decoded list), to size what is built from them.
    size_t ExpectedCount() const noexcept;

private:
    bool ReadPlainly(FileItem& item);
    bool JoinPlainly(bool keepEmpty, PathBuilder& path);

    const BEncoding::BEncodedList* list_ = nullptr;
    std::shared_ptr<BEncoding::BEncodedValue> decoded_;  // the list, when its bytes were not one
    size_t index_ = 0;
    const uint8_t* p_ = nullptr;
    size_t bytes_ = 0;
};

}  // namespace Zelvano::Common::Metainfo
