#include "engine/metainfo/PathTable.h"

#include "engine/metainfo/TorrentPath.h"

namespace Zelvano::Common {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t kSeparatorStep = ~uint64_t{0};  // a value no run's length takes
constexpr uint64_t kPad = kOnes * 'A';             // fills a run's last word: a byte that is fine in a name

constexpr uint64_t HashStep(uint64_t hash, uint64_t word) noexcept {
    return (std::rotl(hash, 5) ^ word) * 0x517CC1B727220A95ull;
}

// Whether any byte of the word is zero, or below `n` (n <= 128): exact for the word as a whole.
constexpr uint64_t HasZero(uint64_t word) noexcept { return (word - kOnes) & ~word & kHighBits; }
constexpr uint64_t HasBelow(uint64_t word, uint8_t n) noexcept { return (word - kOnes * n) & ~word & kHighBits; }

// A byte that a name may not hold: a control character or either separator.
constexpr uint64_t HasInvalid(uint64_t word) noexcept {
    return HasBelow(word, 0x20) | HasZero(word ^ (kOnes * '/')) | HasZero(word ^ (kOnes * '\\'));
}

// The last `n` (1 to 7) bytes of a run as a word, padded, read without a call and without a byte
// past the run: two loads that may overlap.
inline uint64_t TailWord(const char* p, size_t n) noexcept {
    uint64_t word = 0;
    if (n >= 4) {
        uint32_t low;
        uint32_t high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + n - 4, 4);
        word = low | uint64_t{high} << (8 * (n - 4));
    } else if (n >= 2) {
        uint16_t low;
        uint16_t high;
        std::memcpy(&low, p, 2);
        std::memcpy(&high, p + n - 2, 2);
        word = low | uint64_t{high} << (8 * (n - 2));
    } else {
        word = static_cast<uint8_t>(*p);
    }
    return word | (kPad << (8 * n));
}

struct Run {
    uint64_t hash;
    bool bad;   // not a safe component
    bool high;  // holds bytes past ASCII
};

// One run of bytes between separators, hashed and checked word by word, and copied to `out` when
// given (which takes up to 7 bytes past the run). An empty run leaves the hash as it is.
template <bool Copy>
Run ScanRun(const char* p, size_t n, char* out, uint64_t hash) noexcept {
    if (n == 0) {
        return {hash, true, false};
    }
    uint64_t invalid = 0;
    uint64_t high = 0;
    size_t at = 0;
    for (; at + 8 <= n; at += 8) {
        uint64_t word;
        std::memcpy(&word, p + at, 8);
        if constexpr (Copy) {
            std::memcpy(out + at, &word, 8);
        }
        invalid |= HasInvalid(word);
        high |= word & kHighBits;
        hash = HashStep(hash, word);
    }
    if (at < n) {
        const uint64_t word = TailWord(p + at, n - at);
        if constexpr (Copy) {
            std::memcpy(out + at, &word, 8);
        }
        invalid |= HasInvalid(word);
        high |= word & kHighBits;
        hash = HashStep(hash, word);
    }
    const bool bad = invalid != 0 || n > TorrentPath::MaxNameBytes || p[n - 1] == '.';
    return {HashStep(hash, n), bad, high != 0};
}

}  // namespace

bool IsShortcutName(std::string_view name) noexcept {
    if (name.size() < 4 || name[name.size() - 4] != '.') {
        return false;
    }
    char ext[3];
    for (size_t i = 0; i < 3; ++i) {
        const char c = name[name.size() - 3 + i];
        ext[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view lower(ext, 3);
    return lower == "lnk" || lower == "url" || lower == "wsh";
}

bool ScanPath(std::string_view path, PathHashes* hashes) {
    if (hashes != nullptr) {
        hashes->Folders.clear();
    }
    bool clean = true;
    uint64_t hash = kPathHashSeed;
    size_t start = 0;
    for (;;) {
        size_t end = path.find(TorrentPath::Separator, start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const Run run = ScanRun<false>(path.data() + start, end - start, nullptr, hash);
        clean = clean && !run.bad;
        hash = run.hash;
        if (end == path.size()) {
            break;
        }
        if (hashes != nullptr && end > 0) {
            hashes->Folders.push_back({end, hash});
        }
        hash = HashStep(hash, kSeparatorStep);
        start = end + 1;
    }
    if (hashes != nullptr) {
        hashes->Whole = hash;
    }
    return clean && !IsShortcutName(path.substr(start));
}

void PathHashes::Compute(std::string_view path) { ScanPath(path, this); }

uint64_t PathHash(std::string_view text) {
    PathHashes hashes;
    hashes.Compute(text);
    return hashes.Whole;
}

void PathBuilder::Clear() noexcept {
    size_ = 0;
    lastStart_ = 0;
    any_ = false;
    clean_ = true;
    hashes_.Whole = kPathHashSeed;
    hashes_.Folders.clear();
}

bool PathBuilder::Append(std::span<const uint8_t> component, bool asciiOnly) {
    const size_t n = component.size();
    // A separator, the bytes and the last word's padding.
    if (size_ + n + 9 > capacity_) {
        const size_t capacity = std::max<size_t>({64, capacity_ * 2, size_ + n + 9});
        auto buffer = std::make_unique<char[]>(capacity);
        if (size_ != 0) {
            std::memcpy(buffer.get(), buffer_.get(), size_);
        }
        buffer_ = std::move(buffer);
        capacity_ = capacity;
    }
    const size_t start = any_ ? size_ + 1 : 0;
    const uint64_t hash = any_ ? HashStep(hashes_.Whole, kSeparatorStep) : hashes_.Whole;
    const Run run = ScanRun<true>(reinterpret_cast<const char*>(component.data()), n, buffer_.get() + start, hash);
    if (asciiOnly && run.high) {
        return false;
    }
    if (any_) {
        buffer_[size_] = TorrentPath::Separator;
        if (size_ > 0) {
            hashes_.Folders.push_back({size_, hashes_.Whole});
        }
    }
    hashes_.Whole = run.hash;
    clean_ = clean_ && !run.bad;
    any_ = true;
    lastStart_ = start;
    size_ = start + n;
    return true;
}

bool PathBuilder::Safe() const noexcept {
    return clean_ && size_ > 0 && !IsShortcutName(Text().substr(lastStart_));
}

}  // namespace Zelvano::Common
