/*
 * Turns a command line into activation records, and turns those records into string maps and back
 * for the trip to the running app. ActivationsFromArguments sorts each argument into a URI, a file
 * or a logged drop. ToMessages flattens a record on the sending side, and FromMessage rebuilds it
 * on the receiving side through the same checks (IsProtocolActivationUri, AcceptFile), so a record
 * is not taken on the sender's word. The functions keep no state between calls, but they do look
 * at the file system, so an answer holds only for that moment.
 */
#include "platform/appmodel/Activation.h"

#include <system_error>

#include "platform/core/Log.h"

namespace Rivulo::Platform::AppModel {

namespace fs = std::filesystem;

namespace {

const Logger kLog("activation");

// Compared as a whole and with its case, unlike "magnet:", which is a prefix in any case.
constexpr std::string_view kStartupUri = "launchatstartup:";
// Room for the other keys and the frame's own fields.
constexpr size_t kMessageBudget = Ipc::kMaxFramePayload - 1024;

// Only `text` is folded, and only its ASCII letters, so `prefix` must be given in lower case. The
// locale has no influence.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

// "scheme:" as RFC 3986 spells it, two letters or more (so "C:" would stay a path).
bool HasScheme(std::string_view text) noexcept {
    size_t colon = text.find(':');
    // A colon at index 0 or 1 leaves fewer than two characters for the scheme.
    if (colon == std::string_view::npos || colon < 2) {
        return false;
    }
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(text[0])) {
        return false;
    }
    for (size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

enum class PathKind { RegularFile, Folder, Missing, Other };

PathKind KindOf(const fs::path& path) {
    std::error_code error;
    // Follows symbolic links, so a link to a regular file counts as one. The error_code overload
    // keeps a failed lookup from throwing; a path that cannot be examined counts as Missing.
    fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) {
        return PathKind::Missing;
    }
    if (fs::is_regular_file(status)) {
        return PathKind::RegularFile;
    }
    return fs::is_directory(status) ? PathKind::Folder : PathKind::Other;
}

// A short, safe form of an argument for the log.
std::string Shown(std::string_view text) {
    constexpr size_t kShown = 200;
    std::string shown(text.substr(0, kShown));
    if (!Ipc::IsValidUtf8(shown)) {
        shown = "(not UTF-8)";
    }
    if (text.size() > kShown) {
        shown += "...";
    }
    return EscapeControl(shown);
}

void Drop(std::string_view argument, std::string_view why) {
    kLog.Write("dropped argument {}: {}", Shown(argument), why);
}

// Adds a file when it is one; false (after logging why) otherwise.
bool AcceptFile(std::string_view argument, const fs::path& path, std::vector<fs::path>& files) {
    switch (KindOf(path)) {
        case PathKind::RegularFile:
            // Tested only for a regular file, so dropped arguments do not use up the limit. With
            // 256 files held, the next one is refused.
            if (files.size() >= kMaxFiles) {
                Drop(argument, "more than 256 files");
                return false;
            }
            files.push_back(path);
            return true;
        case PathKind::Folder:
            Drop(argument, "a folder");
            return false;
        case PathKind::Missing:
            Drop(argument, "no such file");
            return false;
        case PathKind::Other:
            Drop(argument, "not a regular file");
            return false;
    }
    return false;
}

}  // namespace

Activation Activation::Launch(std::string arguments) {
    Activation a;
    a.Kind = ActivationKind::Launch;
    a.Arguments = std::move(arguments);
    return a;
}

Activation Activation::Protocol(std::string uri) {
    Activation a;
    a.Kind = ActivationKind::Protocol;
    a.Uri = std::move(uri);
    return a;
}

Activation Activation::FileList(std::vector<fs::path> files) {
    Activation a;
    a.Kind = ActivationKind::File;
    a.Files = std::move(files);
    return a;
}

const char* ToString(ActivationKind kind) noexcept {
    switch (kind) {
        case ActivationKind::Launch:
            return "Launch";
        case ActivationKind::Protocol:
            return "Protocol";
        case ActivationKind::File:
            return "File";
    }
    return "Launch";
}

bool IsProtocolActivationUri(std::string_view text) noexcept {
    return text == kStartupUri || StartsWithNoCase(text, "magnet:");
}

std::optional<fs::path> PathFromFileUri(std::string_view uri) {
    if (!StartsWithNoCase(uri, "file://")) {
        return std::nullopt;
    }
    std::string_view rest = uri.substr(7);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = rest.substr(0, slash);
    // The size test is needed because the prefix test alone would also accept a host such as
    // "localhost.example".
    if (!host.empty() && !(host.size() == 9 && StartsWithNoCase(host, "localhost"))) {
        return std::nullopt;
    }
    std::string_view encoded = rest.substr(slash);
    // An unescaped "?" or "#" would begin a query or a fragment; as part of a file name they
    // arrive as %3F and %23.
    if (encoded.find_first_of("?#") != std::string_view::npos) {
        return std::nullopt;
    }
    std::string decoded;
    decoded.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            decoded += encoded[i];
            continue;
        }
        // Both digits must lie inside the text. For "/b%2" the size is 4 and i is 2, so 4 >= 4
        // refuses it; for "/a%20" 4 >= 5 is false and the escape is read.
        if (i + 2 >= encoded.size()) {
            return std::nullopt;
        }
        int high = HexValue(encoded[i + 1]);
        int low = HexValue(encoded[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "%20" gives 2 * 16 + 0 = 32, a space.
        char c = static_cast<char>(high * 16 + low);
        // A zero byte would end the path early in system calls that take C strings, so another
        // file would be opened than the one checked as text.
        if (c == '\0') {
            return std::nullopt;
        }
        decoded += c;
        // Skips the two digits; the loop's own step passes the "%".
        i += 2;
    }
    // Checked after decoding, because escapes in plain ASCII can produce any bytes.
    if (!Ipc::IsValidUtf8(decoded)) {
        return std::nullopt;
    }
    return fs::path(decoded).lexically_normal();
}

std::vector<Activation> ActivationsFromArguments(const std::vector<std::string>& arguments,
                                                 const fs::path& workingFolder) {
    std::vector<fs::path> files;
    std::vector<Activation> uris;
    for (const std::string& argument : arguments) {
        // The size comes first, so an oversized argument is not scanned as a whole by the checks
        // below.
        if (argument.size() > kMaxArgumentBytes) {
            Drop(argument, "longer than 16 KiB");
            continue;
        }
        if (!Ipc::IsValidUtf8(argument)) {
            Drop(argument, "not UTF-8");
            continue;
        }
        // Comes before the path handling, so an argument starting with "magnet:" is a URI even if
        // a file of that name exists.
        if (IsProtocolActivationUri(argument)) {
            uris.push_back(Activation::Protocol(argument));
            continue;
        }
        if (StartsWithNoCase(argument, "file:")) {
            if (auto path = PathFromFileUri(argument)) {
                // The result can be ignored: AcceptFile has either stored the path or logged the
                // reason.
                AcceptFile(argument, *path, files);
            } else {
                Drop(argument, "not a local file URI");
            }
            continue;
        }
        // Joined to the working folder, an empty argument would name that folder itself and be
        // logged as a folder.
        if (argument.empty()) {
            Drop(argument, "empty");
            continue;
        }
        fs::path path = fs::path(argument).is_absolute() ? fs::path(argument) : workingFolder / argument;
        path = path.lexically_normal();
        // A name with a colon may still be a file here; only what is not one counts as a URI.
        if (HasScheme(argument) && KindOf(path) == PathKind::Missing) {
            Drop(argument, "a scheme the app does not handle");
            continue;
        }
        AcceptFile(argument, path, files);
    }

    std::vector<Activation> result;
    if (!files.empty()) {
        result.push_back(Activation::FileList(std::move(files)));
    }
    for (Activation& uri : uris) {
        result.push_back(std::move(uri));
    }
    if (result.empty()) {
        result.push_back(Activation::Launch());
    }
    return result;
}

// Each message is a complete activation with its own "Kind", so a split file list reaches the
// receiver as several file activations. A file activation without files still gives one message,
// which FromMessage refuses.
std::vector<Ipc::ValueSet> ToMessages(const Activation& activation) {
    std::vector<Ipc::ValueSet> messages;
    Ipc::ValueSet message{{"Kind", ToString(activation.Kind)}};
    switch (activation.Kind) {
        case ActivationKind::Launch:
            message["Arguments"] = activation.Arguments;
            messages.push_back(std::move(message));
            break;
        case ActivationKind::Protocol:
            message["Uri"] = activation.Uri;
            messages.push_back(std::move(message));
            break;
        case ActivationKind::File: {
            size_t used = 0;
            size_t index = 0;
            for (const fs::path& file : activation.Files) {
                std::string key = "File." + std::to_string(index);
                // An estimate of the entry's share of the frame: a 100-byte path under "File.0"
                // counts as 6 + 100 + 8 = 114.
                size_t cost = key.size() + file.native().size() + 8;
                // The index test lets the first file into a message whatever its size, so no
                // message without files is sent ahead of a long path.
                if (index > 0 && used + cost > kMessageBudget) {
                    messages.push_back(std::move(message));
                    // The moved-from map is replaced by a fresh one, and numbering restarts at 0
                    // because the receiver counts from "File.0" in every message.
                    message = Ipc::ValueSet{{"Kind", ToString(activation.Kind)}};
                    used = 0;
                    index = 0;
                    key = "File.0";
                }
                message[key] = file.native();
                used += cost;
                ++index;
            }
            messages.push_back(std::move(message));
            break;
        }
    }
    return messages;
}

std::optional<Activation> FromMessage(const Ipc::ValueSet& message) {
    auto kind = message.find("Kind");
    if (kind == message.end()) {
        return std::nullopt;
    }
    // A missing key reads as empty text. A launch without "Arguments" is therefore valid, while a
    // protocol message without "Uri" fails the URI check.
    auto value = [&](const char* key) -> std::string {
        auto it = message.find(key);
        return it == message.end() ? std::string() : it->second;
    };
    if (kind->second == "Launch") {
        std::string arguments = value("Arguments");
        if (arguments.size() > kMaxArgumentBytes) {
            return std::nullopt;
        }
        return Activation::Launch(std::move(arguments));
    }
    if (kind->second == "Protocol") {
        std::string uri = value("Uri");
        if (uri.size() > kMaxArgumentBytes || !IsProtocolActivationUri(uri)) {
            kLog.Write("refused a protocol activation of {}", Shown(uri));
            return std::nullopt;
        }
        return Activation::Protocol(std::move(uri));
    }
    if (kind->second == "File") {
        std::vector<fs::path> files;
        // The first missing index ends the list, so numbers must have no gaps. A refused entry is
        // skipped with `continue` and does not end it.
        for (size_t i = 0;; ++i) {
            auto it = message.find("File." + std::to_string(i));
            if (it == message.end()) {
                break;
            }
            fs::path path(it->second);
            // A relative path has no meaning here, since the message does not carry the sender's
            // working folder.
            if (!path.is_absolute() || it->second.size() > kMaxArgumentBytes) {
                Drop(it->second, "not an absolute path");
                continue;
            }
            // Looks at the file system again, as the file may have gone since the sender checked
            // it.
            AcceptFile(it->second, path.lexically_normal(), files);
        }
        if (files.empty()) {
            return std::nullopt;
        }
        return Activation::FileList(std::move(files));
    }
    return std::nullopt;
}

}  // namespace Rivulo::Platform::AppModel
