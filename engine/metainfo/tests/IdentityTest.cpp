// This client's identity strings and the client software read from peer ids.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/metainfo/EngineVersion.h"
#include "engine/metainfo/Software.h"
#include "engine/metainfo/VersionInfo.h"

namespace Zelvano {
namespace {

using Common::Client;
using Common::Software;

TEST(VersionInfo, IdentityStringsFromThePackageVersion) {
    struct Case {
        Rivulo::Platform::PackageVersion version;
        std::string clientVersion, userAgent;
    } cases[] = {
        {{3, 12, 5, 0}, "-RV3125-", "3.12.5.0"},
        {{1, 0, 0, 0}, "-RV1000-", "1.0.0.0"},
        {{10, 2, 0, 0}, "-RV1020-", "10.2.0.0"},
        {{0, 0, 0, 0}, "-RV0000-", "0.0.0.0"},
        {{65535, 65535, 65535, 65535}, "-RV6553-", "65535.65535.65535.65535"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VersionInfo::CreateClientVersion(c.version), c.clientVersion);
        EXPECT_EQ(VersionInfo::CreateUserAgentVersion(c.version), c.userAgent);
    }
    // The running package's.
    EXPECT_EQ(VersionInfo::ClientVersion(), VersionInfo::CreateClientVersion(EngineVersion()));
    EXPECT_EQ(VersionInfo::UserAgentVersion(), EngineVersion().ToString());
    EXPECT_EQ(VersionInfo::ClientVersion().size(), 8u);
    // These strings do not follow the package version, so they are compared with literals.
    EXPECT_EQ(VersionInfo::ProtocolStringV100, "VazErozave protocol");
    EXPECT_EQ(VersionInfo::AltClientVersion, "-qB33E0-");
    EXPECT_EQ(VersionInfo::AltUserAgent, "qVazerozave/3.3.14");
    EXPECT_EQ(VersionInfo::DhtClientVersion, "RV01");
}

TEST(Software, DecodesPeerIds) {
    // Recognising the form of an id and knowing its client are separate results. "-ZZ1234-" has a
    // valid form, so its short id is "ZZ1234" although the client is Unknown. "-lt0D60-" fits no
    // form, and the whole peer id then serves as the short id.
    struct Case {
        std::string peerId;
        Common::Client client;
        std::string shortId;
    } cases[] = {
        {"-UT3310-abcdefghijkl", Client::uTorrent, "UT3310"},
        {"-ut3310-abcdefghijkl", Client::Unknown, "ut3310"},  // codes are case-sensitive
        {"-A~0100-abcdefghijkl", Client::Ares, "A~0100"},
        {"-lt0D60-abcdefghijkl", Client::Unknown, "-lt0D60-abcdefghijkl"},  // not four digits
        {"-lt1060-abcdefghijkl", Client::LibTorrent, "lt1060"},
        {"-qB4250-abcdefghijkl", Client::qVazerozave, "qB4250"},
        {"-ZZ1234-abcdefghijkl", Client::Unknown, "ZZ1234"},
        {"xx-TR2940-abcdefghij", Client::Transmission, "TR2940"},  // found anywhere
        {"-WebSeed-UT3310-abcd", Client::WebSeed, "WebSeed"},       // web seeds first
        {"S587----abcdefghijkl", Client::ShadowsClient, "S587"},
        {"T03I--00abcdefghijkl", Client::Unknown, "T03I--00abcdefghijkl"},  // two dashes are not enough
        {"T030---abcdefghijklm", Client::BitTornado, "T030"},
        {"Q030---abcdefghijklm", Client::Unknown, "Q030"},
        {"M4-3-6--abcdefghijkl", Client::VazErozave, "M"},
        {"exbc\x01\x02LORDabcdefghij", Client::BitLord, "lord"},
        {"exbc\x01\x02xxxxabcdefghij", Client::BitComet, "BC"},
        {"XBT054abcdefghijklmn", Client::XBTClient, "XBT"},
        {"OP7201abcdefghijklmn", Client::Opera, "OP"},
        {"-ML2.7.2-kgjjfkd-abc", Client::MLDonkey, "ML"},
        {"-BOWA0C-abcdefghijkl", Client::BitsOnWheels, "BOW"},
        {"Q1-0-0--abcdefghijkl", Client::QueenBee, "Q"},
        {"T03A----abcdefghijkl", Client::BitTornado, "T03A"},
        {"nothing matches here", Client::Unknown, "nothing matches here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peerId);
        Software software(c.peerId);
        EXPECT_EQ(software.Client(), c.client) << Common::ToString(software.Client());
        EXPECT_EQ(software.ShortId(), c.shortId);
        EXPECT_EQ(software.ToString(), c.shortId);
        // The full id must survive unchanged, however much the short id leaves out.
        EXPECT_EQ(software.PeerId(), std::vector<uint8_t>(c.peerId.begin(), c.peerId.end()));
    }
    // This client's own id.
    std::string own = VersionInfo::ClientVersion() + "012345678901";
    EXPECT_EQ(Software(own).Client(), Client::Rivulo);
}

TEST(Software, KeepsRawBytesAndShowsThemPrintably) {
    // No form matches, so the short id shows all the bytes. Those outside printable ASCII become %
    // and two uppercase hex digits, as 0x7F becomes "%7F", while space and ~ stay. A literal % is
    // escaped too, as "%25", so it can't be mistaken for the start of an escape. The leading zero
    // byte shows that the id is not cut at a null.
    std::vector<uint8_t> id{0x00, 'a', 0xFF, '%', '\n', 0x7F, ' ', '~'};
    Software software(id);
    EXPECT_EQ(software.Client(), Client::Unknown);
    EXPECT_EQ(software.PeerId(), id);
    EXPECT_EQ(software.ShortId(), "%00a%FF%25%0A%7F ~");
    // Short or empty ids are fine.
    EXPECT_EQ(Software(std::string_view("")).ShortId(), "");
    // Starts like the dashed form but ends before its digits, so it must not match.
    EXPECT_EQ(Software(std::string_view("-UT")).Client(), Client::Unknown);
}

TEST(Software, ClientNames) {
    EXPECT_EQ(Common::ToString(Client::ABC), "ABC");
    EXPECT_EQ(Common::ToString(Client::Unknown), "Unknown");
    // Pins the numeric values, so a change to the enum that shifts them fails here even when the
    // names still match.
    EXPECT_EQ(static_cast<int>(Client::Unknown), 64);
    EXPECT_EQ(static_cast<int>(Client::WebSeed), 69);
    EXPECT_EQ(static_cast<int>(Client::ZipTorrent), 74);
    EXPECT_EQ(Common::ToString(Client::ZipTorrent), "ZipTorrent");
    EXPECT_EQ(Common::ToString(Client::Rivulo), "Rivulo");
}

}  // namespace
}  // namespace Zelvano
