/*
 * Turns DVD-style sub-picture units into rows of premultiplied ARGB pixels. A unit is either
 * gathered from the packs of a program stream by ReadSpuPacket or taken from plain bytes by
 * ReadBareSpu. DecodeSpu then walks the unit's control sequences for area, colours, timing and
 * field offsets, and afterwards expands the run-length codes, which lie before the control part.
 * The palette and the colour mode are read from the SpuDecoder, which also receives the results,
 * so the caller fills those in first.
 */
#include "components/subtitles/SpuDecoder.h"

#include <algorithm>

namespace Captivo {

namespace {

std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

struct PesPayload {
    std::size_t Begin = 0;  // first byte after the PES header
    std::size_t End = 0;
    std::uint8_t StreamId = 0;
    bool HasPts = false;
};

// The PES packet of the pack at pos (the pack header's stuffing honoured), clipped to the pack.
std::optional<PesPayload> ReadPack(std::span<const std::uint8_t> data, std::size_t pos) {
    // The first test keeps the subtraction from wrapping when pos lies past the end, as it can
    // after the last pack.
    if (pos > data.size() || data.size() - pos < 14) {
        return std::nullopt;
    }
    const std::uint8_t* p = data.data() + pos;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0xBA) {
        return std::nullopt;
    }
    // The low three bits of byte 13 count the stuffing bytes after the 14-byte pack header, so the
    // PES packet starts 14 to 21 bytes in.
    const std::size_t pes = pos + 14 + (p[13] & 0x07);
    const std::size_t packEnd = std::min(data.size(), pos + kPackSize);
    if (pes + 6 > packEnd) {
        return std::nullopt;
    }
    const std::uint8_t* q = data.data() + pes;
    if (q[0] != 0 || q[1] != 0 || q[2] != 1) {
        return std::nullopt;
    }
    PesPayload payload;
    payload.StreamId = q[3];
    const std::size_t pesEnd = std::min(packEnd, pes + 6 + Be16(q + 4));
    // Only private stream 1 carries sub-pictures. Other streams give an empty payload and not a
    // failure, so ReadSpuPacket can step over them.
    if (payload.StreamId != 0xBD) {
        payload.Begin = payload.End = pesEnd;
        return payload;
    }
    if (pes + 9 > pesEnd) {
        return std::nullopt;
    }
    payload.HasPts = (q[7] & 0x80) != 0;
    const std::size_t begin = pes + 9 + q[8];
    if (begin > pesEnd) {
        return std::nullopt;
    }
    // A packet flagged as having a PTS must hold at least one header data byte, and its upper four
    // bits must be 2, the mark of a PTS without a DTS.
    if (payload.HasPts && (begin > pes + 9 ? (q[9] >> 4) != 2 : true)) {
        return std::nullopt;
    }
    payload.Begin = begin;
    payload.End = pesEnd;
    return payload;
}

}  // namespace

// Takes a unit with no pack or PES framing: a big-endian total size, which counts its own two
// bytes, then the offset of the control part. Bytes beyond the size are left out.
std::optional<SpuUnit> ReadBareSpu(std::span<const std::uint8_t> data) {
    if (data.size() < 4) {
        return std::nullopt;
    }
    const std::uint16_t size = Be16(data.data());
    const std::uint16_t control = Be16(data.data() + 2);
    if (size < 4 || size > data.size() || control < 4 || control >= size) {
        return std::nullopt;
    }
    SpuUnit unit;
    unit.Bytes.assign(data.begin(), data.begin() + size);
    unit.ControlOffset = control;
    return unit;
}

