/*
 * Formats a package version as a peer-id prefix and as a dotted version string. The two Create
 * functions do the formatting; the accessors without arguments apply them to the engine's own
 * version and keep the result.
 */
#include "engine/metainfo/VersionInfo.h"

#include <fmt/format.h>

#include "engine/metainfo/EngineVersion.h"

namespace Zelvano {

std::string VersionInfo::CreateClientVersion(const Rivulo::Platform::PackageVersion& version) {
    // The four parts' digits run together and cut to four: 3.12.5.0 gives 3125.
    std::string digits = fmt::format("{0}{1}{2}{3}", version.Major, version.Minor, version.Build, version.Revision);
    return fmt::format("-RV{0}-", digits.substr(0, 4));
}

std::string VersionInfo::CreateUserAgentVersion(const Rivulo::Platform::PackageVersion& version) {
    return fmt::format("{0}.{1}.{2}.{3}", version.Major, version.Minor, version.Build, version.Revision);
}

const std::string& VersionInfo::ClientVersion() {
    // Built once, on the first call, which C++ makes thread-safe; later calls return the same
    // string.
    static const std::string value = CreateClientVersion(EngineVersion());
    return value;
}

const std::string& VersionInfo::UserAgentVersion() {
    static const std::string value = CreateUserAgentVersion(EngineVersion());
    return value;
}

}  // namespace Zelvano
