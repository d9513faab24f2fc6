#include "engine/metainfo/PlainCheck.h"

#include <cstring>
#include <limits>
#include <vector>

namespace Zelvano::BEncoding::Detail {

namespace {

constexpr bool IsDigit(uint8_t b) noexcept { return b >= '0' && b <= '9'; }

// Past a plain string, or null; its bytes in [*bytes, *bytes + *length).
const uint8_t* PlainString(const uint8_t* p, const uint8_t* end, const uint8_t** bytes, size_t* length) noexcept {
    uint64_t value = 0;
    const uint8_t* digits = p;
    while (p != end && IsDigit(*p) && p - digits < 10) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    if (p == digits || p == end || *p != ':' || value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return nullptr;
    }
    ++p;
    if (static_cast<uint64_t>(end - p) < value) {
        return nullptr;
    }
    *bytes = p;
    *length = static_cast<size_t>(value);
    return p + value;
}

const uint8_t* PlainNumber(const uint8_t* p, const uint8_t* end) noexcept {
    ++p;  // 'i'
    const bool negative = p != end && *p == '-';
    if (negative) {
        ++p;
    }
    const uint8_t* digits = p;
    while (p != end && IsDigit(*p)) {
        ++p;
    }
    // Eighteen digits always fit; only a longer run (leading zeros perhaps) is worked out.
    if (p - digits > 18) {
        const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
        uint64_t magnitude = 0;
        for (const uint8_t* d = digits; d != p; ++d) {
            const auto digit = static_cast<uint64_t>(*d - '0');
            if (magnitude > (limit - digit) / 10) {
                return nullptr;
            }
            magnitude = magnitude * 10 + digit;
        }
    }
    return p != end && *p == 'e' ? p + 1 : nullptr;
}

// Strictly after the previous key.
bool After(const uint8_t* previous, size_t previousLength, const uint8_t* key, size_t length) noexcept {
    const size_t n = previousLength < length ? previousLength : length;
    const int order = n == 0 ? 0 : std::memcmp(previous, key, n);
    return order < 0 || (order == 0 && previousLength < length);
}

struct Level {
    const uint8_t* key;  // the dictionary's last key, null before the first (and in a list)
    size_t keyLength;
    bool dict;
};

}  // namespace

// A walk with three states: a value is due, a list's item or its end is due, a dictionary's key or
// its end is due.
const uint8_t* CheckPlainValue(const uint8_t* p, const uint8_t* end, size_t levelsLeft) {
    thread_local std::vector<Level> levels;
    levels.clear();
    const uint8_t* bytes = nullptr;
    size_t length = 0;
value:
    if (p == end) {
        return nullptr;
    }
    if (IsDigit(*p)) {
        if ((p = PlainString(p, end, &bytes, &length)) == nullptr) {
            return nullptr;
        }
    } else if (*p == 'i') {
        if ((p = PlainNumber(p, end)) == nullptr) {
            return nullptr;
        }
    } else if (*p == 'l' || *p == 'd') {
        if (levels.size() >= levelsLeft) {
            return nullptr;
        }
        const bool dict = *p++ == 'd';
        levels.push_back({nullptr, 0, dict});
        goto next;
    } else {
        return nullptr;
    }
complete:
    if (levels.empty()) {
        return p;
    }
next:
    if (p == end) {
        return nullptr;
    }
    if (*p == 'e') {
        ++p;
        levels.pop_back();
        goto complete;
    }
    if (!levels.back().dict) {
        goto value;
    }
    {
        Level& level = levels.back();
        if (!IsDigit(*p) || (p = PlainString(p, end, &bytes, &length)) == nullptr ||
            (level.key != nullptr && !After(level.key, level.keyLength, bytes, length))) {
            return nullptr;
        }
        level.key = bytes;
        level.keyLength = length;
    }
    goto value;
}

}  // namespace Zelvano::BEncoding::Detail
