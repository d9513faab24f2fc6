/*
 * Builds the test input in layers. EncodeField turns every second line of a picture into
 * run-length codes through NibbleWriter, and EncodeUnit joins the two fields with the control
 * sequences that place, colour and time them. PackUnit cuts the unit into packs at the end of a
 * byte vector and returns its start, which Timestamp then writes as the file position. Several
 * units, languages and padding packs can share one vector, and the positions stay right as long as
 * it is only appended to.
 */
#pragma once
// A small DVD subpicture and VobSub writer for the tests: units from 2-bit pixel arrays, packed into
// 2048-byte program-stream packs, and the .idx text that points at them.
#include <cstdint>
#include <string>
#include <vector>

namespace Captivo::Testing {

// Values must hold Width × Height entries before encoding, since EncodeField reads it without a
// size check. The area command stores 12-bit coordinates, so right and bottom edges must stay
// below 4096.
struct Picture {
    std::uint32_t Left = 0;
    std::uint32_t Top = 0;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::vector<std::uint8_t> Values;  // Width × Height, each 0 to 3
    std::uint16_t ColorWord = 0x3210;     // nibble k: palette index of value k
    std::uint16_t ContrastWord = 0xFFF0;  // nibble k: alpha of value k
    bool Forced = false;
    bool Stop = true;
    // Counted in 1024 ticks of the 90 kHz clock: 200 × 1024 / 90 is 2275 whole milliseconds.
    std::uint16_t StopDate = 200;  // 2275 ms
};

// Overwrites two bytes that must already exist, high byte first; bits above the low 16 are
// dropped.
inline void PutBe16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}

// Packs 4-bit values into bytes, high half first. high_ tells whether the next nibble opens a new
// byte or completes the last one.
class NibbleWriter {
public:
    void Put(std::uint32_t nibble) {
        if (high_) {
            bytes.push_back(static_cast<std::uint8_t>(nibble << 4));
        } else {
            bytes.back() |= static_cast<std::uint8_t>(nibble & 0xF);
        }
        high_ = !high_;
    }
    // Writes the most significant nibble first, leading zeros included; a decoder tells the code's
    // length from those zeros.
    void Code(std::uint32_t code, int nibbles) {
        for (int i = nibbles - 1; i >= 0; --i) {
            Put((code >> (4 * i)) & 0xF);
        }
    }
    // The next nibble opens a new byte; a half-filled last byte keeps zero in its low half.
    void Align() { high_ = true; }
    std::vector<std::uint8_t> bytes;

private:
    bool high_ = true;
};

// A code is the run length followed by the two value bits, in the shortest form that holds it: 3
// pixels of value 2 give 14, the single nibble E, and 20 pixels give 82, the three nibbles 052.
// The length has eight bits, so 300 pixels become runs of 255 and 45.
inline void EncodeRun(NibbleWriter& w, std::uint32_t n, std::uint32_t k) {
    while (n > 0) {
        const std::uint32_t run = n > 255 ? 255 : n;
        const std::uint32_t code = (run << 2) | k;
        w.Code(code, run < 4 ? 1 : run < 16 ? 2 : run < 64 ? 3 : 4);
        n -= run;
    }
}

// The lines of one field; the last run of each line is written as an end-of-line code.
inline std::vector<std::uint8_t> EncodeField(const Picture& p, std::uint32_t first) {
    NibbleWriter w;
    for (std::uint32_t y = first; y < p.Height; y += 2) {
        const std::uint8_t* row = p.Values.data() + y * p.Width;
        std::uint32_t x = 0;
        while (x < p.Width) {
            std::uint32_t e = x;
            while (e < p.Width && row[e] == row[x]) {
                ++e;
            }
            if (e == p.Width) {
                // A four-nibble code with length zero means "to the end of the line", whatever the
                // number of pixels left.
                w.Code(row[x], 4);  // 00 0k: the rest of the line in value k
            } else {
                EncodeRun(w, e - x, row[x]);
            }
            x = e;
        }
        // Each line must begin on a byte boundary, as the format requires.
        w.Align();
    }
    return w.bytes;
}

