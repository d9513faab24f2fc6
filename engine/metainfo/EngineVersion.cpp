#include "engine/metainfo/EngineVersion.h"

// Keeps the engine library non-empty until its first sources arrive; the version lives in
// platform/core, set once by the build.