// Gathers one unit that may span several packs, starting at the pack at position. That pack must
// carry a PTS; later ones need not. If the data ends before the announced size is reached, there
// is no unit.
std::optional<SpuUnit> ReadSpuPacket(std::span<const std::uint8_t> data, std::uint64_t position) {
    if (position >= data.size()) {
        return std::nullopt;
    }
    std::size_t pos = static_cast<std::size_t>(position);
    const auto first = ReadPack(data, pos);
    // Five bytes are needed: the substream number, the unit's size and its control offset.
    if (!first || first->StreamId != 0xBD || !first->HasPts || first->Begin + 5 > first->End) {
        return std::nullopt;
    }
    const std::uint8_t substream = data[first->Begin];
    // Sub-picture substreams are numbered 0x20 to 0x3F, so the top three bits must be 001.
    if ((substream & 0xE0) != 0x20) {
        return std::nullopt;
    }
    const std::uint16_t size = Be16(data.data() + first->Begin + 1);
    const std::uint16_t control = Be16(data.data() + first->Begin + 3);
    if (size < 4 || control < 4 || control >= size) {
        return std::nullopt;
    }
    SpuUnit unit;
    unit.ControlOffset = control;
    unit.Bytes.reserve(size);
    // Appends no more than the unit still lacks, so padding after its last byte is left out.
    auto take = [&](std::size_t begin, std::size_t end) {
        const std::size_t n = std::min<std::size_t>(end - begin, size - unit.Bytes.size());
        unit.Bytes.insert(unit.Bytes.end(), data.begin() + begin, data.begin() + begin + n);
    };
    // Begin + 1 skips the substream number, which each pack repeats and which is not part of the
    // unit.
    take(first->Begin + 1, first->End);
    while (unit.Bytes.size() < size) {
        pos += kPackSize;
        const auto pack = ReadPack(data, pos);
        if (!pack) {
            return std::nullopt;
        }
        // Other streams' packs between the unit's packs are skipped.
        if (pack->StreamId != 0xBD || pack->Begin >= pack->End || data[pack->Begin] != substream) {
            continue;
        }
        take(pack->Begin + 1, pack->End);
    }
    return unit;
}

namespace {

// Reads four bits at a time from two interleaved fields, each with its own position and limit.
// Field 0 holds the first, third and further odd rows, field 1 those between. High tells which
// half of the current byte comes next.
struct NibbleReader {
    const std::vector<std::uint8_t>& Bytes;
    std::uint32_t Offset[2];
    std::uint32_t Limit[2];
    int Field = 0;
    bool High = true;

    bool AtEnd() const { return Offset[Field] >= Limit[Field]; }

