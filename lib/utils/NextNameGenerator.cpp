/*
 * Splits the name once, at construction, and builds a numbered variant on each MoveNext; until
 * then the current name is the given one.
 */
#include "lib/utils/NextNameGenerator.h"

#include <fmt/format.h>

namespace Orvel::Utils {

NextNameGenerator::NextNameGenerator(std::string_view name, bool splitExtension) : currentName_(name) {
    size_t dot = splitExtension ? name.rfind('.') : std::string_view::npos;
    if (dot != std::string_view::npos) {
        baseName_ = name.substr(0, dot);
        extension_ = name.substr(dot);
    } else {
        baseName_ = name;
    }
}

void NextNameGenerator::MoveNext() {
    // A format error throws before the counter or the current name changes.
    currentName_ = fmt::format(fmt::runtime(nameFormat_), baseName_, counter_, extension_);
    ++counter_;
}

}  // namespace Orvel::Utils
