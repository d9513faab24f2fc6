/*
 * Checks how file names and extensions are sorted into kinds. The tests on whole names accept any
 * letter case, while the kind tests want a lower-case extension with its dot. The last test
 * compares five of the extension sets entry by entry, so that an extension belongs to exactly one
 * of them.
 */
#include <gtest/gtest.h>

#include "lib/utils/FileTools.h"

using Orvel::Utils::FileTools;

TEST(FileToolsTest, NameTests) {
    struct Case {
        const char* name;
        bool streaming;
        bool viewer;
    };
    // Streaming covers audio and video; the viewer adds images and documents, but neither PDF nor
    // archives. A name that is only an extension, ".mp3", counts, while "folder.mkv/" does not
    // because nothing follows its last slash.
    const Case cases[] = {
        {"Movie.MKV", true, true},
        {"a.b/clip.mp4", true, true},
        {"song.flac", true, true},
        {"archive.tar.gz", false, false},
        {"noextension", false, false},
        {"a.b/noextension", false, false},
        {"endsWithDot.", false, false},
        {"notes.TXT", false, true},
        {"photo.jpeg", false, true},
        {"book.pdf", false, false},
        {"pack.zip", false, false},
        {".mp3", true, true},
        {"folder.mkv/", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileTools::IsStreamingSupported(c.name), c.streaming) << c.name;
        EXPECT_EQ(FileTools::IsViewerSupported(c.name), c.viewer) << c.name;
    }
}

// The kind tests do not normalize their input: a caller holding ".MP3" or "mp3" must lower the
// case or add the dot first.
TEST(FileToolsTest, KindTestsAreExactAndCaseSensitive) {
    EXPECT_TRUE(FileTools::IsAudio(".mp3"));
    EXPECT_FALSE(FileTools::IsAudio(".MP3"));
    EXPECT_FALSE(FileTools::IsAudio("mp3"));
    EXPECT_FALSE(FileTools::IsAudio(""));
    EXPECT_TRUE(FileTools::IsVideo(".av1"));
    EXPECT_TRUE(FileTools::IsImage(".svg"));
    EXPECT_TRUE(FileTools::IsDoc(".docx"));
    EXPECT_TRUE(FileTools::IsArchive(".001"));
    EXPECT_TRUE(FileTools::IsArchive(".squashfs"));
    EXPECT_TRUE(FileTools::IsPdf(".pdf"));
    EXPECT_FALSE(FileTools::IsPdf(".PDF"));
    // ".pdf" belongs to IsPdf alone. ".mp" is shorter than a known extension and ".mkv2" longer,
    // so a match on a mere prefix would show up here.
    for (const char* extension : {".pdf", ".exe", ".mp", ".mkv2"}) {
        EXPECT_FALSE(FileTools::IsAudio(extension) || FileTools::IsVideo(extension) ||
                     FileTools::IsImage(extension) || FileTools::IsDoc(extension) || FileTools::IsArchive(extension))
            << extension;
    }
}

TEST(FileToolsTest, SetsHoldTheirEntriesAndAreDisjoint) {
    const std::vector<std::pair<bool (*)(std::string_view), std::vector<const char*>>> sets = {
        {FileTools::IsAudio, {".mp3", ".wma", ".m4a", ".aac", ".adt", ".adts", ".wav", ".ac3", ".ec3", ".mka", ".flac",
                              ".amr", ".ogg"}},
        {FileTools::IsVideo, {".avi", ".3gp2", ".3gp", ".3g2", ".3gpp", ".m4v", ".mp4v", ".mp4", ".mov", ".mpeg",
                              ".mpg", ".m2ts", ".mts", ".ts", ".wmv", ".wm", ".asf", ".divx", ".mkv", ".webm", ".av1"}},
        {FileTools::IsImage, {".jpeg", ".jpg", ".png", ".bmp", ".gif", ".tiff", ".tif", ".jxr", ".wdp", ".ico", ".crw",
                              ".cr2", ".arw", ".nef", ".svg"}},
        {FileTools::IsDoc, {".doc", ".docx", ".rtf", ".txt"}},
        {FileTools::IsArchive, {".7z",   ".rar", ".zip",  ".zipx", ".cab",  ".gz",   ".gzip", ".bzip2", ".bz2",
                                ".bzip", ".bz",  ".xz",   ".tar",  ".taz",  ".tbz",  ".tbz2", ".tgz",   ".tpz",
                                ".txz",  ".wim", ".arj",  ".jar",  ".lzh",  ".lha",  ".lzma", ".rpm",   ".xar",
                                ".z",    ".msi", ".nsis", ".appx", ".dmg",  ".smi",  ".img",  ".fat",   ".hfs",
                                ".iso",  ".ntfs", ".squashfs", ".vhd", ".001", ".cbr", ".cbz"}},
    };
    // One size per set, in the order of the list above. They guard the lists in this test: an
    // entry dropped by accident would otherwise just go unchecked.
    const size_t sizes[] = {13, 21, 15, 4, 43};
    for (size_t s = 0; s < sets.size(); ++s) {
        EXPECT_EQ(sets[s].second.size(), sizes[s]);
        for (const char* extension : sets[s].second) {
            for (size_t t = 0; t < sets.size(); ++t) {
                // Each entry is put to all five tests and only its own set may accept it. With 96
                // entries that makes 480 checks, and an extension present in two sets fails.
                EXPECT_EQ(sets[t].first(extension), s == t) << extension << " in set " << t;
            }
        }
    }
}