    bool Next(std::uint32_t& nibble) {
        if (AtEnd()) {
            return false;
        }
        const std::uint8_t byte = Bytes[Offset[Field]];
        if (High) {
            nibble = byte >> 4;
            High = false;
        } else {
            nibble = byte & 0x0F;
            High = true;
            ++Offset[Field];
        }
        return true;
    }
};

// Paints n pixels of colour k from (x, y), clipped to the picture area. A colour missing from the
// palette gives pixel 0, fully transparent.
void FillRun(SpuDecoder& d, std::uint32_t x, std::uint32_t y, std::uint32_t n, std::uint32_t k) {
    if (n == 0 || x + n < d.Left || x >= d.Right || y < d.Top || y >= d.Bottom) {
        return;
    }
    const std::uint32_t s = std::max(x, d.Left);
    const std::uint32_t e = std::min(x + n, d.Right);
    if (s >= e) {
        return;
    }
    std::uint32_t pixel = 0;
    if (d.CustomMode) {
        if (k < d.Colors.size()) {
            // The palette's own alpha applies, and fractions are cut off: white at alpha 0.5
            // becomes 0x7F7F7F7F.
            const auto& c = d.Colors[k];
            const auto a = static_cast<std::uint32_t>(c.A * 255.0f);
            const auto r = static_cast<std::uint32_t>(c.R * 255.0f * c.A);
            const auto g = static_cast<std::uint32_t>(c.G * 255.0f * c.A);
            const auto b = static_cast<std::uint32_t>(c.B * 255.0f * c.A);
            pixel = (a << 24) | (r << 16) | (g << 8) | b;
        }
    } else {
        // The low half is the palette index and the high half the contrast, scaled by 17 from
        // 0..15 to 0..255: 0xF3 is palette entry 3 at alpha 255.
        const std::uint8_t e8 = d.ColorBytes[k & 3];
        if ((e8 & 0x0F) < d.Colors.size()) {
            const auto& c = d.Colors[e8 & 0x0F];
            const std::uint32_t a = (e8 >> 4) * 17u;
            const float f = static_cast<float>(a) / 255.0f;
            const auto r = static_cast<std::uint32_t>(c.R * 255.0f * f);
            const auto g = static_cast<std::uint32_t>(c.G * 255.0f * f);
            const auto b = static_cast<std::uint32_t>(c.B * 255.0f * f);
            pixel = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    std::uint32_t* row = d.Pixels.data() + static_cast<std::size_t>(y - d.Top) * d.Width();
    std::fill(row + (s - d.Left), row + (e - d.Left), pixel);
}

}  // namespace

// Returns false when the control part is malformed, the area is empty or not one row could be
// decoded; fields of d may have changed by then.
bool DecodeSpu(SpuDecoder& d, const SpuUnit& unit) {
    const auto& u = unit.Bytes;
    const std::uint32_t size = static_cast<std::uint32_t>(u.size());
    const std::uint32_t c0 = unit.ControlOffset;
    if (size < 4 || c0 < 4 || c0 + 4 > size) {
        return false;
    }
    std::uint16_t colorWord = 0;
    std::uint16_t contrastWord = 0;
    std::uint32_t o = c0;
    for (;;) {
        if (o + 4 > size) {
            return false;
        }
        const std::uint16_t date = Be16(u.data() + o);
        const std::uint16_t next = Be16(u.data() + o + 2);
        if (next > size || next < c0) {
            return false;
        }
        // Dates count units of 1024 ticks of a 90 kHz clock, so this gives milliseconds: 88
        // becomes 90112 / 90 = 1001.
        const std::int64_t delay = (static_cast<std::int64_t>(date) * 1024) / 90;
        std::uint32_t i = o + 4;
        while (i < size) {
            const std::uint8_t command = u[i];
            const std::uint32_t length = command == 0x03 || command == 0x04 ? 2 : command == 0x05 ? 6 : command == 0x06 ? 4 : 0;
            // The argument bytes must lie inside the unit before they are read.
            if (i + length >= size) {
                break;
            }
            const std::uint8_t* a = u.data() + i + 1;
            bool end = false;
            switch (command) {
                case 0x00: d.Forced = true; break;
                case 0x01: d.Forced = false; break;
                case 0x02:
                    d.StopDelay = delay;
                    d.HasStop = true;
                    break;
                case 0x03: colorWord = Be16(a); break;
                case 0x04: contrastWord = Be16(a); break;
                case 0x05:
                    // Each three bytes pack two 12-bit coordinates, and the added 1 makes the far
                    // edge exclusive: 00 02 CF gives Left 0 and Right 2 * 256 + 207 + 1 = 720.
                    d.Left = a[0] * 16u + a[1] / 16u;
                    d.Right = (a[1] % 16u) * 256u + a[2] + 1u;
                    d.Top = a[3] * 16u + a[4] / 16u;
                    d.Bottom = (a[4] % 16u) * 256u + a[5] + 1u;
                    break;
                case 0x06:
                    d.FieldOffsets[0] = Be16(a);
                    d.FieldOffsets[1] = Be16(a + 2);
                    break;
                default: end = true; break;
            }
            if (end) {
                break;
            }
            i += 1 + length;
        }
        // The last sequence points to itself, so i has already passed next and the walk ends.
        // Going on only when next is at or beyond i means that o grows each time, so the loop
        // cannot circle.
        if (i <= next && i < size) {
            o = next;
        } else {
            break;
        }
    }
    if (d.Right <= d.Left || d.Bottom <= d.Top) {
        return false;
    }
    // The first field's data ends where the second's begins, and the second's ends at the control
    // part; these become the reader's limits.
    if (d.FieldOffsets[0] > d.FieldOffsets[1] || d.FieldOffsets[1] > c0) {
        return false;
    }
    // Joins the two words into one byte per colour: colours 0x3210 with contrasts 0xFFF0 give
    // 0x00, 0xF1, 0xF2 and 0xF3.
    for (int k = 0; k < 4; ++k) {
        d.ColorBytes[k] = static_cast<std::uint8_t>((((contrastWord >> (4 * k)) & 0xF) << 4) | ((colorWord >> (4 * k)) & 0xF));
    }
    d.Pixels.assign(static_cast<std::size_t>(d.Width()) * d.Height(), 0);
    NibbleReader reader{u, {d.FieldOffsets[0], d.FieldOffsets[1]}, {d.FieldOffsets[1], c0}};
    std::uint32_t y = d.Top;
    std::uint32_t x = d.Left;
    bool stopped = false;
    while (!stopped && y < d.Bottom) {
        x = d.Left;
        std::uint32_t last = 0;
        for (;;) {
            std::uint32_t code = 0;
            std::uint32_t nibble = 0;
            if (!reader.Next(nibble)) {
                stopped = true;
                break;
            }
            code = nibble;
            bool endOfLine = false;
            // A code takes one to four nibbles, growing while its value shows that it is too
            // short. Its low two bits are the colour and the rest the length: B is 2 pixels of
            // colour 3. A four-nibble code below 0x100 ends the line.
            if (code < 0x4) {
                bool ok = reader.Next(nibble);
                code = (code << 4) | nibble;
                if (ok && code < 0x10) {
                    ok = reader.Next(nibble);
                    code = (code << 4) | nibble;
                    if (ok && code < 0x40) {
                        ok = reader.Next(nibble);
                        code = (code << 4) | nibble;
                        endOfLine = ok && code < 0x100;
                    }
                }
                if (!ok) {
                    stopped = true;
                    break;
                }
            }
            last = code;
            if (endOfLine) {
                break;
            }
            FillRun(d, x, y, code / 4, code % 4);
            x += code / 4;
            if (x >= d.Right) {
                break;
            }
        }
        if (stopped) {
            break;
        }
        // An end-of-line code fills the rest of the row with its colour: 0003 paints colour 3 up
        // to Right.
        if (x < d.Right) {
            FillRun(d, x, y, d.Right - x, last % 4);
        }
        // Each row starts on a whole byte, so a half-read byte is skipped before the other field
        // takes over.
        if (!reader.High) {
            reader.High = true;
            ++reader.Offset[reader.Field];
        }
        reader.Field ^= 1;
        ++y;
        // A field that has ended stops the picture, as the checks before each code do.
        if (reader.AtEnd()) {
            break;
        }
    }
    d.StopX = x;
    d.StopY = y;
    // Rows from y on were not finished, so the picture is cut there; a row broken off midway is
    // dropped with them.
    d.Bottom = std::min(y, d.Bottom);
    if (d.Bottom <= d.Top) {
        return false;
    }
    if (d.Bottom - d.Top < static_cast<std::uint32_t>(d.Pixels.size() / d.Width())) {
        d.Pixels.resize(static_cast<std::size_t>(d.Width()) * (d.Bottom - d.Top));
    }
    return true;
}

// Gathers the unit from the packs and decodes it; with no complete unit the decoder is left
// untouched.
bool DecodeSpu(SpuDecoder& decoder, std::span<const std::uint8_t> data, std::uint64_t position) {
    const auto unit = ReadSpuPacket(data, position);
    return unit && DecodeSpu(decoder, *unit);
}

}  // namespace Captivo
