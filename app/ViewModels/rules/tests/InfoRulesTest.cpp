/*
 * Pins down the rules behind a torrent's detail views: piece maps, playable ranges, file kinds and
 * texts, priority changes and folder windows. Most tests run a table of cases through one function
 * and print the case's label or input on failure. The rules are called with plain values, bit
 * fields and small callbacks, so no engine, disk or window is needed. Only the coalescing test
 * depends on the order of its calls, since its object carries state from one step to the next.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/ViewModels/rules/FileRules.h"
#include "app/ViewModels/rules/InfoRules.h"
#include "app/ViewModels/rules/PieceMapRules.h"

using namespace Rivulo::ViewModels::Rules;
using Rivulo::Views::Controls::Data::Chunk;
using Zelvano::Common::BitField;
using Zelvano::Common::Priority;

namespace {

// Builds a field of n bits with just the listed ones set; each index must lie in 0 to n - 1.
BitField Bits(int n, std::initializer_list<int> set) {
    BitField bits(n);
    for (int i : set) {
        bits.Set(i, true);
    }
    return bits;
}

// A run of pieces first to last in a field of n becomes the chunk from first / n to (last + 1) /
// n. Pieces 2 to 4 of 8 give 2/8 = 0.25 to 5/8 = 0.625, so a run ending on the final piece ends at
// exactly 1.
TEST(PieceMapRulesTest, RunsOfPresentPieces) {
    struct Case {
        const char* label;
        BitField bits;
        std::vector<Chunk> chunks;
    } cases[] = {
        {"none present", BitField(10), {}},
        {"all present", BitField(10).SetAll(true), {{0, 1}}},
        {"0-2 and 9 of 10", Bits(10, {0, 1, 2, 9}), {{0, 0.3}, {0.9, 1}}},
        {"2-4 of 8", Bits(8, {2, 3, 4}), {{0.25, 0.625}}},
        {"one piece", BitField(1).SetAll(true), {{0, 1}}},
        {"across a word boundary", Bits(70, {30, 31, 32, 33, 69}), {{30 / 70.0, 34 / 70.0}, {69 / 70.0, 1}}},
        {"alternating", Bits(5, {0, 2, 4}), {{0, 0.2}, {0.4, 0.6}, {0.8, 1}}},
    };
    for (const Case& c : cases) {
        auto map = BuildPieceMap(&c.bits);
        // Stops the test here, as the map is dereferenced next. A field with no piece present
        // still gives a map, with an empty chunk list.
        ASSERT_NE(map, nullptr) << c.label;
        EXPECT_EQ(map->Chunks, c.chunks) << c.label;
        for (const Chunk& chunk : map->Chunks) {
            // Chunks ascend and do not touch, so only the last can reach 1. Addresses are
            // compared, which is why the loop binds by reference.
            if (chunk.End == 1) {
                EXPECT_EQ(&chunk, &map->Chunks.back()) << c.label;
            }
        }
    }
    EXPECT_EQ(BuildPieceMap(nullptr), nullptr);  // no metainfo yet
    const BitField empty(0);
    // A field of zero bits has no length to divide by and gives no map, just like a null pointer.
    EXPECT_EQ(BuildPieceMap(&empty), nullptr);
}

// Request returns true only when the caller has to start a runner, and EndPass returns true when
// that runner must go round again. The calls model one runner, with requests arriving in the
// middle of its pass.
TEST(PieceMapRulesTest, BuildsCoalesceWhileOneRuns) {
    CoalescedBuild build;
    ASSERT_TRUE(build.Request());  // the first starts a runner
    build.BeginPass();
    EXPECT_FALSE(build.Request());  // thousands of hashed pieces meanwhile start nothing
    EXPECT_FALSE(build.Request());
    EXPECT_TRUE(build.EndPass());  // but cost one more pass
    // No request arrives during this second pass, so its EndPass returns false and the build
    // becomes idle.
    build.BeginPass();
    EXPECT_FALSE(build.EndPass());
    EXPECT_FALSE(build.Running());
    EXPECT_TRUE(build.Request());  // idle again: the next request starts a runner
    build.BeginPass();
    EXPECT_FALSE(build.EndPass());
}

TEST(PieceMapRulesTest, DownloadProgressRangeAroundThePosition) {
    const BitField middle = Bits(10, {3, 4, 5, 6, 7});
    // This run reaches the last bit, so its range ends at 1. Position 1.0 is byte 1000, which
    // would name piece 10 of 0 to 9; the expected range shows that it counts as the last piece.
    const BitField tail = Bits(10, {4, 5, 6, 7, 8, 9});
    const BitField none(10);
    // A file of 10 pieces starting mid-piece: bytes 50..1049 of a torrent of 100-byte pieces,
    // piece 0 of the torrent is the file's bit 0.
    const BitField shifted = Bits(11, {5});
    struct Case {
        const char* label;
        // The numbers after the bits are the file's offset in the torrent, its size, the piece
        // length and the torrent piece that bit 0 stands for. With {2000, 1000, 100, 20}, position
        // 0.55 is byte 2550, piece 25, hence bit 5.
        FilePieces file;
        double offset;
        DownloadProgressRange range;
    } cases[] = {
        {"pieces 3-7 at piece 5", {&middle, 0, 1000, 100, 0}, 0.55, {0.3, 0.8}},
        {"missing piece", {&middle, 0, 1000, 100, 0}, 0.15, {0.15, 0.15}},
        {"present to the end", {&tail, 0, 1000, 100, 0}, 0.65, {0.4, 1}},
        {"end of file", {&tail, 0, 1000, 100, 0}, 1.0, {0.4, 1}},
        {"past the end is the end", {&tail, 0, 1000, 100, 0}, 3.0, {0.4, 1}},
        {"nothing present", {&none, 0, 1000, 100, 0}, 0.5, {0.5, 0.5}},
        {"file in a later piece run", {&middle, 2000, 1000, 100, 20}, 0.55, {0.3, 0.8}},
        // Byte 500 of the file is byte 550 of the torrent, piece 5; a position ÷ piece length of
        // the file alone would name piece 5 for byte 440 too, which lies in piece 4.
        {"mid-piece start, present piece", {&shifted, 50, 1000, 100, 0}, 0.5, {5 / 11.0, 6 / 11.0}},
        {"mid-piece start, the piece before", {&shifted, 50, 1000, 100, 0}, 0.44, {0.44, 0.44}},
        {"mid-piece start, its own end", {&shifted, 50, 1000, 100, 0}, 0.54, {5 / 11.0, 6 / 11.0}},
        {"mid-piece start, the next piece", {&shifted, 50, 1000, 100, 0}, 0.55, {0.55, 0.55}},
        {"no bits", {nullptr, 0, 1000, 100, 0}, 0.3, {0.3, 0.3}},
    };
    for (const Case& c : cases) {
        const DownloadProgressRange got = GetDownloadProgressRange(c.file, c.offset);
        // Compared with a tolerance of a few units in the last place, since fractions such as 5 /
        // 11.0 are rounded.
        EXPECT_DOUBLE_EQ(got.Start, c.range.Start) << c.label;
        EXPECT_DOUBLE_EQ(got.End, c.range.End) << c.label;
    }
}

// Folders are cut at the backslash and only the last extension is removed, so Episode.01.mkv keeps
// "Episode.01". The dot in dir.v2 belongs to a folder and yields no type. The kind ignores letter
// case, as Cover.JPG shows.
TEST(FileRulesTest, KindsNamesTypesAndPriorityTexts) {
    struct Case {
        const char* path;
        FileKind kind;
        const char* name;
        const char* type;
    } cases[] = {
        {"Season 1\\Episode.01.mkv", FileKind::Video, "Episode.01", "MKV"},
        {"a\\Cover.JPG", FileKind::Image, "Cover", "JPG"},
        {"song.mp3", FileKind::Audio, "song", "MP3"},
        {"read me.txt", FileKind::Doc, "read me", "TXT"},
        {"book.pdf", FileKind::Plain, "book", "PDF"},
        {"movie.srt", FileKind::Plain, "movie", "SRT"},
        {"app.desktop", FileKind::Plain, "app", "DESKTOP"},
        {"Makefile", FileKind::Plain, "Makefile", ""},
        {"dir.v2\\noext", FileKind::Plain, "noext", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KindOf(c.path), c.kind) << c.path;
        EXPECT_EQ(FileNameText(c.path), c.name) << c.path;
        EXPECT_EQ(DisplayTypeText(c.path), c.type) << c.path;
    }
    // Completion outranks the priority: even DoNotDownload gives the completed label once the file
    // is done. Lowest and Highest have no label of their own and give an empty key.
    struct PriorityCase {
        Priority priority;
        bool complete;
        std::string_view key;
    } priorities[] = {
        {Priority::DoNotDownload, false, "DoNotDownloadPriorityFileLabel"},
        {Priority::Lowest, false, ""},
        {Priority::Low, false, "LowPriorityFileLabel"},
        {Priority::Normal, false, "NormalPriorityFileLabel"},
        {Priority::High, false, "HighPriorityFileLabel"},
        {Priority::Highest, false, ""},
        {Priority::Immediate, false, "ImmediatePriorityFileLabel"},
        {Priority::Highest, true, "CompletedFileLabel"},
        {Priority::DoNotDownload, true, "CompletedFileLabel"},
    };
    for (const PriorityCase& c : priorities) {
        EXPECT_EQ(PriorityTextKey(c.priority, c.complete), c.key) << static_cast<int>(c.priority);
    }
}

TEST(FileRulesTest, DurationResolutionAndViewer) {
    // The hours field appears from 3600 seconds on, so one second less still prints as 59:59. Zero
    // gives an empty text, not 00:00.
    EXPECT_EQ(DurationText(59 * 60 + 59), "59:59");
    EXPECT_EQ(DurationText(3600), "01:00:00");
    EXPECT_EQ(DurationText(5), "00:05");
    EXPECT_EQ(DurationText(0), "");
    EXPECT_EQ(DurationText(30 * 3600 + 61), "30:01:01");  // whole hours, no wrap at a day
    EXPECT_EQ(ResolutionText(1920, 1080), "1920x1080");
    // One missing dimension is enough to give no text.
    EXPECT_EQ(ResolutionText(0, 1080), "");
    EXPECT_EQ(ResolutionText(640, 0), "");

    EXPECT_TRUE(IsViewFilePossible("a\\x.mkv", false));  // plays while it downloads
    EXPECT_TRUE(IsViewFilePossible("x.mp3", false));
    // Unlike audio and video, pictures and text files must be complete before they can be viewed.
    // Other kinds cannot be viewed even then, as the .srt and .exe cases show.
    EXPECT_FALSE(IsViewFilePossible("x.jpg", false));
    EXPECT_TRUE(IsViewFilePossible("x.jpg", true));
    EXPECT_TRUE(IsViewFilePossible("x.txt", true));
    EXPECT_FALSE(IsViewFilePossible("x.txt", false));
    EXPECT_FALSE(IsViewFilePossible("x.srt", true));
    EXPECT_FALSE(IsViewFilePossible("x.exe", true));
}

TEST(FileRulesTest, TextContentUtf8ElseLegacyWithoutNuls) {
    // The fallback decoder handed to DecodeTextContent: it maps each byte to the code point of the
    // same number and writes that as UTF-8. 0xFC becomes 0xC0 | 3 = 0xC3, then 0x80 | 0x3C = 0xBC.
    auto latin1 = [](std::string_view bytes) {
        std::string out;
        // Unsigned matters: as a signed char, 0xFC would be negative and pass the test for ASCII.
        for (unsigned char c : bytes) {
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                out += static_cast<char>(0xC0 | c >> 6);
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    };
    EXPECT_EQ(DecodeTextContent("plain", latin1), "plain");
    // Valid UTF-8 has to bypass the fallback, which would encode each of these high bytes a second
    // time.
    EXPECT_EQ(DecodeTextContent("gr\xC3\xBC\xC3\x9F", latin1), "gr\xC3\xBC\xC3\x9F");
    // The explicit length keeps the bytes after the embedded NUL; a view made from the literal
    // alone would end there. The NUL itself is dropped from the result.
    EXPECT_EQ(DecodeTextContent(std::string_view("gr\xFC\0\xDF", 5), latin1), "gr\xC3\xBC\xC3\x9F");
    struct Case {
        std::string_view bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xE2\x82", false},          // cut short
        {"\x80", false},
    };
    for (const Case& c : cases) {
        // The label is the byte count, because the invalid sequences would not print readably.
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes.size();
    }
    EXPECT_EQ(MaxTextBytes, 1048576);
}

TEST(InfoRulesTest, FigureTexts) {
    EXPECT_EQ(DownloadRateText(0, 0, "."), "0.0");
    EXPECT_EQ(DownloadRateText(15, 10, "."), "1.5");
    // 123456 / 100000 is 1.23456, rounded to three decimals. Whole results keep one decimal, as in
    // 2,0, and the last argument is the decimal separator.
    EXPECT_EQ(DownloadRateText(123456, 100000, "."), "1.235");
    EXPECT_EQ(DownloadRateText(2, 1, ","), "2,0");
    // A zero divisor gives 0.0 whatever the amount.
    EXPECT_EQ(DownloadRateText(7, 0, "."), "0.0");
    // Both counts at zero give an empty text; if either is above zero, both are printed.
    EXPECT_EQ(RequestsText(0, 0), "");
    EXPECT_EQ(RequestsText(3, 0), "3|0");
    EXPECT_EQ(RequestsText(0, 2), "0|2");
    using namespace std::chrono;
    // 3723999 ms is 1 h 2 min 3.999 s, and the fraction is cut off, not rounded up.
    EXPECT_EQ(ElapsedTimeText(milliseconds(3723999)), "01:02:03");
    // From 24 hours on, a day count goes in front: 26 hours is one day and 2 hours.
    EXPECT_EQ(ElapsedTimeText(hours(26) + minutes(3) + seconds(4)), "1.02:03:04");
    EXPECT_EQ(ElapsedTimeText(milliseconds(0)), "00:00:00");
}

std::vector<PriorityStep> Plan(std::vector<PriorityFile> files, std::vector<size_t> chosen, Priority priority) {
    return PlanPriority(files, chosen, priority);
}

// A plan is a list of steps compared whole, so their order counts. Moving streaming from A to B
// first resets A to Normal and restores the standard picker, and only then raises B and starts the
// streaming picker for it. Requests that change nothing give an empty plan.
TEST(FileRulesTest, PriorityPlansAndStreaming) {
    using K = PriorityStepKind;
    // The fields are the current priority, whether the file is complete, and a number that the
    // streaming step carries on: the 7 of b returns in its StreamingPicker step.
    const PriorityFile a{Priority::Immediate, false, 0};
    const PriorityFile b{Priority::Normal, false, 7};
    const PriorityFile done{Priority::Normal, true, 3};
    struct Case {
        const char* label;
        std::vector<PriorityFile> files;
        // Positions in files, not priorities or piece numbers; the steps name their file the same
        // way.
        std::vector<size_t> chosen;
        Priority priority;
        std::vector<PriorityStep> steps;
    } cases[] = {
        {"streaming B while A streams",
         {a, b},
         {1},
         Priority::Immediate,
         {{K::ResetStreamed, 0, Priority::Normal},
          {K::StandardPicker},
          {K::SetPriority, 1, Priority::Immediate},
          {K::StreamingPicker, 1, Priority::Immediate, 7, 6},
          {K::UpdateItem, 1, Priority::Immediate}}},
        // With a file filter typed only B is listed; A is still found among all files.
        {"streamed file outside the shown list", {b, a}, {0}, Priority::Immediate,
         {{K::ResetStreamed, 1, Priority::Normal},
          {K::StandardPicker},
          {K::SetPriority, 0, Priority::Immediate},
          {K::StreamingPicker, 0, Priority::Immediate, 7, 6},
          {K::UpdateItem, 0, Priority::Immediate}}},
        {"streaming the streamed file again", {a, b}, {0}, Priority::Immediate, {}},
        {"High on the streamed file", {a, b}, {0}, Priority::High,
         {{K::SetPriority, 0, Priority::High}, {K::StandardPicker, 0, Priority::High}, {K::UpdateItem, 0, Priority::High}}},
        {"completed file untouched", {done, b}, {0, 1}, Priority::Low,
         {{K::SetPriority, 1, Priority::Low}, {K::UpdateItem, 1, Priority::Low}}},
        {"first streaming", {b, done}, {0}, Priority::Immediate,
         {{K::SetPriority, 0, Priority::Immediate},
          {K::StreamingPicker, 0, Priority::Immediate, 7, 6},
          {K::UpdateItem, 0, Priority::Immediate}}},
        {"same priority", {b}, {0}, Priority::Normal, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Plan(c.files, c.chosen, c.priority), c.steps) << c.label;
    }
}

// Files of one target folder are gathered even when another target's file lies between them, so
// x.mkv and y.srt share a window. Within one target, a change of subfolder ends the run, and
// coming back to a, as in the case with top.txt in between, opens a second window for it.
TEST(FileRulesTest, FolderWindowsOnePerFolderRun) {
    const std::filesystem::path t1 = "/t1";
    const std::filesystem::path t2 = "/t2";
    // The two sets take the place of the disk. /t1/nope is in neither, so its file gives no
    // window, while /t1/a/gone.bin lacks only the file and gives a window with nothing selected.
    const std::set<std::filesystem::path> folders{"/t1", "/t1/a", "/t2", "/t2/b"};
    const std::set<std::filesystem::path> present{"/t1/a/x.mkv", "/t1/a/y.srt", "/t1/top.txt", "/t2/b/z.jpg"};
    auto isFolder = [&](const std::filesystem::path& p) { return folders.contains(p); };
    auto isFile = [&](const std::filesystem::path& p) { return present.contains(p); };
    struct Case {
        const char* label;
        std::vector<FolderFile> files;
        std::vector<FolderWindow> windows;
    } cases[] = {
        {"three files in two folders",
         {{t1, "a\\x.mkv"}, {t2, "b\\z.jpg"}, {t1, "a\\y.srt"}},
         {{"/t1/a", {"/t1/a/x.mkv", "/t1/a/y.srt"}}, {"/t2/b", {"/t2/b/z.jpg"}}}},
        {"top-level file opens the target folder", {{t1, "top.txt"}}, {{"/t1", {"/t1/top.txt"}}}},
        {"missing file opens its folder unselected", {{t1, "a\\gone.bin"}}, {{"/t1/a", {}}}},
        {"missing folder opens nothing", {{t1, "nope\\x.bin"}}, {}},
        {"a folder between runs", {{t1, "a\\x.mkv"}, {t1, "top.txt"}, {t1, "a\\y.srt"}},
         {{"/t1/a", {"/t1/a/x.mkv"}}, {"/t1", {"/t1/top.txt"}}, {"/t1/a", {"/t1/a/y.srt"}}}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GroupIntoFolderWindows(c.files, isFolder, isFile), c.windows) << c.label;
    }
}

}  // namespace
