/*
 * Holds the rules behind the file list: kinds and labels taken from a path or number, text
 * decoding, and plans for priority changes and folder windows. Path functions first cut down to
 * the last component, then go by its extension. The two planners carry nothing out; they return
 * ordered steps or windows for the caller. What is on disk is asked through the callbacks passed
 * in.
 */
#include "app/ViewModels/rules/FileRules.h"

#include <algorithm>
#include <cstdio>

#include "engine/metainfo/TorrentPath.h"
#include "lib/utils/FileTools.h"

namespace Rivulo::ViewModels::Rules {

using Orvel::Utils::FileTools;
using Zelvano::Common::Priority;

namespace {

// Torrent paths use '\\'; FileTools splits at '/' only.
std::string_view LastComponent(std::string_view path) {
    // The later of the two separators wins, and a path without one is returned whole. The result
    // points into the caller's text.
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string TwoDigits(int64_t value) {
    // The width is a minimum, so 125 stays "125". The buffer holds any 64-bit number with its sign
    // and terminator.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%02lld", static_cast<long long>(value));
    return buffer;
}

}  // namespace

// The first matching list wins, so an extension known to both video and audio counts as Video.
FileKind KindOf(std::string_view path) {
    const std::string extension = FileTools::LowerExtension(LastComponent(path));
    if (FileTools::IsImage(extension)) {
        return FileKind::Image;
    }
    if (FileTools::IsVideo(extension)) {
        return FileKind::Video;
    }
    if (FileTools::IsAudio(extension)) {
        return FileKind::Audio;
    }
    if (FileTools::IsDoc(extension)) {
        return FileKind::Doc;
    }
    return FileKind::Plain;
}

std::string FileNameText(std::string_view path) {
    const std::string_view name = LastComponent(path);
    // The lowered extension is used only for its length, so the name keeps its own case:
    // "Song.MP3" less the 4 characters of ".mp3" is "Song".
    return std::string(name.substr(0, name.size() - FileTools::LowerExtension(name).size()));
}

std::string DisplayTypeText(std::string_view path) {
    std::string extension = FileTools::LowerExtension(LastComponent(path));
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    // Raises ASCII letters only, whatever the locale, and leaves other bytes alone: "clip.mp4"
    // ends up as "MP4".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return extension;
}

// Completion outranks the priority. A priority outside the listed ones gives an empty key.
std::string_view PriorityTextKey(Priority priority, bool complete) {
    if (complete) {
        return "CompletedFileLabel";
    }
    switch (priority) {
        case Priority::DoNotDownload: return "DoNotDownloadPriorityFileLabel";
        case Priority::Low: return "LowPriorityFileLabel";
        case Priority::Normal: return "NormalPriorityFileLabel";
        case Priority::High: return "HighPriorityFileLabel";
        case Priority::Immediate: return "ImmediatePriorityFileLabel";
        default: return {};
    }
}

std::string DurationText(int64_t seconds) {
    if (seconds <= 0) {
        return {};
    }
    // 3725 seconds gives minutes 62 % 60 = 2 and seconds 5, so "02:05", and with the hour
    // "01:02:05". 65 seconds stays "01:05".
    const std::string tail = TwoDigits(seconds / 60 % 60) + ":" + TwoDigits(seconds % 60);
    return seconds >= 3600 ? TwoDigits(seconds / 3600) + ":" + tail : tail;
}

std::string ResolutionText(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) {
        return {};
    }
    return std::to_string(width) + "x" + std::to_string(height);
}

bool IsViewFilePossible(std::string_view path, bool downloaded) {
    const std::string_view name = LastComponent(path);
    // Types that can be streamed open while still downloading; other viewer types need the
    // finished file.
    return FileTools::IsStreamingSupported(name) || (downloaded && FileTools::IsViewerSupported(name));
}

bool IsValidUtf8(std::string_view bytes) {
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra = 0;
        uint32_t code = 0;
        // Starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms, so two-byte
        // sequences need no range check later.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, code = c & 0x07;
        } else {
            return false;
        }
        // n - i includes the lead byte, so extra + 1 bytes must remain. Text cut off in the middle
        // of a character is therefore invalid.
        if (n - i <= extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            code = code << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// One invalid sequence sends the whole text through the legacy decoder. Empty input is valid
// UTF-8, so the decoder is not called for it.
std::string DecodeTextContent(std::string_view bytes, const std::function<std::string(std::string_view)>& legacy) {
    if (IsValidUtf8(bytes)) {
        return std::string(bytes);
    }
    std::string text = legacy(bytes);
    // Zero characters are removed from the legacy result only; valid UTF-8 is returned byte for
    // byte.
    std::erase(text, '\0');
    return text;
}

std::vector<PriorityStep> PlanPriority(std::span<const PriorityFile> files, std::span<const size_t> chosen,
                                       Priority priority) {
    std::vector<PriorityStep> steps;
    // Tracks priorities as they will be after the steps so far, leaving files untouched. An index
    // chosen twice thus yields its steps once.
    std::vector<Priority> now;
    now.reserve(files.size());
    for (const PriorityFile& file : files) {
        now.push_back(file.Priority);
    }
    auto isChosen = [&](size_t index) { return std::find(chosen.begin(), chosen.end(), index) != chosen.end(); };
    // A file streamed until now makes way first, unless it is among the chosen. With file 0
    // Immediate and unfinished file 2 chosen at Normal, the steps are ResetStreamed 0,
    // StandardPicker, SetPriority 2, StreamingPicker 2, UpdateItem 2.
    if (priority == Priority::Immediate) {
        const auto streamed = std::find(now.begin(), now.end(), Priority::Immediate);
        if (streamed != now.end()) {
            const auto index = static_cast<size_t>(streamed - now.begin());
            if (!isChosen(index)) {
                *streamed = Priority::Normal;
                steps.push_back({PriorityStepKind::ResetStreamed, index, Priority::Normal});
                steps.push_back({PriorityStepKind::StandardPicker});
            }
        }
    }
    for (const size_t index : chosen) {
        // Skips indices out of range, files already at this priority and completed files. The
        // range test must stay first, as it guards the two lookups.
        if (index >= files.size() || now[index] == priority || files[index].Completed) {
            continue;
        }
        const Priority old = now[index];
        now[index] = priority;
        steps.push_back({PriorityStepKind::SetPriority, index, priority});
        if (priority == Priority::Immediate) {
            steps.push_back({PriorityStepKind::StreamingPicker, index, priority, files[index].StartPieceIndex,
                             StreamingWindow});
        } else if (old == Priority::Immediate) {
            steps.push_back({PriorityStepKind::StandardPicker, index, priority});
        }
        steps.push_back({PriorityStepKind::UpdateItem, index, priority});
    }
    return steps;
}

// Makes one window per run of neighbouring files in the same folder, with the existing files
// selected. Under one target, "a\1", "a\2" and "3" give a window for a with two files and one for
// the target itself.
std::vector<FolderWindow> GroupIntoFolderWindows(std::span<const FolderFile> files,
                                                 const std::function<bool(const std::filesystem::path&)>& isFolder,
                                                 const std::function<bool(const std::filesystem::path&)>& isFile) {
    std::vector<const FolderFile*> order;
    order.reserve(files.size());
    for (const FolderFile& file : files) {
        order.push_back(&file);
    }
    // Sorts pointers, so no file is copied, and being stable it keeps the list's order within a
    // target folder.
    std::stable_sort(order.begin(), order.end(),
                     [](const FolderFile* a, const FolderFile* b) { return a->TargetFolder < b->TargetFolder; });

    std::vector<FolderWindow> windows;
    std::optional<std::filesystem::path> folder;
    std::vector<std::filesystem::path> select;
    for (const FolderFile* file : order) {
        const std::string sanitised = Zelvano::TorrentPath::Sanitise(file->FullPath);
        if (sanitised.empty()) {
            continue;
        }
        const size_t cut = sanitised.rfind('\\');
        // Stays empty when the file's subfolder does not exist. A path without a separator lies
        // directly in the target folder, which is taken without asking isFolder.
        std::optional<std::filesystem::path> itemFolder;
        if (cut == std::string::npos) {
            itemFolder = file->TargetFolder;
        } else if (auto dir = Zelvano::TorrentPath::Resolve(file->TargetFolder, sanitised.substr(0, cut)); isFolder(dir)) {
            itemFolder = std::move(dir);
        }
        if (folder) {
            // A different or missing folder closes the current window. After a missing one, folder
            // is empty until a later file supplies the next.
            if (!itemFolder || *itemFolder != *folder) {
                windows.push_back({*folder, std::move(select)});
                // The vector was moved from just above; clearing it puts it back into a known
                // state before reuse.
                select.clear();
                folder = itemFolder;
            }
        } else {
            folder = itemFolder;
        }
        auto path = Zelvano::TorrentPath::Resolve(file->TargetFolder, sanitised);
        // A file not on disk is left out of the selection, but its folder still gets a window.
        if (isFile(path)) {
            select.push_back(std::move(path));
        }
    }
    // The loop closes a window only when the folder changes, so the last one is added here.
    if (folder) {
        windows.push_back({*folder, std::move(select)});
    }
    return windows;
}

}  // namespace Rivulo::ViewModels::Rules
