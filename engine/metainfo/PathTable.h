#pragma once

// The stored paths of a torrent's files (components joined with '\') as its load checks them, in
// the one pass that copies their bytes:
// - PathBuilder joins the components a word at a time and, in the same pass, tells whether the path
//   is safe as it stands (what a TorrentFile keeps unchanged: TorrentPath::IsSanitised and no
//   shortcut extension) and hashes it; ScanPath does the same for a whole text.
// - PathHashes: the hash of the path and of each folder prefix, from that pass. The hash takes each
//   run of bytes between separators in 8-byte words (the last one padded) and then its length, and
//   each separator as a step of its own, so the state at a separator is the hash of the text before
//   it, whatever the text holds.
// - PathTable: views into the stored paths mapped to what they name, a file or a folder, searched by
//   those hashes, for the checks that no file is named twice and none is also a folder. A hash match
//   is compared in full, so a collision costs a comparison, never a wrong answer. The views must
//   outlive the table.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace Zelvano::Common {

inline constexpr uint64_t kPathHashSeed = 0x9E3779B97F4A7C15ull;

// The hashes of a path and of its folders, from one pass. A folder is the text before a separator
// that is not the first character; Folders runs from the shallowest to the deepest.
struct PathHashes {
    struct Folder {
        size_t Length;
        uint64_t Hash;
    };
    uint64_t Whole = kPathHashSeed;
    std::vector<Folder> Folders;

    // Those of a whole text.
    void Compute(std::string_view path);
};

uint64_t PathHash(std::string_view text);

// A name the desktop would run as a shortcut (".lnk", ".url", ".wsh" in any case).
bool IsShortcutName(std::string_view name) noexcept;

// Whether `path` is safe as it stands, as PathBuilder judges it; its hashes into `hashes` when given.
bool ScanPath(std::string_view path, PathHashes* hashes = nullptr);

class PathBuilder {
public:
    void Clear() noexcept;

    // Appends one component. With `asciiOnly`, a component that is not all ASCII is left out and
    // the call returns false (the caller checks its UTF-8 and appends what it makes of it).
    bool Append(std::span<const uint8_t> component, bool asciiOnly = false);
    bool Append(std::string_view component) {
        return Append(std::span(reinterpret_cast<const uint8_t*>(component.data()), component.size()));
    }

    std::string_view Text() const noexcept { return {buffer_.get(), size_}; }
    bool Safe() const noexcept;
    // Those of Text() when it is Safe(); when it is not, they mean nothing.
    const PathHashes& Hashes() const noexcept { return hashes_; }

private:
    std::unique_ptr<char[]> buffer_;
    size_t capacity_ = 0;
    size_t size_ = 0;
    size_t lastStart_ = 0;  // where the last component starts
    bool any_ = false;      // a component was appended (perhaps an empty one)
    bool clean_ = true;     // every component so far is safe
    PathHashes hashes_;
};

class PathTable {
public:
    // Room for `expected` texts before it grows.
    explicit PathTable(size_t expected = 0) {
        entries_.reserve(expected);
        Rehash(std::bit_ceil(std::max<size_t>(16, expected + expected / 2 + 1)));
    }

    enum class Kind : uint8_t { None, File, Folder };

    // What the text names; None when it is not in the table.
    Kind Find(std::string_view text, uint64_t hash) const noexcept {
        const uint64_t mixed = Mix(hash);
        for (size_t i = mixed & mask_;; i = (i + 1) & mask_) {
            const Slot slot = slots_[i];
            if (slot.Entry == 0) {
                return Kind::None;
            }
            if (slot.Tag == Tag(mixed)) {
                const Entry& entry = entries_[slot.Entry - 1];
                if (entry.Hash == hash && Equal(entry, text)) {
                    return entry.What;
                }
            }
        }
    }
    Kind Find(std::string_view text) const noexcept { return Find(text, PathHash(text)); }

    // False, and the table unchanged, when the text was there already (as either kind).
    bool Insert(std::string_view text, uint64_t hash, Kind what) {
        if ((entries_.size() + 1) * 4 > slots_.size() * 3) {
            Rehash(slots_.size() * 2);
        }
        const uint64_t mixed = Mix(hash);
        size_t i = mixed & mask_;
        for (; slots_[i].Entry != 0; i = (i + 1) & mask_) {
            if (slots_[i].Tag == Tag(mixed)) {
                const Entry& entry = entries_[slots_[i].Entry - 1];
                if (entry.Hash == hash && Equal(entry, text)) {
                    return false;
                }
            }
        }
        // An empty view still needs a pointer to compare.
        entries_.push_back({hash, text.data() != nullptr ? text.data() : "", static_cast<uint32_t>(text.size()), what});
        slots_[i] = {Tag(mixed), static_cast<uint32_t>(entries_.size())};
        return true;
    }

private:
    // The table proper is small (a tag and an index); the texts are in a list in insertion order.
    struct Slot {
        uint32_t Tag = 0;
        uint32_t Entry = 0;  // 0: free, else the entry's index + 1
    };
    struct Entry {
        uint64_t Hash;
        const char* Data;
        uint32_t Size;  // stored paths are shorter: a file's path length is a uint32_t
        Kind What;
    };

    // The path hash's low bits are weak on their own; the table indexes by mixed bits.
    static uint64_t Mix(uint64_t hash) noexcept {
        hash ^= hash >> 33;
        hash *= 0xff51afd7ed558ccdull;
        hash ^= hash >> 33;
        return hash;
    }
    static uint32_t Tag(uint64_t mixed) noexcept { return static_cast<uint32_t>(mixed >> 32); }
    // Paths are short: compared a word at a time in place rather than by a call.
    static bool Equal(const Entry& entry, std::string_view text) noexcept {
        if (entry.Size != text.size()) {
            return false;
        }
        const char* a = entry.Data;
        const char* b = text.data();
        size_t n = text.size();
        for (; n >= 8; n -= 8, a += 8, b += 8) {
            uint64_t x;
            uint64_t y;
            std::memcpy(&x, a, 8);
            std::memcpy(&y, b, 8);
            if (x != y) {
                return false;
            }
        }
        for (; n > 0; --n) {
            if (*a++ != *b++) {
                return false;
            }
        }
        return true;
    }
    void Rehash(size_t capacity) {
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        for (size_t e = 0; e < entries_.size(); ++e) {
            const uint64_t mixed = Mix(entries_[e].Hash);
            size_t i = mixed & mask_;
            while (slots_[i].Entry != 0) {
                i = (i + 1) & mask_;
            }
            slots_[i] = {Tag(mixed), static_cast<uint32_t>(e + 1)};
        }
    }

    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
    size_t mask_ = 0;
};

}  // namespace Zelvano::Common
