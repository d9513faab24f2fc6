#pragma once

// Names for a name that is already taken: "video (2).mkv", "video (3).mkv", ... when the extension
// is split off, "video.mkv (2)", ... otherwise.

#include <cstdint>
#include <string>
#include <string_view>

namespace Orvel::Utils {

class NextNameGenerator {
public:
    NextNameGenerator(std::string_view name, bool splitExtension);

    // CurrentName becomes NameFormat filled with {0} the base name, {1} the counter and {2} the
    // extension; the counter then grows by one. fmt::format_error when NameFormat is malformed.
    void MoveNext();

    const std::string& CurrentName() const noexcept { return currentName_; }
    void SetCurrentName(std::string name) { currentName_ = std::move(name); }
    const std::string& NameFormat() const noexcept { return nameFormat_; }
    void SetNameFormat(std::string format) { nameFormat_ = std::move(format); }

private:
    int32_t counter_ = 2;
    std::string baseName_;
    std::string extension_;
    std::string nameFormat_ = "{0} ({1}){2}";
    std::string currentName_;
};

}  // namespace Orvel::Utils
