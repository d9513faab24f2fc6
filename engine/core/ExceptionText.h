#pragma once

// One line of text for a caught failure, with the failures it wraps, for diagnostics (the
// platform's, under the engine's names).

#include "platform/core/ExceptionText.h"

namespace Zelvano::Client {
using Rivulo::Platform::DescribeException;
}  // namespace Zelvano::Client

namespace Zelvano::Common {
using Rivulo::Platform::DescribeException;
}  // namespace Zelvano::Common
