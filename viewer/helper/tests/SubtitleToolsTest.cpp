/*
 * Checks how external subtitles are found, both from a list of files and from a folder. The
 * fixture writes small SRT, IDX and SUB files into a temporary directory, hands their paths to
 * GetExternalSubtitles and waits for the result with Get(). The tests then compare the ids,
 * titles, files and order of the entries. SRT entries take their label from the file name, while
 * VobSub entries come from the text of the index file, so mostly the IDX files need content.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "viewer/helper/SubtitleTools.h"

using Orvel::UI::SubtitleTools;
using Orvel::UI::Controls::ViewerControl::ExternalSubtitle;
namespace fs = std::filesystem;

namespace {

using Type = ExternalSubtitle::TypeEnum;

class SubtitleToolsTest : public ::testing::Test {
protected:
    // Parent folders are made first, so a name such as "sub/Movie.de.srt" works. An existing file
    // is replaced, and the temporary stream closes at the end of its statement, so the text is on
    // disk before the path is returned.
    fs::path Write(const std::string& name, const std::string& text = "") {
        fs::path path = dir.Path() / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // The files are empty and the paths keep the order given, which lets a test show that the
    // result is sorted.
    std::vector<fs::path> Files(std::initializer_list<const char*> names) {
        std::vector<fs::path> files;
        for (const char* name : names) files.push_back(Write(name));
        return files;
    }
    static std::vector<std::string> Ids(const SubtitleTools::SubtitleList& list) {
        std::vector<std::string> ids;
        for (const auto& s : list) ids.push_back(s.Id);
        return ids;
    }

    Rivulo::Testing::TempDir dir;
};

TEST_F(SubtitleToolsTest, SrtFilesNamedAfterTheVideoInNameOrder) {
    // The order is the locale's: "Movie.en.srt" sorts before "Movie.srt" ('e' before 's'), case aside.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto files = Files({"Other.srt", "movie.FR.srt", "Movie.srt", "Movie.en.srt", "Movie.mkv", "Movie.txt"});
    auto list = SubtitleTools::GetExternalSubtitles(files, "Movie").Get();
    ASSERT_EQ(list.size(), 3u);
    // The id is what stands between the video name and ".srt", in its own case: "movie.FR.srt"
    // gives "FR" and "Movie.srt" gives "". "Other.srt" belongs to another video.
    EXPECT_EQ(Ids(list), (std::vector<std::string>{"en", "FR", ""}));
    for (const auto& s : list) {
        EXPECT_EQ(s.Type, Type::Srt);
        EXPECT_EQ(s.Title, s.Id);
        ASSERT_EQ(s.Files().size(), 1u);
    }
    EXPECT_EQ(list[0].Files()[0], dir.Path() / "Movie.en.srt");

    // No video name: every SRT, labelled with its base name.
    list = SubtitleTools::GetExternalSubtitles(files, "").Get();
    EXPECT_EQ(Ids(list), (std::vector<std::string>{"Movie.en", "movie.FR", "Movie", "Other"}));
}

TEST_F(SubtitleToolsTest, VobSubPairGivesOneEntryPerStreamSharingBothFiles) {
    // Only two lines make entries. The alt line renames the stream above it, the timestamp is
    // passed over, the spaces around the "fr" line do no harm, and the short "id: e" gives
    // nothing.
    auto idx = Write("Movie.idx",
                     "# VobSub index file, v7\nsize: 720x576\nid: en, index: 0\nalt: English (forced)\n"
                     "timestamp: 00:00:01:000, filepos: 000000000\n  id: fr, index: 1  \nid: e\n");
    // The different case of the name and extension must not keep the pair apart.
    auto sub = Write("movie.SUB");
    auto list = SubtitleTools::GetExternalSubtitles({idx, sub}, "Movie").Get();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], ExternalSubtitle(Type::VobSub, "0", "English (forced)", {idx, sub}));
    // No alt line follows this stream, so the title is the language name for "fr"; the id is the
    // index from the file.
    EXPECT_EQ(list[1], ExternalSubtitle(Type::VobSub, "1", "French", {idx, sub}));

    // Without its ".sub" an index gives nothing, nor does a ".sub" alone, nor another video's pair.
    EXPECT_TRUE(SubtitleTools::GetExternalSubtitles(std::vector<fs::path>{idx}, "Movie").Get().empty());
    EXPECT_TRUE(SubtitleTools::GetExternalSubtitles(std::vector<fs::path>{sub}, "Movie").Get().empty());
    EXPECT_TRUE(SubtitleTools::GetExternalSubtitles({idx, sub}, "Other").Get().empty());
    // An empty video name accepts a pair of whatever name, as it does for SRT files.
    EXPECT_EQ(SubtitleTools::GetExternalSubtitles({idx, sub}, "").Get().size(), 2u);
}

TEST_F(SubtitleToolsTest, AltBeforeAnyStreamRenamesTheEntryOfAnEarlierFile) {
    auto files = std::vector<fs::path>{Write("A.idx", "id: de, index: 3\n"), Write("A.sub"),
                                       Write("B.idx", "alt: Renamed\nid: it\n"), Write("B.sub"),
                                       Write("C.idx", "alt: Nothing to rename\n"), Write("C.sub")};
    // Only the first four paths, the A and B pairs. When B is read, the last entry is still A's
    // stream 3, so B's leading alt line replaces that title and not its own stream's.
    auto list = SubtitleTools::GetExternalSubtitles(std::vector<fs::path>(files.begin(), files.begin() + 4), "").Get();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Id, "3");
    EXPECT_EQ(list[0].Title, "Renamed");
    // Without an index on the line, the language code serves as the id.
    EXPECT_EQ(list[1].Id, "it");
    EXPECT_EQ(list[1].Title, "Italian");

    // With an empty list the line is ignored.
    EXPECT_TRUE(SubtitleTools::GetExternalSubtitles(std::vector<fs::path>{files[4], files[5]}, "").Get().empty());
}

TEST_F(SubtitleToolsTest, UnknownLanguageKeepsItsCodeAndAHugeIndexGivesNothing) {
    auto idx = Write("Movie.idx", "id: zz, index: 0\nid: en, index: 1\n");
    auto sub = Write("Movie.sub");
    auto list = SubtitleTools::GetExternalSubtitles({idx, sub}, "Movie").Get();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Title, "zz");
    EXPECT_EQ(list[1].Title, "English");

    // 17 MiB of valid lines: not read at all.
    std::string line = "id: en, index: 0\n";
    // A line is 17 bytes, so 1,048,576 lines make exactly 17 MiB and the loop adds one more:
    // 17,825,809 bytes. As the lines are valid, an empty result can come only from the size.
    std::string big;
    while (big.size() <= 17u * 1024 * 1024) big += line;
    auto hugeIdx = Write("Huge.idx", big);
    auto hugeSub = Write("Huge.sub");
    EXPECT_TRUE(SubtitleTools::GetExternalSubtitles({hugeIdx, hugeSub}, "Huge").Get().empty());
}

TEST_F(SubtitleToolsTest, FolderFormListsOnlyItsOwnFiles) {
    Files({"Movie.en.srt", "Movie.mkv", "sub/Movie.de.srt", "Movie.idx", "Movie.sub"});
    // Replaces the empty index written just above, so that the pair has one stream.
    Write("Movie.idx", "id: es, index: 0\n");
    // Only the name of the video counts here; its own folder need not exist. The file in "sub" is
    // not listed, so the search doesn't go down into subfolders.
    auto list = SubtitleTools::GetExternalSubtitles("/somewhere/else/Movie.mkv", dir.Path()).Get();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Type, Type::Srt);
    EXPECT_EQ(list[0].Id, "en");
    EXPECT_EQ(list[1].Type, Type::VobSub);
    EXPECT_EQ(list[1].Title, "Spanish");

    // An empty folder path is no error and gives an empty list, unlike the missing folder in the
    // next test.
    EXPECT_TRUE(SubtitleTools::GetExternalSubtitles("Movie.mkv", fs::path()).Get().empty());
}

TEST_F(SubtitleToolsTest, UnreadableInputFailsTheWholeOperation) {
    EXPECT_ANY_THROW(SubtitleTools::GetExternalSubtitles("Movie.mkv", dir.Path() / "missing").Get());
    // An index that vanished between listing and reading.
    std::vector<fs::path> files = {dir.Path() / "Gone.idx", Write("Gone.sub"), Write("Gone.srt")};
    // The readable "Gone.srt" is not returned as a partial result: one failed index fails the
    // whole call.
    EXPECT_ANY_THROW(SubtitleTools::GetExternalSubtitles(files, "Gone").Get());
}

}  // namespace
