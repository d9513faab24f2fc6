#pragma once

#include <filesystem>

namespace Rivulo::Testing {

// The absolute path of a source file named by __FILE__. Under a compiler cache with a base folder
// the compiler sees (and __FILE__ holds) paths relative to the build folder.
std::filesystem::path SourcePath(const char* file);

}  // namespace Rivulo::Testing
