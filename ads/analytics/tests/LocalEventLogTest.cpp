/*
 * Checks the line format of the local event log and how it manages its files on disk. The format
 * tests call FormatLine directly with fixed times and parse the result again, so escaping, UTF-8
 * repair and cutting are judged by what a JSON reader gets back. The file tests write through a
 * LocalEventLog, or through the store service, into a temporary folder and then read events.jsonl
 * and the rotated events.1.jsonl. They cover permissions, rotation at the size limit and recovery
 * from a blocked folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ads/analytics/AnalyticsServiceFactory.h"
#include "ads/analytics/LocalEventLog.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/storage/tests/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

using namespace Orvel::Analytics;
using Rivulo::Platform::ManualClock;
using Rivulo::Testing::ScopedEnvironment;
using Rivulo::Testing::TempDir;
namespace fs = std::filesystem;

namespace {

// A missing file gives an empty list and no error, so the callers check the number of lines before
// they index into it.
std::vector<std::string> ReadLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text of a line, which must be one whole JSON object with exactly "time" and "text".
std::string TextOf(const std::string& line) {
    auto value = nlohmann::json::parse(line);  // throws on a broken line
    EXPECT_EQ(value.size(), 2u) << line;
    return value.at("text").get<std::string>();
}

// The mask keeps the permission, set-id and sticky bits and drops the file type, so a private
// folder compares equal to 0700.
unsigned Mode(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

Rivulo::Platform::IClock::WallTime At(int year, unsigned month, unsigned day, int h, int m, int s, int ms) {
    using namespace std::chrono;
    return sys_days{std::chrono::year{year} / month / day} + hours(h) + minutes(m) + seconds(s) + milliseconds(ms);
}

}  // namespace

TEST(LocalEventLogFormat, ALineIsTimeAndTextAsJson) {
    const std::string line = LocalEventLog::FormatLine(At(2026, 12, 19, 7, 8, 6, 123), "Navigate: Action[MainPage];");
    EXPECT_EQ(line, "{\"time\":\"2026-12-19T07:08:06.123Z\",\"text\":\"Navigate: Action[MainPage];\"}\n");
    // The first 35 characters are 9 for the opening up to the time, 24 for the time and 2 for the
    // closing quote and comma. The 7 milliseconds must be padded to 007.
    EXPECT_EQ(LocalEventLog::FormatLine(At(1999, 1, 2, 23, 59, 59, 7), "x").substr(0, 35),
              "{\"time\":\"1999-01-02T23:59:59.007Z\",");
}

TEST(LocalEventLogFormat, OutsideTextCannotBreakTheLine) {
    struct Case {
        const char* what;
        std::string text;
        std::string read;  // what the JSON gives back
    };
    // In the last case FF, the C3 with no continuation byte, and each of the three bytes ED A0 80
    // become one U+FFFD apiece, five in all, while the valid "(" after C3 survives. The forged
    // line must come back as ordinary text inside a single object.
    const Case cases[] = {
        {"quotes and backslashes", "a\"b\\c", "a\"b\\c"},
        {"a forged line", "x\"}\n{\"time\":\"0\",\"text\":\"y", "x\"}\n{\"time\":\"0\",\"text\":\"y"},
        {"control characters", std::string("t\tr\r\x01\x1f", 6), std::string("t\tr\r\x01\x1f", 6)},
        {"UTF-8 kept", "Ünïcødé ✓ 🎬", "Ünïcødé ✓ 🎬"},
        {"invalid UTF-8 replaced", "a\xff" "b\xc3(\xed\xa0\x80", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = LocalEventLog::FormatLine(At(2026, 1, 1, 0, 0, 0, 0), c.text);
        ASSERT_EQ(line.back(), '\n');
        // The first newline found must be the last character, so no text can start a second line
        // in the file.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        EXPECT_EQ(TextOf(line.substr(0, line.size() - 1)), c.read);
    }
}

TEST(LocalEventLogFormat, ALongTextIsCutAtACharacterBoundary) {
    struct Case {
        const char* what;
        std::string text;
    };
    // Repeats a four-byte character, a quote that needs a backslash, and a two-byte character,
    // 7000 bytes before escaping, so the cut has to respect units of different lengths.
    std::string mixed;
    for (int i = 0; i < 3000; ++i) {
        mixed += (i % 3 == 0) ? "\xF0\x9F\x8E\xAC" : (i % 3 == 1 ? "\"" : "é");
    }
    const Case cases[] = {
        {"two-byte characters", [] {
             std::string s;
             for (int i = 0; i < 5000; ++i) s += "é";
             return s;
         }()},
        {"escaped quotes", std::string(5000, '"')},
        {"control characters", std::string(5000, '\x01')},
        {"mixed", mixed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = LocalEventLog::FormatLine(At(2026, 1, 1, 0, 0, 0, 0), c.text);
        EXPECT_LE(line.size(), LocalEventLog::MaxLine);
        EXPECT_GT(line.size(), LocalEventLog::MaxLine - 8);
        std::string text = TextOf(line.substr(0, line.size() - 1));  // strict UTF-8: no half character
        EXPECT_FALSE(text.empty());
        // What was kept must be an exact prefix of the input, with nothing altered or added at the
        // cut.
        EXPECT_EQ(c.text.compare(0, text.size(), text), 0);
    }
}

TEST(LocalEventLogTest, WritesAPrivateFileInAPrivateFolder) {
    TempDir home;
    ManualClock clock;
    // The clock stands still, so both lines carry the same time and the whole file can be compared
    // byte for byte.
    clock.SetWallTime(At(2026, 12, 19, 7, 8, 6, 123));
    const fs::path folder = home / "local/analytics";
    LocalEventLog log(folder, LocalEventLog::DefaultLimit, clock);
    log.Log("Banner: Action[TryLoad]; Label[Html];");
    log.Log("second");
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(Mode(folder / "events.jsonl"), 0600u);
    EXPECT_EQ(ReadAll(folder / "events.jsonl"),
              "{\"time\":\"2026-12-19T07:08:06.123Z\",\"text\":\"Banner: Action[TryLoad]; Label[Html];\"}\n"
              "{\"time\":\"2026-12-19T07:08:06.123Z\",\"text\":\"second\"}\n");
}

TEST(LocalEventLogTest, TheStoreServiceWritesToTheDefaultLogInTheLocalFolder) {
    TempDir home;
    // Set before the service is created, because no log is passed in and the default one must end
    // up under this temporary home.
    ScopedEnvironment env("RIVULO_HOME", home.Path().c_str());
    auto store = AnalyticsServiceFactory::CreateStoreAnalyticsService(EventLevel::Notify);
    store->Start();
    store->TrackEvent(EventLevel::Notify, "Banner", "NoBanner");
    auto lines = ReadLines(home / "local/analytics/events.jsonl");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(TextOf(lines[0]), "Banner: Action[NoBanner];");
}

TEST(LocalEventLogTest, AnExistingFileCountsTowardsTheLimit) {
    TempDir home;
    const fs::path folder = home / "analytics";
    fs::create_directories(folder);
    // This line is 996 bytes: 43 before the text, 950 of text and 3 after it. It fits the limit of
    // 1000 used below, but the 49 bytes of the line for "new" would make 1045, so the old file
    // must be rotated first. A log that started counting from zero would append instead.
    const std::string old = "{\"time\":\"2020-01-01T00:00:00.000Z\",\"text\":\"" + std::string(950, 'o') + "\"}\n";
    std::ofstream(folder / "events.jsonl") << old;
    {
        LocalEventLog log(folder, 1000);
        log.Log("new");
    }
    EXPECT_EQ(ReadAll(folder / "events.1.jsonl"), old);
    auto lines = ReadLines(folder / "events.jsonl");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(TextOf(lines[0]), "new");
}

TEST(LocalEventLogTest, TwoFilesStayWithinTheLimitAndKeepTheNewestLines) {
    TempDir home;
    const fs::path folder = home / "analytics";
    // 65536 bytes hold 697 lines of 94 bytes, the size of a line with a four-digit number. The
    // 10000 events need about 939 KB, so the log rotates many times and most of the old lines are
    // discarded.
    constexpr uint64_t limit = 64 * 1024;
    constexpr int count = 10000;
    {
        LocalEventLog log(folder, limit);
        for (int i = 0; i < count; ++i) {
            log.Log("Torrent: Action[TorrentNameLength]; Label[" + std::to_string(i) + "];");
        }
    }
    const fs::path current = folder / "events.jsonl";
    const fs::path rotated = folder / "events.1.jsonl";
    EXPECT_LE(fs::file_size(current), limit);
    EXPECT_LE(fs::file_size(rotated), limit);
    // Rotation may happen only when the next line no longer fits, so the rotated file lacks less
    // than one longest line.
    EXPECT_GT(fs::file_size(rotated), limit - LocalEventLog::MaxLine);

    auto lines = ReadLines(rotated);
    auto newer = ReadLines(current);
    // The rotated file holds the older lines, so the current ones go after it to restore the order
    // of writing.
    lines.insert(lines.end(), newer.begin(), newer.end());
    ASSERT_FALSE(lines.empty());
    // Consecutive events, ending with the last one.
    int expected = count - static_cast<int>(lines.size());
    // The first expected number follows from how many lines survived: if 1000 were kept, it starts
    // at 9000. A gap, a repeat or a lost last event breaks the sequence.
    for (const auto& line : lines) {
        ASSERT_EQ(TextOf(line), "Torrent: Action[TorrentNameLength]; Label[" + std::to_string(expected) + "];");
        ++expected;
    }
    EXPECT_EQ(expected, count);
}

TEST(LocalEventLogTest, ABlockedFolderIsLoggedOnceAndWritingResumesWhenItIsGone) {
    TempDir home;
    const fs::path folder = home / "analytics";
    // A regular file under the folder's name keeps the folder from being created, so every write
    // fails until it is removed.
    std::ofstream(folder) << "a regular file where the folder goes";

    std::vector<std::string> logged;
    std::vector<std::string> failures;
    std::vector<std::string> afterwards;
    {
        ScopedEnvironment debug("RIVULO_DEBUG", "1");
        Rivulo::Platform::Logger::ReloadFromEnvironment();
        // The sink refers to a local vector, so it has to be cleared before this test ends.
        Rivulo::Platform::Logger::SetSink([&](std::string_view line) { logged.emplace_back(line); });

        LocalEventLog log(folder);
        for (int i = 0; i < 5; ++i) {
            EXPECT_NO_THROW(log.Log("dropped " + std::to_string(i)));
        }
        // Copied before the obstacle is removed, to tell messages about the failures from any that
        // the recovery might add.
        failures = logged;
        fs::remove(folder);
        log.Log("after");
        afterwards = logged;
        Rivulo::Platform::Logger::SetSink({});
    }
    // Done after the block, when the scoped debug variable is gone, so the logger does not keep
    // that setting for later tests.
    Rivulo::Platform::Logger::ReloadFromEnvironment();

    // Five dropped events must give a single message, or a lasting fault would flood the
    // application log.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind("analytics: ", 0), 0u) << failures[0];
    EXPECT_NE(failures[0].find(folder.string()), std::string::npos) << failures[0];
    EXPECT_EQ(afterwards.size(), 1u);
    auto lines = ReadLines(folder / "events.jsonl");
    // Only the event sent after the folder was freed is there; the dropped ones are not kept for a
    // later attempt.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(TextOf(lines[0]), "after");
}
