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
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t magnitude = 0;
    while (p != end && IsDigit(*p)) {
        const auto digit = static_cast<uint64_t>(*p - '0');
        if (magnitude > (limit - digit) / 10) {
            return nullptr;
        }
        magnitude = magnitude * 10 + digit;
        ++p;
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
    bool dict;
    bool keyDue;  // a dictionary waits for a key (else for the value of its last key)
    const uint8_t* key = nullptr;
    size_t keyLength = 0;
    bool hasKey = false;
};

}  // namespace

const uint8_t* CheckPlainValue(const uint8_t* p, const uint8_t* end, size_t levelsLeft) {
    thread_local std::vector<Level> levels;
    levels.clear();
    for (;;) {
        if (p == end) {
            return nullptr;
        }
        const uint8_t b = *p;
        if (!levels.empty() && b == 'e' && (!levels.back().dict || levels.back().keyDue)) {
            ++p;
            levels.pop_back();
        } else if (!levels.empty() && levels.back().dict && levels.back().keyDue) {
            Level& level = levels.back();
            const uint8_t* key = nullptr;
            size_t length = 0;
            if (!IsDigit(b) || (p = PlainString(p, end, &key, &length)) == nullptr ||
                (level.hasKey && !After(level.key, level.keyLength, key, length))) {
                return nullptr;
            }
            level.key = key;
            level.keyLength = length;
            level.hasKey = true;
            level.keyDue = false;
            continue;
        } else if (IsDigit(b)) {
            const uint8_t* bytes = nullptr;
            size_t length = 0;
            if ((p = PlainString(p, end, &bytes, &length)) == nullptr) {
                return nullptr;
            }
        } else if (b == 'i') {
            if ((p = PlainNumber(p, end)) == nullptr) {
                return nullptr;
            }
        } else if (b == 'l' || b == 'd') {
            if (levels.size() >= levelsLeft) {
                return nullptr;
            }
            ++p;
            levels.push_back({b == 'd', b == 'd'});
            continue;
        } else {
            return nullptr;
        }
        // A value is complete.
        if (levels.empty()) {
            return p;
        }
        if (levels.back().dict) {
            levels.back().keyDue = true;
        }
    }
}

}  // namespace Zelvano::BEncoding::Detail
