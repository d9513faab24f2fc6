/*
 * Reads and writes the autostart desktop entry, and decides whether a target folder is the default
 * one. The text written here reads back as Enabled, since StartupStateOf looks for the same key
 * set to "false". These functions only produce texts, paths and answers; reading, writing and
 * deleting files is left to the caller.
 */
#include "app/ViewModels/rules/PreferencesRules.h"

#include <cstdlib>
#include <sstream>

namespace Rivulo::ViewModels::Rules {

namespace {

std::string_view Trimmed(std::string_view text) {
    // The carriage return is included because getline leaves it on lines that end in CR LF.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

StartupTaskState StartupStateOf(const std::optional<std::string>& entryText) {
    if (!entryText) {
        return StartupTaskState::Disabled;
    }
    std::istringstream lines(*entryText);
    std::string raw;
    bool inMainGroup = false;
    while (std::getline(lines, raw)) {
        const std::string_view line = Trimmed(raw);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // Keys count only inside this group, so a "Hidden=true" under another heading doesn't
            // switch the entry off.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = Trimmed(line.substr(0, equals));
        const std::string_view value = Trimmed(line.substr(equals + 1));
        // Keys and values compare case-sensitively, and the first disabling line decides, whatever
        // follows.
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return StartupTaskState::DisabledByUser;
        }
    }
    return StartupTaskState::Enabled;
}

std::string AutostartEntryText(const std::filesystem::path& helperProgram) {
    // The argument quoted for the Exec line, then escaped once more as a desktop entry string.
    std::string quoted = "\"";
    for (char c : helperProgram.string()) {
        // These characters stay special inside double quotes on an Exec line. A folder "a$b"
        // becomes "a\$b" here and "a\\$b" after the second pass.
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    std::string exec;
    for (char c : quoted) {
        if (c == '\\') {
            exec += "\\\\";
        } else if (c == '%') {
            exec += "%%";
        } else {
            exec += c;
        }
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Rivulo\n"
           "Exec=" + exec + "\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::filesystem::path AutostartEntryPath() {
    std::filesystem::path config;
    // Only an absolute path is accepted; an unset, empty or relative value falls through to HOME.
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value != nullptr && *value == '/') {
        config = value;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        config = std::filesystem::path(home) / ".config";
    } else {
        config = "/tmp";
    }
    return config / "autostart" / "rivulo.desktop";
}

bool SweepsTargetFolder(const std::filesystem::path& target, const std::optional<std::filesystem::path>& defaultFolder) {
    // Without a known default folder no target qualifies.
    if (!defaultFolder || target.empty()) {
        return false;
    }
    std::error_code error;
    // Resolves links and dot segments, so two spellings of one folder compare equal, and accepts a
    // path whose last parts don't exist yet. A path that can't be resolved answers false, which
    // keeps its files.
    const auto a = std::filesystem::weakly_canonical(target, error);
    if (error) {
        return false;
    }
    const auto b = std::filesystem::weakly_canonical(*defaultFolder, error);
    return !error && a == b;
}

}  // namespace Rivulo::ViewModels::Rules
