#pragma once

#include <string>

#include "platform/core/PackageVersion.h"

namespace Zelvano {

// The package version the engine identifies itself with.
inline const Rivulo::Platform::PackageVersion& EngineVersion() {
    return Rivulo::Platform::CurrentPackageVersion();
}

}  // namespace Zelvano
