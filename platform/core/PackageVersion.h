#pragma once

#include <cstdint>
#include <string>

namespace Rivulo::Platform {

// The app package's four-part version, set once in the build.
struct PackageVersion {
    uint16_t Major;
    uint16_t Minor;
    uint16_t Build;
    uint16_t Revision;

    // "major.minor.build.revision"
    std::string ToString() const;
};

// The version of the running package.
const PackageVersion& CurrentPackageVersion();

}  // namespace Rivulo::Platform
