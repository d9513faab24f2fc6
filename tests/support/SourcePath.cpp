/*
 * Anchors a relative path at RIVULO_BUILD_ROOT, then folds away "." and ".." by text alone,
 * without consulting the disk.
 */
#include "tests/support/SourcePath.h"

namespace Rivulo::Testing {

std::filesystem::path SourcePath(const char* file) {
    std::filesystem::path path(file);
    if (path.is_relative()) {
        path = std::filesystem::path(RIVULO_BUILD_ROOT) / path;
    }
    return path.lexically_normal();
}

}  // namespace Rivulo::Testing
