#pragma once
// DVD subpicture units: taken out of MPEG-2 program-stream packs (or given bare), their control
// sequences read and their two run-length-coded fields decoded into premultiplied BGRA pixels.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/graphics/Color.h"

namespace Captivo {

inline constexpr std::size_t kPackSize = 2048;

struct SpuUnit {
    std::vector<std::uint8_t> Bytes;  // exactly the unit's size
    std::uint16_t ControlOffset = 0;
};

// The unit whose first pack starts at position, or nothing.
std::optional<SpuUnit> ReadSpuPacket(std::span<const std::uint8_t> data, std::uint64_t position);
// A bare unit (size, control offset, data), or nothing.
std::optional<SpuUnit> ReadBareSpu(std::span<const std::uint8_t> data);

struct SpuDecoder {
    std::vector<std::uint32_t> Pixels;  // (Right − Left) × (Bottom − Top), row-major
    std::vector<Rivulo::Platform::Graphics::Color> Colors;
    bool CustomMode = false;
    bool Forced = false;
    bool HasStop = false;
    std::int64_t StopDelay = 0;  // milliseconds
    std::uint16_t FieldOffsets[2] = {0, 0};
    std::uint8_t ColorBytes[4] = {0, 0, 0, 0};
    std::uint32_t Left = 0;
    std::uint32_t Top = 0;
    std::uint32_t Right = 0;
    std::uint32_t Bottom = 0;
    std::uint32_t StopX = 0;
    std::uint32_t StopY = 0;

    std::uint32_t Width() const { return Right - Left; }
    std::uint32_t Height() const { return Bottom - Top; }
};

// False when the unit is malformed: offsets outside it, an empty display area.
bool DecodeSpu(SpuDecoder& decoder, const SpuUnit& unit);
bool DecodeSpu(SpuDecoder& decoder, std::span<const std::uint8_t> data, std::uint64_t position);

}  // namespace Captivo
