#include "engine/metainfo/TorrentPath.h"

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::TorrentPath {

namespace {

void CheckReplacement(char replacement) {
    if (IsInvalidFileNameChar(replacement) || replacement == '.') {
        throw ArgumentException("The replacement is not valid in a file name", "replacement");
    }
}

// Calls `emit(component)` for each component of `path` that is left once its trailing dots are
// removed; the component still holds its invalid characters.
template <typename Emit>
void ForEachComponent(std::string_view path, Emit&& emit) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && path[end] != '\\' && path[end] != '/') {
            ++end;
        }
        // A leading separator (a root) yields an empty first part and goes with the other empties.
        std::string_view part = path.substr(start, end - start);
        size_t last = part.find_last_not_of('.');
        if (last != std::string_view::npos) {
            emit(part.substr(0, last + 1));
        }
        start = end + 1;
    }
}

void AppendFixed(std::string& out, std::string_view name, char replacement) {
    size_t at = out.size();
    out.append(name);
    for (; at < out.size(); ++at) {
        if (IsInvalidFileNameChar(out[at])) {
            out[at] = replacement;
        }
    }
}

}  // namespace

std::string FixFileName(std::string_view name, char replacement) {
    CheckReplacement(replacement);
    size_t last = name.find_last_not_of('.');
    std::string fixed;
    if (last != std::string_view::npos) {
        AppendFixed(fixed, name.substr(0, last + 1), replacement);
    }
    return fixed;
}

std::vector<std::string> Components(std::string_view path, char replacement) {
    CheckReplacement(replacement);
    std::vector<std::string> parts;
    ForEachComponent(path, [&](std::string_view part) {
        std::string fixed;
        AppendFixed(fixed, part, replacement);
        parts.push_back(std::move(fixed));
    });
    return parts;
}

// Components separated by single '\\', none empty or ending in a dot, no character that a name may
// not hold.
bool IsSanitised(std::string_view path) noexcept {
    if (path.empty()) {
        return false;
    }
    char previous = Separator;
    for (char c : path) {
        if (c == Separator) {
            if (previous == Separator || previous == '.') {
                return false;
            }
        } else if (IsInvalidFileNameChar(c)) {
            return false;
        }
        previous = c;
    }
    return previous != '.';
}

std::string Sanitise(std::string_view path, char replacement) {
    CheckReplacement(replacement);
    if (IsSanitised(path)) {
        return std::string(path);
    }
    std::string joined;
    joined.reserve(path.size());
    ForEachComponent(path, [&](std::string_view part) {
        if (!joined.empty()) {
            joined += Separator;
        }
        AppendFixed(joined, part, replacement);
    });
    return joined;
}

std::filesystem::path Resolve(const std::filesystem::path& folder, std::string_view path) {
    std::filesystem::path result = folder;
    bool any = false;
    ForEachComponent(path, [&](std::string_view part) {
        std::string fixed;
        AppendFixed(fixed, part, '_');
        result /= fixed;
        any = true;
    });
    if (!any) {
        throw ArgumentException("The path has no usable component", "path");
    }
    return result;
}

}  // namespace Zelvano::TorrentPath
