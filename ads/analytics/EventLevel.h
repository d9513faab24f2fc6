#pragma once

#include <cstdint>

namespace Orvel::Analytics {

// How important an event is. A service at level L accepts an event of level E when L is not None
// and L >= E (so an event of level None passes every service that reports at all).
enum class EventLevel : uint32_t {
    None = 0,
    Notify = 1,
    Info = 2,
    Debug = 3,
    Verbose = 4,
};

}  // namespace Orvel::Analytics
