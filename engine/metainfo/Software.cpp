/*
 * Tells from the bytes of a peer id which client it belongs to, and derives a short id from it.
 * The constructor copies the id and runs Identify once, keeping both results. Identify tries its
 * patterns in a fixed order and stops at the first that matches; for the two coded styles it then
 * looks the code up in a table or a switch, and the other patterns name their client directly.
 * ToString goes from the client back to a name, by position in a table.
 */
#include "engine/metainfo/Software.h"

#include "platform/core/Hex.h"

#include <array>
#include <optional>
#include <utility>

namespace Zelvano::Common {

namespace {

// Hand-written matchers over raw bytes: no backtracking, no recursion, nothing outside input can
// make expensive. Each finds the leftmost match anywhere in the id.

using Bytes = std::span<const uint8_t>;

// Plain ASCII ranges, so the answer does not depend on the locale as isdigit and isalpha may.
bool IsDigit(uint8_t b) noexcept { return b >= '0' && b <= '9'; }
bool IsLetter(uint8_t b) noexcept { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

// A pattern as a sequence of classes: 'd' a digit, 'a' a letter, 's' a letter or '~', '?' any
// byte, anything else itself. Returns the start of the leftmost match.
std::optional<size_t> Find(Bytes id, std::string_view pattern) noexcept {
    if (id.size() < pattern.size()) {
        return std::nullopt;
    }
    // The last start still leaves room for the whole pattern: a 20-byte id and a 7-character
    // pattern give starts 0 to 13.
    for (size_t start = 0; start + pattern.size() <= id.size(); ++start) {
        bool match = true;
        for (size_t i = 0; i < pattern.size() && match; ++i) {
            uint8_t b = id[start + i];
            switch (pattern[i]) {
                case 'd':
                    match = IsDigit(b);
                    break;
                case 'a':
                    match = IsLetter(b);
                    break;
                case 's':
                    match = IsLetter(b) || b == '~';
                    break;
                case '?':
                    break;
                default:
                    // Literals match by exact case. The characters 'd', 'a', 's' and '?' are taken
                    // by the classes, so a pattern cannot ask for those bytes themselves.
                    match = b == static_cast<uint8_t>(pattern[i]);
                    break;
            }
        }
        if (match) {
            return start;
        }
    }
    return std::nullopt;
}

// The caller must make sure that start + count lies within the id; nothing is checked here.
std::string Text(Bytes id, size_t start, size_t count) {
    return std::string(reinterpret_cast<const char*>(id.data() + start), count);
}

// Text must have two characters, since StandardClient compares just the first two.
struct Code {
    const char* Text;
    Client Value;
};

// Two-character codes of the standard style (case matters).
constexpr std::array kStandardCodes = {
    Code{"AG", Client::Ares},          Code{"A~", Client::Ares},
    Code{"AR", Client::Arctic},        Code{"AT", Client::Artemis},
    Code{"AV", Client::Avicora},       Code{"AX", Client::BitPump},
    Code{"AZ", Client::Azureus},       Code{"BB", Client::BitBuddy},
    Code{"BC", Client::BitComet},      Code{"BF", Client::Bitflu},
    Code{"BG", Client::BTG},           Code{"BR", Client::BitRocket},
    Code{"BS", Client::BTSlave},       Code{"BX", Client::VazErozaveX},
    Code{"CD", Client::EnhancedCTorrent}, Code{"CT", Client::CTorrent},
    Code{"DE", Client::DelugeTorrent}, Code{"DP", Client::PropagateDataClient},
    Code{"EB", Client::EBit},          Code{"ES", Client::ElectricSheep},
    Code{"FT", Client::FoxTorrent},    Code{"GS", Client::GSTorrent},
    Code{"HL", Client::Halite},        Code{"HN", Client::Hydranode},
    Code{"KG", Client::KGet},          Code{"KT", Client::KTorrent},
    Code{"LH", Client::LHABC},         Code{"LP", Client::Lphant},
    Code{"LT", Client::LibTorrent},    Code{"lt", Client::LibTorrent},
    Code{"LW", Client::LimeWire},      Code{"MO", Client::VazaRaviraz},
    Code{"MP", Client::MooPolice},     Code{"MR", Client::Miro},
    Code{"MT", Client::MoonlightTorrent}, Code{"NX", Client::NetTransport},
    Code{"PD", Client::Pando},         Code{"qB", Client::qVazerozave},
    Code{"QD", Client::QQDownload},    Code{"QT", Client::Qt4Torrent},
    Code{"RT", Client::Retriever},     Code{"RV", Client::Rivulo},
    Code{"S~", Client::Shareaza},      Code{"SZ", Client::Shareaza},
    Code{"SB", Client::Swiftbit},      Code{"SS", Client::SwarmScope},
    Code{"st", Client::SharkTorrent},  Code{"ST", Client::SymTorrent},
    Code{"TN", Client::TorrentDotNET}, Code{"TR", Client::Transmission},
    Code{"TS", Client::Torrentstorm},  Code{"TT", Client::TuoTu},
    Code{"UL", Client::uLeecher},      Code{"UT", Client::uTorrent},
    Code{"VG", Client::Vagaa},         Code{"WT", Client::BitLet},
    Code{"WY", Client::FireTorrent},   Code{"XL", Client::Xunlei},
    Code{"XT", Client::XanTorrent},    Code{"XX", Client::Xtorrent},
    Code{"ZT", Client::ZipTorrent},
};

Client StandardClient(Bytes code) noexcept {
    // `code` must hold at least two bytes. Case decides between clients: "st" is SharkTorrent,
    // "ST" is SymTorrent.
    for (const auto& entry : kStandardCodes) {
        if (code[0] == static_cast<uint8_t>(entry.Text[0]) && code[1] == static_cast<uint8_t>(entry.Text[1])) {
            return entry.Value;
        }
    }
    return Client::Unknown;
}

// Capitals only: the pattern that leads here also accepts a small letter, which ends as Unknown.
Client ShadowsClient(uint8_t letter) noexcept {
    switch (letter) {
        case 'A':
            return Client::ABC;
        case 'O':
            return Client::OspreyPermaseed;
        case 'R':
            return Client::Tribler;
        case 'S':
            return Client::ShadowsClient;
        case 'T':
            return Client::BitTornado;
        case 'U':
            return Client::UPnPNatVazErozave;
        default:
            return Client::Unknown;
    }
}

std::pair<Client, std::string> Identify(Bytes id) {
    static constexpr std::string_view kWebSeed = "-WebSeed-";
    // This text must stand at the very start of the id, unlike the patterns below. It is compared
    // directly because Find would read its 'd' as a digit. The size test comes first, as Text
    // would otherwise read past a short id.
    if (id.size() >= kWebSeed.size() && Text(id, 0, kWebSeed.size()) == kWebSeed) {
        return {Client::WebSeed, "WebSeed"};
    }
    // -XX1234: a dash, two letters or '~', four digits.
    if (auto at = Find(id, "-ssdddd")) {
        // For "-UT3550-" the match is at 0, so the code is "UT" (uTorrent) and the short id
        // "UT3550", without the dash. A code that is not in the table also ends the search:
        // "-ZZ1234" gives Unknown with "ZZ1234".
        return {StandardClient(id.subspan(*at + 1, 2)), Text(id, *at + 1, 6)};
    }
    // X123---: one letter, three digits, three or more dashes.
    if (auto at = Find(id, "addd---")) {
        // "T034---" gives BitTornado with "T034"; a letter the switch does not list gives Unknown
        // but keeps its short id.
        return {ShadowsClient(id[*at]), Text(id, *at, 4)};
    }
    // Matches an id such as "M4-3-6--"; the short id is the bare letter, without the version
    // digits.
    if (Find(id, "Md-d-d--")) {
        return {Client::VazErozave, "M"};
    }
    // Must come before the plain "exbc" test, which matches all of these ids too and would report
    // them as BitComet.
    if (Find(id, "exbc??LORD")) {
        return {Client::BitLord, "lord"};
    }
    if (Find(id, "exbc")) {
        return {Client::BitComet, "BC"};
    }
    if (Find(id, "XBTddd")) {
        return {Client::XBTClient, "XBT"};
    }
    if (Find(id, "OPdddd")) {
        return {Client::Opera, "OP"};
    }
    // The dots are literal here, not wildcards: "-ML2.7.2" matches.
    if (Find(id, "-MLd.d.d")) {
        return {Client::MLDonkey, "ML"};
    }
    // The capital 'A' is the byte itself; only a small 'a' means any letter.
    if (Find(id, "-BOWA")) {
        return {Client::BitsOnWheels, "BOW"};
    }
    if (Find(id, "Qd-d-d--")) {
        return {Client::QueenBee, "Q"};
    }
    // X12Y---: a letter, two digits, a letter, three or more dashes.
    if (auto at = Find(id, "adda---")) {
        // The fourth character is a letter here and a digit in the similar pattern above, so
        // "T03I---" gets this far. The client is fixed whatever the first letter is.
        return {Client::BitTornado, Text(id, *at, 4)};
    }
    // An empty id ends here too, as it is shorter than any pattern.
    return {Client::Unknown, Rivulo::Platform::Hex::PercentEscapeUnprintable(id)};
}

// Indexed by the numeric value of Client, so the order must follow the enumerators: a new client
// needs its name at the matching place and a larger size. A name too many does not compile, but
// one too few leaves an empty view at the end.
constexpr std::array<std::string_view, 75> kClientNames = {
    "ABC", "Ares", "Artemis", "Arctic", "Avicora", "Azureus", "BitBuddy", "BitComet", "Bitflu", "BitLet",
    "BitLord", "BitPump", "BitRocket", "BitsOnWheels", "BTSlave", "BitSpirit", "BitTornado", "VazErozave",
    "VazErozaveX", "BTG", "EnhancedCTorrent", "CTorrent", "DelugeTorrent", "EBit", "ElectricSheep",
    "FireTorrent", "FoxTorrent", "GSTorrent", "Halite", "Hydranode", "KGet", "KTorrent", "LHABC", "LimeWire",
    "Lphant", "LibTorrent", "Miro", "MLDonkey", "MooPolice", "MoonlightTorrent", "VazaRaviraz", "NetTransport",
    "Opera", "OspreyPermaseed", "Pando", "PropagateDataClient", "qVazerozave", "QueenBee", "Qt4Torrent",
    "QQDownload", "Retriever", "ShadowsClient", "SharkTorrent", "Swiftbit", "SwarmScope", "SymTorrent",
    "Shareaza", "TorrentDotNET", "Transmission", "Tribler", "Torrentstorm", "Rivulo", "TuoTu", "uLeecher",
    "Unknown", "uTorrent", "UPnPNatVazErozave", "Vagaa", "Vuze", "WebSeed", "XanTorrent", "XBTClient",
    "Xtorrent", "Xunlei", "ZipTorrent",
};

}  // namespace

std::string_view ToString(Client client) noexcept {
    // A value outside the table, as a cast could make, reads as "Unknown" rather than past the
    // array. The views point at string literals, so they stay valid.
    auto index = static_cast<size_t>(client);
    return index < kClientNames.size() ? kClientNames[index] : std::string_view("Unknown");
}

// The bytes are copied because a span does not own them; the object does not depend on the
// caller's buffer afterwards.
Software::Software(std::span<const uint8_t> peerId) : peerId_(peerId.begin(), peerId.end()) {
    auto [client, shortId] = Identify(peerId);
    client_ = client;
    shortId_ = std::move(shortId);
}

// The length comes from the view, so zero bytes inside the id are kept.
Software::Software(std::string_view peerId)
    : Software(std::span(reinterpret_cast<const uint8_t*>(peerId.data()), peerId.size())) {}

}  // namespace Zelvano::Common
