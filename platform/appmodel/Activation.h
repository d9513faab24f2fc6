#pragma once

// Activations: what a start of the program asks of the app. The command line is the only source on
// Linux (the desktop entry passes URIs and files as %U):
//   - no argument: one launch activation with empty arguments;
//   - "magnet:" in any case, or exactly "launchatstartup:" (the helper's start-up launch): one
//     protocol activation each, the text as given;
//   - regular files, as paths (relative ones made absolute against the caller's folder) or as
//     file:// URIs: one file activation holding them all, in order, placed before the URIs.
// Dropped, each with a log line: folders, other schemes, missing paths, invalid UTF-8, arguments
// over kMaxArgumentBytes and files past kMaxFiles. A command line whose every argument was dropped
// still launches the app.
//
// The same records travel from a later process to the running one as app-service messages
// ("Kind", "Arguments", "Uri", "File.0"...); the receiver checks them again, as outside input.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc/MessageFrame.h"

namespace Rivulo::Platform::AppModel {

enum class ActivationKind { Launch, Protocol, File };

struct Activation {
    ActivationKind Kind = ActivationKind::Launch;
    std::string Arguments;                     // Launch: the launch arguments
    std::string Uri;                           // Protocol: the URI as given
    std::vector<std::filesystem::path> Files;  // File: absolute paths of regular files, in order

    bool operator==(const Activation&) const = default;

    static Activation Launch(std::string arguments = {});
    static Activation Protocol(std::string uri);
    static Activation FileList(std::vector<std::filesystem::path> files);
};

inline constexpr size_t kMaxArgumentBytes = 16 * 1024;
inline constexpr size_t kMaxFiles = 256;

const char* ToString(ActivationKind kind) noexcept;

// The activations of a command line (without the program's name); `workingFolder` makes relative
// paths absolute. Never empty.
std::vector<Activation> ActivationsFromArguments(const std::vector<std::string>& arguments,
                                                 const std::filesystem::path& workingFolder);

// Whether the text is a URI that activates the app by protocol.
bool IsProtocolActivationUri(std::string_view text) noexcept;

// The path a file:// URI names (percent-decoded, host empty or "localhost", absolute); nullopt for
// anything else.
std::optional<std::filesystem::path> PathFromFileUri(std::string_view uri);

// The messages that carry an activation. A file activation whose paths do not fit one message is
// split into several, in order.
std::vector<Ipc::ValueSet> ToMessages(const Activation& activation);

// The activation a message carries, checked as the command line is (a file that is gone by now is
// dropped); nullopt for a message that is not an activation or carries nothing valid.
std::optional<Activation> FromMessage(const Ipc::ValueSet& message);

}  // namespace Rivulo::Platform::AppModel