// Lays the unit out as a 4-byte header, the even lines, the odd lines, the first control sequence
// and, with Stop set, a second one. The header is filled in last, when the total size and the
// control offset are known; both must fit in 16 bits.
inline std::vector<std::uint8_t> EncodeUnit(const Picture& p) {
    const auto top = EncodeField(p, 0);
    const auto bottom = EncodeField(p, 1);
    std::vector<std::uint8_t> u(4);
    u.insert(u.end(), top.begin(), top.end());
    u.insert(u.end(), bottom.begin(), bottom.end());
    const std::size_t control = u.size();
    // The area command takes inclusive edges: Left 40 and Width 640 give 679, 0x2A7, and the bytes
    // 02 82 A7 with 12 bits for each edge.
    const std::uint32_t right = p.Left + p.Width - 1;
    const std::uint32_t bottomLine = p.Top + p.Height - 1;
    std::vector<std::uint8_t> seq1 = {0, 0, 0, 0, static_cast<std::uint8_t>(p.Forced ? 0x00 : 0x01),
                                      0x03, static_cast<std::uint8_t>(p.ColorWord >> 8), static_cast<std::uint8_t>(p.ColorWord),
                                      0x04, static_cast<std::uint8_t>(p.ContrastWord >> 8), static_cast<std::uint8_t>(p.ContrastWord),
                                      0x05,
                                      static_cast<std::uint8_t>(p.Left >> 4),
                                      static_cast<std::uint8_t>(((p.Left & 0xF) << 4) | (right >> 8)),
                                      static_cast<std::uint8_t>(right),
                                      static_cast<std::uint8_t>(p.Top >> 4),
                                      static_cast<std::uint8_t>(((p.Top & 0xF) << 4) | (bottomLine >> 8)),
                                      static_cast<std::uint8_t>(bottomLine),
                                      0x06, 0, 0, 0, 0, 0xFF};
    // Offsets 19 and 21 are the two operands of command 0x06, the fields' positions within the
    // unit: the even lines directly follow the 4-byte header, and the odd lines follow them.
    PutBe16(seq1, 19, 4);
    PutBe16(seq1, 21, static_cast<std::uint32_t>(4 + top.size()));
    const std::size_t seq2 = control + seq1.size();
    // A sequence that points to itself ends the chain. Without a stop the first one does so, and
    // with a stop the second one does.
    PutBe16(seq1, 2, static_cast<std::uint32_t>(p.Stop ? seq2 : control));
    u.insert(u.end(), seq1.begin(), seq1.end());
    if (p.Stop) {
        std::vector<std::uint8_t> s2 = {0, 0, 0, 0, 0x02, 0xFF};
        PutBe16(s2, 0, p.StopDate);
        PutBe16(s2, 2, static_cast<std::uint32_t>(seq2));
        u.insert(u.end(), s2.begin(), s2.end());
    }
    PutBe16(u, 0, static_cast<std::uint32_t>(u.size()));
    PutBe16(u, 2, static_cast<std::uint32_t>(control));
    return u;
}

inline void PackHeader(std::vector<std::uint8_t>& out) {
    const std::uint8_t header[14] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
    out.insert(out.end(), header, header + 14);
}

// A pack of stream 0xBE (padding) only.
inline void PaddingPack(std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    PackHeader(out);
    // The length field counts what follows it: 2048 - 14 - 6 = 2028 bytes.
    const std::size_t length = 2048 - 14 - 6;
    out.insert(out.end(), {0, 0, 1, 0xBE, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    out.resize(start + 2048, 0xFF);
}

// Appends the unit's packs; returns the position of its first pack.
inline std::uint64_t PackUnit(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& unit,
                              std::uint8_t substream = 0x20) {
    const std::uint64_t first = out.size();
    std::size_t done = 0;
    bool firstPack = true;
    while (done < unit.size()) {
        const std::size_t start = out.size();
        PackHeader(out);
        std::size_t headerData = firstPack ? 5 : 0;
        // Room for unit bytes after the pack header, the PES header and the substream byte: 2019
        // in the first pack, which has 5 bytes of header data, and 2024 in later ones. A unit of
        // 5000 bytes splits into 2019, 2024 and 957.
        const std::size_t capacity = 2048 - 14 - 9 - headerData - 1;
        const std::size_t n = std::min(capacity, unit.size() - done);
        std::size_t spare = capacity - n;
        // A padding packet needs 6 bytes for its own header, so a smaller gap goes into the PES
        // header instead. A unit of 2016 bytes leaves 3 bytes, and headerData grows from 5 to 8.
        if (spare > 0 && spare < 6) {
            headerData += spare;  // stuffing bytes in the PES header
            spare = 0;
        }
        // Counts the bytes after the length field: two flag bytes, the header length byte, the
        // header data, the substream byte and the payload. A full first pack gives 3 + 5 + 1 +
        // 2019 = 2028.
        const std::size_t pesLength = 3 + headerData + 1 + n;
        out.insert(out.end(), {0, 0, 1, 0xBD, static_cast<std::uint8_t>(pesLength >> 8),
                               static_cast<std::uint8_t>(pesLength), 0x81,
                               static_cast<std::uint8_t>(firstPack ? 0x80 : 0x00),
                               static_cast<std::uint8_t>(headerData)});
        std::size_t h = 0;
        if (firstPack) {
            out.insert(out.end(), {0x21, 0x00, 0x01, 0x00, 0x01});
            h = 5;
        }
        out.insert(out.end(), headerData - h, 0xFF);
        // Every pack repeats the substream number before its payload, so a reader can pick one
        // language out of mixed packs.
        out.push_back(substream);
        out.insert(out.end(), unit.begin() + static_cast<std::ptrdiff_t>(done),
                   unit.begin() + static_cast<std::ptrdiff_t>(done + n));
        done += n;
        if (spare > 0) {
            const std::size_t length = spare - 6;
            out.insert(out.end(), {0, 0, 1, 0xBE, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
        }
        // Fills the padding packet's body; a pack without one is already 2048 bytes long, and
        // nothing is added.
        out.resize(start + 2048, 0xFF);
        firstPack = false;
    }
    return first;
}

// The position is hexadecimal with nine digits: 1000 ms and 4096 give "timestamp: 00:00:01:000,
// filepos: 000001000".
inline std::string Timestamp(int ms, std::uint64_t filepos) {
    char line[96];
    std::snprintf(line, sizeof line, "timestamp: %02d:%02d:%02d:%03d, filepos: %09llx\n", ms / 3600000,
                  (ms / 60000) % 60, (ms / 1000) % 60, ms % 1000, static_cast<unsigned long long>(filepos));
    return line;
}

inline std::string StandardPalette() {
    return "palette: 000000, ffffff, ff0000, 00ff00, 0000ff, ffff00, ff00ff, 00ffff, 808080, 404040, "
           "800000, 008000, 000080, 808000, 800080, 008080\n";
}

}  // namespace Captivo::Testing
