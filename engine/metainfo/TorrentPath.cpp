#include "engine/metainfo/TorrentPath.h"

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::TorrentPath {

namespace {

void CheckReplacement(char replacement) {
    if (IsInvalidFileNameChar(replacement) || replacement == '.') {
        throw ArgumentException("The replacement is not valid in a file name", "replacement");
    }
}

// Extensions longer than this are not worth keeping whole: they are cut with the rest.
constexpr size_t kMaxKeptExtension = 32;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest prefix of `text` of at most `limit` bytes that ends at a character boundary.
std::string_view PrefixWithin(std::string_view text, size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    size_t cut = limit;
    while (cut > 0 && IsContinuationByte(text[cut])) {
        --cut;
    }
    return text.substr(0, cut);
}

// Calls `emit(component)` for each component of `path` that is left once its trailing dots are
// removed and it is shortened to MaxNameBytes; the component still holds its invalid characters.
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
            part = part.substr(0, last + 1);
            if (part.size() > MaxNameBytes) {
                const std::string shortened = Shorten(part);
                emit(std::string_view(shortened));
            } else {
                emit(part);
            }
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

std::string Shorten(std::string_view name, size_t limit) {
    if (name.size() <= limit) {
        return std::string(name);
    }
    std::string_view extension;
    const size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot > 1 && name.size() - dot <= kMaxKeptExtension &&
        name.size() - dot < limit) {
        extension = name.substr(dot);
    }
    std::string_view stem = PrefixWithin(name.substr(0, name.size() - extension.size()), limit - extension.size());
    // A cut that ends in dots would leave a name the file system trims.
    while (!stem.empty() && stem.back() == '.') {
        stem.remove_suffix(1);
    }
    std::string result(stem);
    result.append(extension);
    while (!result.empty() && result.back() == '.') {
        result.pop_back();
    }
    return result;
}

std::string FixFileName(std::string_view name, char replacement) {
    CheckReplacement(replacement);
    size_t last = name.find_last_not_of('.');
    std::string fixed;
    if (last != std::string_view::npos) {
        AppendFixed(fixed, Shorten(name.substr(0, last + 1)), replacement);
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
    size_t componentBytes = 0;
    for (char c : path) {
        if (c == Separator) {
            if (previous == Separator || previous == '.') {
                return false;
            }
            componentBytes = 0;
        } else if (IsInvalidFileNameChar(c) || ++componentBytes > MaxNameBytes) {
            return false;
        }
        previous = c;
    }
    // A separator last would end in an empty component.
    return previous != '.' && previous != Separator;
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
