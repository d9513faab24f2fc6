#pragma once

// The torrent details' file rules: the item kind by extension, the name, type, priority, duration
// and resolution texts of a file item, what the viewer may open, the text-content read, the
// priority steps (streaming switches the piece picker) and the grouping of files into folder
// windows. Torrent paths use '\'. Qt-free: the callers do what the plans say.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/metainfo/TorrentFile.h"

namespace Rivulo::ViewModels::Rules {

// First match wins: picture, video, audio, document, else a plain file.
enum class FileKind { Plain, Image, Video, Audio, Doc };
FileKind KindOf(std::string_view path);

// The last component without its extension ("Season 1\Episode.01.mkv" gives "Episode.01").
std::string FileNameText(std::string_view path);
// The extension without its dot, upper case ("MKV"); empty without one.
std::string DisplayTypeText(std::string_view path);
// The resource key of the priority text: "CompletedFileLabel" for a complete file, else the
// label of DoNotDownload, Low, Normal, High or Immediate; empty for Lowest, Highest and others.
std::string_view PriorityTextKey(Zelvano::Common::Priority priority, bool complete);
// "mm:ss" under an hour, else "HH:mm:ss" with the whole hours (past 24 too); empty for none.
std::string DurationText(int64_t seconds);
// "1920x1080"; empty when either side is 0.
std::string ResolutionText(uint32_t width, uint32_t height);

// Audio and video play while they download; other viewable kinds only once downloaded.
bool IsViewFilePossible(std::string_view path, bool downloaded);

// Text files of this size or more are not read; the text shown instead.
inline constexpr int64_t MaxTextBytes = 1048576;
inline constexpr std::string_view TooLargeText = "File is too large.";
bool IsValidUtf8(std::string_view bytes);
// The bytes as UTF-8 when they are; else what `legacy` decodes them to (the interface language's
// OEM code page), without NULs.
std::string DecodeTextContent(std::string_view bytes, const std::function<std::string(std::string_view)>& legacy);

// A file as the priority steps read it.
struct PriorityFile {
    Zelvano::Common::Priority Priority = Zelvano::Common::Priority::Normal;
    bool Completed = false;
    int32_t StartPieceIndex = 0;
};

enum class PriorityStepKind {
    SetPriority,      // the item's SetPriority(Priority)
    ResetStreamed,    // the file streamed so far back to Priority (Normal), "Priority" raised on its item
    StandardPicker,   // the torrent gets a standard picker
    StreamingPicker,  // a streaming picker whose window starts at Start and is Size pieces long
    UpdateItem,       // the item's Update
};

struct PriorityStep {
    PriorityStepKind Kind;
    size_t File = 0;  // index into the torrent's files
    Zelvano::Common::Priority Priority = Zelvano::Common::Priority::Normal;
    int32_t Start = 0;
    int32_t Size = 0;
    friend bool operator==(const PriorityStep&, const PriorityStep&) = default;
};

inline constexpr int32_t StreamingWindow = 6;

// The steps that give `chosen` (indices into `files`, every file of the torrent) `priority`. The
// streamed file is sought among all of the torrent's files, whatever list the page shows.
std::vector<PriorityStep> PlanPriority(std::span<const PriorityFile> files, std::span<const size_t> chosen,
                                       Zelvano::Common::Priority priority);

// A file as the folder windows read it.
struct FolderFile {
    std::filesystem::path TargetFolder;
    std::string FullPath;  // relative to TargetFolder, '\' separated
};

// One folder window with the files to select in it.
struct FolderWindow {
    std::filesystem::path Folder;
    std::vector<std::filesystem::path> Select;
    friend bool operator==(const FolderWindow&, const FolderWindow&) = default;
};

// One window per run of files in one folder, the files taken in the (stable) order of their
// target folders. A folder that is missing opens nothing; a missing file is not selected.
std::vector<FolderWindow> GroupIntoFolderWindows(std::span<const FolderFile> files,
                                                 const std::function<bool(const std::filesystem::path&)>& isFolder,
                                                 const std::function<bool(const std::filesystem::path&)>& isFile);

}  // namespace Rivulo::ViewModels::Rules
