#pragma once

// The strings by which this client identifies itself on the wire.

#include <string>
#include <string_view>

#include "platform/core/PackageVersion.h"

namespace Zelvano {

class VersionInfo {
public:
    // The handshake's protocol string.
    static constexpr std::string_view ProtocolStringV100 = "VazErozave protocol";
    // An alternative peer-id prefix and user agent for the tracker client.
    static constexpr std::string_view AltClientVersion = "-qB33E0-";
    static constexpr std::string_view AltUserAgent = "qVazerozave/3.3.14";
    // The "v" value of DHT messages.
    static constexpr std::string_view DhtClientVersion = "RV01";

    // The peer-id prefix, "-RV" + four version characters + "-" (-RV3125- for 3.12.5.0).
    static const std::string& ClientVersion();
    // The package version as "major.minor.build.revision".
    static const std::string& UserAgentVersion();

    // The two strings above for a given package version.
    static std::string CreateClientVersion(const Rivulo::Platform::PackageVersion& version);
    static std::string CreateUserAgentVersion(const Rivulo::Platform::PackageVersion& version);
};

}  // namespace Zelvano
