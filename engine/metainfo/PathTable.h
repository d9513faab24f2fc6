#pragma once

// A map from views into stored paths (components joined with a separator) to what they name, a file
// or a folder, for a torrent's checks that no file is named twice and none is also a folder. A path is hashed once: one pass gives the hash of
// the whole path and of each folder prefix (PathHashes), and those hashes are what the table is
// searched by. A hash match is compared in full, so a collision costs a comparison, never a wrong
// answer. The views must outlive the table.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace Zelvano::Common {

// FNV-1a over the bytes: the state after a prefix is that prefix's hash.
inline constexpr uint64_t kPathHashSeed = 14695981039346656037ull;
inline constexpr uint64_t PathHashStep(uint64_t hash, char c) noexcept {
    return (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
}
inline uint64_t PathHash(std::string_view text) noexcept {
    uint64_t hash = kPathHashSeed;
    for (char c : text) {
        hash = PathHashStep(hash, c);
    }
    return hash;
}

// The hashes of a path and of its folders, from one pass. A folder is the text before a separator
// that is not the first character; Folders runs from the shallowest to the deepest.
struct PathHashes {
    struct Folder {
        size_t Length;
        uint64_t Hash;
    };
    uint64_t Whole = kPathHashSeed;
    std::vector<Folder> Folders;

    void Compute(std::string_view path, char separator) {
        Folders.clear();
        uint64_t hash = kPathHashSeed;
        for (size_t i = 0; i < path.size(); ++i) {
            if (path[i] == separator && i > 0) {
                Folders.push_back({i, hash});
            }
            hash = PathHashStep(hash, path[i]);
        }
        Whole = hash;
    }
};

class PathTable {
public:
    explicit PathTable(size_t expected = 0) { Rehash(std::bit_ceil(std::max<size_t>(16, expected * 2))); }

    enum class Kind : uint8_t { None, File, Folder };

    // What the text names; None when it is not in the table.
    Kind Find(std::string_view text, uint64_t hash) const noexcept {
        for (size_t i = Mix(hash) & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.Data == nullptr) {
                return Kind::None;
            }
            if (slot.Hash == hash && Equal(slot, text)) {
                return slot.What;
            }
        }
    }
    Kind Find(std::string_view text) const noexcept { return Find(text, PathHash(text)); }

    // False, and the table unchanged, when the text was there already (as either kind).
    bool Insert(std::string_view text, uint64_t hash, Kind what) {
        if ((count_ + 1) * 2 > slots_.size()) {
            Rehash(slots_.size() * 2);
        }
        size_t i = Mix(hash) & mask_;
        for (; slots_[i].Data != nullptr; i = (i + 1) & mask_) {
            if (slots_[i].Hash == hash && Equal(slots_[i], text)) {
                return false;
            }
        }
        // An empty view still needs a non-null mark of use.
        Slot& slot = slots_[i];
        slot.Hash = hash;
        slot.Data = text.data() != nullptr ? text.data() : "";
        slot.Size = text.size();
        slot.What = what;
        ++count_;
        return true;
    }

private:
    struct Slot {
        uint64_t Hash = 0;
        const char* Data = nullptr;  // null: free
        uint64_t Size : 62 = 0;
        Kind What : 2 = Kind::None;
    };

    // FNV's low bits are weak on their own; the table indexes by mixed bits.
    static size_t Mix(uint64_t hash) noexcept {
        hash ^= hash >> 33;
        hash *= 0xff51afd7ed558ccdull;
        hash ^= hash >> 33;
        return static_cast<size_t>(hash);
    }
    static bool Equal(const Slot& slot, std::string_view text) noexcept {
        return slot.Size == text.size() && (text.empty() || std::memcmp(slot.Data, text.data(), text.size()) == 0);
    }
    void Rehash(size_t capacity) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        for (const Slot& slot : old) {
            if (slot.Data != nullptr) {
                size_t i = Mix(slot.Hash) & mask_;
                while (slots_[i].Data != nullptr) {
                    i = (i + 1) & mask_;
                }
                slots_[i] = slot;
            }
        }
    }

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t count_ = 0;
};

}  // namespace Zelvano::Common
