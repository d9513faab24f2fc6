#pragma once

// The encryption kinds a connection may use, as flags. Defined here, at the bottom of the engine,
// because settings, peer records, the connection code and Toolbox all name it.

#include <cstdint>

namespace Zelvano {

enum class EncryptionTypes : int32_t {
    None = 0,
    PlainText = 1,
    RC4Header = 2,
    RC4Full = 4,
    All = 7,
};

constexpr EncryptionTypes operator|(EncryptionTypes a, EncryptionTypes b) noexcept {
    return static_cast<EncryptionTypes>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}
constexpr EncryptionTypes operator&(EncryptionTypes a, EncryptionTypes b) noexcept {
    return static_cast<EncryptionTypes>(static_cast<int32_t>(a) & static_cast<int32_t>(b));
}
constexpr EncryptionTypes operator~(EncryptionTypes a) noexcept {
    return static_cast<EncryptionTypes>(~static_cast<int32_t>(a) & static_cast<int32_t>(EncryptionTypes::All));
}
constexpr EncryptionTypes& operator|=(EncryptionTypes& a, EncryptionTypes b) noexcept { return a = a | b; }
constexpr EncryptionTypes& operator&=(EncryptionTypes& a, EncryptionTypes b) noexcept { return a = a & b; }

}  // namespace Zelvano
