#include "engine/metainfo/FileListReader.h"

#include <algorithm>
#include <string_view>

#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/MetainfoValues.h"
#include "engine/metainfo/Utf8.h"

namespace Zelvano::Common::Metainfo {

using BEncoding::BEncodedDictionary;
using BEncoding::BEncodedList;
using BEncoding::BEncodedString;
using BEncoding::BEncodedValue;

namespace {

constexpr bool IsDigit(uint8_t b) noexcept { return b >= '0' && b <= '9'; }
constexpr bool IsWhite(uint8_t b) noexcept { return b == ' ' || (b >= '\t' && b <= '\r'); }

// Readers of bencoding that the decoder has checked: every form the decoder takes is read as it
// reads it (white space after a length's digits, leading zeros, an empty or "-0" number).
std::span<const uint8_t> ReadBytes(const uint8_t*& p) noexcept {
    size_t length = 0;
    while (IsDigit(*p)) {
        length = length * 10 + static_cast<size_t>(*p++ - '0');
    }
    while (*p != ':') {
        ++p;  // white space
    }
    ++p;
    std::span<const uint8_t> bytes(p, length);
    p += length;
    return bytes;
}

int64_t ReadNumber(const uint8_t*& p) noexcept {
    ++p;  // 'i'
    bool negative = *p == '-';
    if (negative) {
        ++p;
    }
    uint64_t magnitude = 0;
    while (*p != 'e') {
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p++ - '0');
    }
    ++p;
    return negative ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
}

void SkipValue(const uint8_t*& p) noexcept {
    size_t depth = 0;
    do {
        if (IsDigit(*p)) {
            ReadBytes(p);
        } else if (*p == 'i') {
            ReadNumber(p);
        } else {
            depth += *p == 'e' ? size_t(-1) : 1;  // 'l' or 'd' opens, 'e' closes
            ++p;
        }
    } while (depth != 0);
}

// Strictly after `previous` in byte order. Keys are short and most differ at their first byte.
bool After(std::span<const uint8_t> previous, std::span<const uint8_t> key) noexcept {
    const size_t n = std::min(previous.size(), key.size());
    for (size_t i = 0; i < n; ++i) {
        if (previous[i] != key[i]) {
            return previous[i] < key[i];
        }
    }
    return previous.size() < key.size();
}

std::string_view Name(std::span<const uint8_t> key) noexcept {
    return {reinterpret_cast<const char*>(key.data()), key.size()};
}

// One component onto the path: as it is when it is valid UTF-8, else with replacements.
void AppendComponent(std::span<const uint8_t> bytes, PathBuilder& path) {
    if (!path.Append(bytes, true)) {
        if (Utf8::IsValid(bytes)) {
            path.Append(bytes);
        } else {
            path.Append(Utf8::Sanitize(bytes));
        }
    }
}

// The path of one item from its decoded list of components.
void JoinPath(const BEncodedList& list, bool keepEmpty, PathBuilder& path) {
    path.Clear();
    for (const auto& item : list) {
        std::span<const uint8_t> bytes = As<BEncodedString>(item).Span();
        if (!bytes.empty() || keepEmpty) {
            AppendComponent(bytes, path);
        }
    }
}

// Keeps the path's buffer.
void Clear(FileItem& item) noexcept {
    item.path.Clear();
    item.length = 0;
    item.md5.reset();
    item.ed2k.reset();
    item.sha1.reset();
}

// One item from its tree, keys in order.
void ReadTree(const std::shared_ptr<BEncodedValue>& value, FileItem& item) {
    Clear(item);
    bool hasPath = false;
    for (const auto& [key, entry] : As<BEncodedDictionary>(value)) {
        std::string_view name = Name(key.Span());
        if (name == "length") {
            item.length = IntegerOf<int64_t>(entry);
        } else if (name == "path") {
            if (!hasPath) {
                JoinPath(As<BEncodedList>(entry), false, item.path);
                hasPath = true;
            }
        } else if (name == "path.utf-8") {
            JoinPath(As<BEncodedList>(entry), true, item.path);
            hasPath = true;
        } else if (name == "md5sum") {
            item.md5 = BytesOf(entry);
        } else if (name == "ed2k") {
            item.ed2k = BytesOf(entry);
        } else if (name == "sha1") {
            item.sha1 = BytesOf(entry);
        }
    }
}

}  // namespace

FileListReader::FileListReader(std::span<const uint8_t> bytes) {
    if (bytes.empty() || bytes.front() != 'l') {
        decoded_ = BEncodedValue::Decode(bytes);
        list_ = &As<BEncodedList>(decoded_);  // throws: it is not a list
        return;
    }
    p_ = bytes.data() + 1;
    bytes_ = bytes.size();
}

size_t FileListReader::ExpectedCount() const noexcept {
    // An item of a file list takes a few dozen bytes: its length, a path and the keys.
    return list_ != nullptr ? list_->Count() : bytes_ / 64 + 1;
}

bool FileListReader::Next(FileItem& item) {
    if (list_ != nullptr) {
        if (index_ == list_->Count()) {
            return false;
        }
        ReadTree((*list_)[index_++], item);
        return true;
    }
    if (*p_ == 'e') {
        return false;
    }
    const uint8_t* start = p_;
    if (!ReadPlainly(item)) {
        p_ = start;
        SkipValue(p_);
        ReadTree(BEncodedValue::Decode(std::span(start, p_)), item);
    }
    return true;
}

// The common item: a dictionary whose keys are in order, a number for the length, lists of strings
// for the paths and strings for the hashes. False, with the item half read, for anything else.
bool FileListReader::ReadPlainly(FileItem& item) {
    if (*p_ != 'd') {
        return false;
    }
    ++p_;
    Clear(item);
    bool hasPath = false;
    std::span<const uint8_t> previous;
    bool first = true;
    while (*p_ != 'e') {
        std::span<const uint8_t> key = ReadBytes(p_);
        if (!first && !After(previous, key)) {
            return false;
        }
        first = false;
        previous = key;
        std::string_view name = Name(key);
        if (name == "length") {
            if (*p_ != 'i') {
                return false;
            }
            item.length = ReadNumber(p_);
        } else if (name == "path" || name == "path.utf-8") {
            if (*p_ != 'l') {
                return false;
            }
            const bool utf8 = name.size() != 4;
            if (hasPath && !utf8) {
                SkipValue(p_);
            } else if (!JoinPlainly(utf8, item.path)) {
                return false;
            }
            hasPath = true;
        } else if (name == "md5sum" || name == "ed2k" || name == "sha1") {
            if (!IsDigit(*p_)) {
                return false;
            }
            std::span<const uint8_t> bytes = ReadBytes(p_);
            TorrentFile::Bytes& target = name == "md5sum" ? item.md5 : name == "ed2k" ? item.ed2k : item.sha1;
            target.emplace(bytes.begin(), bytes.end());
        } else {
            SkipValue(p_);
        }
    }
    ++p_;
    return true;
}

bool FileListReader::JoinPlainly(bool keepEmpty, PathBuilder& path) {
    path.Clear();
    ++p_;  // 'l'
    while (*p_ != 'e') {
        if (!IsDigit(*p_)) {
            return false;
        }
        std::span<const uint8_t> bytes = ReadBytes(p_);
        if (!bytes.empty() || keepEmpty) {
            AppendComponent(bytes, path);
        }
    }
    ++p_;
    return true;
}

}  // namespace Zelvano::Common::Metainfo
