/*
 * Classifies files by looking their extension up in fixed tables, one for each kind except PDF,
 * which is a single comparison. The name tests first pass through LowerExtension, whose result has
 * the form the tables use: leading dot, lower case. The kind tests skip that step, so their
 * callers must supply this form themselves.
 */
#include "lib/utils/FileTools.h"

#include <algorithm>
#include <array>

namespace Orvel::Utils {

namespace {

// The size is a template parameter so that tables of different lengths share one linear search.
template <size_t N>
bool Contains(const std::array<std::string_view, N>& set, std::string_view extension) {
    return std::find(set.begin(), set.end(), extension) != set.end();
}

// In each table the stated size must equal the number of entries. A larger size would add empty
// views at the end, and the empty extension of a name without a dot would then match.
constexpr std::array<std::string_view, 13> audio = {
    ".mp3", ".wma", ".m4a", ".aac", ".adt", ".adts", ".wav", ".ac3", ".ec3", ".mka", ".flac", ".amr", ".ogg"};

constexpr std::array<std::string_view, 21> video = {
    ".avi", ".3gp2", ".3gp", ".3g2", ".3gpp", ".m4v", ".mp4v", ".mp4", ".mov", ".mpeg", ".mpg",
    ".m2ts", ".mts", ".ts", ".wmv", ".wm", ".asf", ".divx", ".mkv", ".webm", ".av1"};

constexpr std::array<std::string_view, 15> image = {
    ".jpeg", ".jpg", ".png", ".bmp", ".gif", ".tiff", ".tif", ".jxr", ".wdp", ".ico", ".crw", ".cr2", ".arw", ".nef", ".svg"};

constexpr std::array<std::string_view, 4> document = {".doc", ".docx", ".rtf", ".txt"};

constexpr std::array<std::string_view, 43> archive = {
    ".7z",  ".rar", ".zip",  ".zipx", ".cab", ".gz",  ".gzip", ".bzip2", ".bz2",  ".bzip", ".bz",
    ".xz",  ".tar", ".taz",  ".tbz",  ".tbz2", ".tgz", ".tpz", ".txz",  ".wim",  ".arj", ".jar",
    ".lzh", ".lha", ".lzma", ".rpm",  ".xar", ".z",   ".msi",  ".nsis", ".appx", ".dmg", ".smi",
    ".img", ".fat", ".hfs",  ".iso",  ".ntfs", ".squashfs", ".vhd", ".001", ".cbr", ".cbz"};

}  // namespace

bool FileTools::IsAudio(std::string_view extension) { return Contains(audio, extension); }
bool FileTools::IsVideo(std::string_view extension) { return Contains(video, extension); }
bool FileTools::IsImage(std::string_view extension) { return Contains(image, extension); }
bool FileTools::IsDoc(std::string_view extension) { return Contains(document, extension); }
bool FileTools::IsArchive(std::string_view extension) { return Contains(archive, extension); }
bool FileTools::IsPdf(std::string_view extension) { return extension == ".pdf"; }

std::string FileTools::LowerExtension(std::string_view fileName) {
    size_t slash = fileName.rfind('/');
    // Cutting off the directories first keeps their dots out of the search: "a.b/c" has no
    // extension.
    std::string_view name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    size_t dot = name.rfind('.');
    // "README" and "name." give nothing, "a.tar.gz" gives ".gz", and ".mkv" counts as an extension
    // in full.
    if (dot == std::string_view::npos || dot + 1 == name.size()) {
        return {};
    }
    std::string extension(name.substr(dot));
    for (char& c : extension) {
        // Only A to Z change, whatever the locale; the bytes of UTF-8 characters outside ASCII
        // pass through untouched.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension;
}

bool FileTools::IsStreamingSupported(std::string_view fileName) {
    std::string extension = LowerExtension(fileName);
    return IsAudio(extension) || IsVideo(extension);
}

// Archives and PDFs are not included, so "a.pdf" gives false.
bool FileTools::IsViewerSupported(std::string_view fileName) {
    std::string extension = LowerExtension(fileName);
    return IsAudio(extension) || IsVideo(extension) || IsImage(extension) || IsDoc(extension);
}

}  // namespace Orvel::Utils
