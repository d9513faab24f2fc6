/*
 * Checks the shell's helpers: remaining time, status and speed texts, the OEM code page chosen for
 * a language, and what may pass to and from the clipboard. The fixture sets up the UI thread first
 * and then installs a translator that makes the needed texts in code, so that results do not
 * depend on installed translations. The code page tables are compared with outside decoders, for
 * which the test needs a shell, Python at /usr/bin/python3, iconv, od and tr.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTranslator>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "app/shell/common/OEMCodePages.h"
#include "app/shell/common/Tools.h"
#include "app/shell/common/Utils.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "app/shell/tests/ThemeTestSupport.h"
#include "lib/utils/ui/ResourceLoader.h"
#include "lib/utils/ui/UITools.h"

namespace Rivulo {
namespace {

using Zelvano::Common::TorrentState;
namespace Utils = Common::Utils;

// The app's English texts for the state keys and the speed suffix.
class AppTexts : public QTranslator {
public:
    // Answers only for the Resources context. A null string for the rest means no translation, so
    // the lookup can go on elsewhere.
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (qstrcmp(context, "Resources") != 0) {
            return {};
        }
        const QString key = QString::fromLatin1(source);
        if (key == "sAbbr") {
            return QStringLiteral("/s");
        }
        if (key.startsWith("TorrentState")) {
            // Drops the 12 letters of TorrentState, so TorrentStateError gives Error; the result
            // thus shows which key was asked for.
            return key.mid(12);
        }
        return {};
    }
    // A QTranslator with no loaded file counts as empty by default, but this one makes its texts
    // in code.
    bool isEmpty() const override { return false; }
};

class CommonUtilsTest : public ::testing::Test {
protected:
    Testing::UiThread ui;  // first in, last out

protected:
    void SetUp() override {
        Orvel::UI::ResourceLoader::AddTranslator(&texts);
    }
    // The loader was given a pointer to a member, so it has to let go of it before the fixture is
    // destroyed.
    void TearDown() override { Orvel::UI::ResourceLoader::RemoveTranslator(&texts); }
    AppTexts texts;
};

// The expected time is the part of the size still to come divided by the speed, cut to whole
// seconds: 1000 at 50 percent and speed 10 leaves 500, so 50 seconds. Days come in front with a
// dot: 90061 seconds is 86400 + 3600 + 60 + 1, hence 1.01:01:01.
TEST_F(CommonUtilsTest, EstimateTimeCases) {
    // NaN counts as nothing done and infinity as all done: size 1000 at speed 10 gives 00:01:40
    // and 00:00:00.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const int64_t huge = std::numeric_limits<int64_t>::max();
    struct Case {
        int32_t Speed;
        int64_t Size;
        double Progress;
        const char* Expected;
    };
    // Long times stop at 922337203685 seconds, which is 10675199 days and 10085 seconds
    // (02:48:05); one second less ends in 04. In the last case 0.1 percent of the largest size at
    // the largest speed is about 4294967 seconds, or 49 days and 61367 seconds, hence 17:02:47.
    const std::vector<Case> cases = {
        {0, 1000, 50, "00:00:00"},
        {10, 1000, 100, "00:00:00"},
        {10, 0, 0, "00:00:00"},
        {10, 1000, 50, "00:00:50"},
        {-5, 1000, 0, "00:00:00"},
        {1, 90061, 0, "1.01:01:01"},
        {3, 10, 0, "00:00:03"},                // 3.33 s truncated
        {10, 1000, 150, "00:00:00"},           // more than done: nothing left
        {10, 1000, -20, "00:01:40"},           // negative progress: nothing done
        {10, 1000, nan, "00:01:40"},
        {10, 1000, inf, "00:00:00"},
        {1, huge, 0, "10675199.02:48:05"},     // past the longest time span
        {1, huge, 50, "10675199.02:48:05"},
        {1, huge, 100, "00:00:00"},
        {1, 922337203685, 0, "10675199.02:48:05"},
        {1, 922337203684, 0, "10675199.02:48:04"},
        {std::numeric_limits<int32_t>::max(), huge, 99.9, "49.17:02:47"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utils::EstimateTime(c.Speed, c.Size, c.Progress).toStdString(), c.Expected)
            << c.Speed << " " << c.Size << " " << c.Progress;
    }
}

TEST_F(CommonUtilsTest, GetStatusNamesEachStateAndNothingOutside) {
    const std::vector<std::pair<TorrentState, const char*>> states = {
        {TorrentState::Stopped, "Stopped"},       {TorrentState::Paused, "Paused"},
        {TorrentState::Downloading, "Downloading"}, {TorrentState::Seeding, "Seeding"},
        {TorrentState::Hashing, "Checking"},      {TorrentState::Stopping, "Stopping"},
        {TorrentState::Error, "Error"},           {TorrentState::Metadata, "Metadata"},
        {TorrentState::Queued, "Queued"},         {TorrentState::MetadataReady, "Metadata"},
    };
    for (const auto& [state, text] : states) {
        EXPECT_EQ(Utils::GetStatus(state).toStdString(), text) << static_cast<int>(state);
    }
    EXPECT_EQ(Utils::GetStatus(static_cast<TorrentState>(10)), QString());
    EXPECT_EQ(Utils::GetStatus(static_cast<TorrentState>(-1)), QString());
}

TEST_F(CommonUtilsTest, FormatSpeedAppendsThePerSecondText) {
    const QString speed = Utils::FormatSpeed(2048);
    EXPECT_TRUE(speed.endsWith("/s")) << speed.toStdString();
    EXPECT_TRUE(speed.startsWith("2")) << speed.toStdString();
    // chopped(2) takes off the /s, leaving what must equal the plain byte format.
    EXPECT_EQ(Utils::FormatSpeed(1500000).chopped(2), Orvel::UI::UITools::FormatBytes(int64_t{1500000}, true));
}

TEST_F(CommonUtilsTest, CodePagesOfLanguageTags) {
    Common::OEMCodePages pages;
    // The script part can decide: uz-Latn-UZ gives 857 but uz-Cyrl-UZ gives 866. A bare language
    // works for he and lt, yet not for en, which is among the tags without a page below.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"uz-Latn-UZ", "ibm857"}, {"uz-Cyrl-UZ", "cp866"}, {"ga-IE", "ibm850"}, {"en-GB", "ibm850"},
        {"sr-Cyrl-RS", "IBM855"}, {"sr-Latn-RS", "ibm852"}, {"fr-CA", "ibm850"}, {"ar-EG", "DOS-720"},
        {"he", "DOS-862"},        {"el-GR", "ibm737"},      {"lt", "ibm775"},    {"en-029", "ibm850"},
    };
    for (const auto& [tag, name] : cases) {
        auto encoding = pages.GetEncoding(tag);
        ASSERT_TRUE(encoding) << tag;
        EXPECT_EQ(encoding->Name().toStdString(), name) << tag;
    }
    EXPECT_EQ(pages.GetEncoding("sr-Cyrl-RS")->CodePage(), 855);
    // EN-GB fails although en-GB is listed above, so tags are matched with their case.
    for (const char* tag : {"zh", "en", "en-US", "ja", "", "EN-GB", "-"}) {
        EXPECT_FALSE(pages.GetEncoding(tag)) << tag;
    }
}

TEST_F(CommonUtilsTest, TheUILanguagePicksTheCodePageAndNoLanguageGivesNone) {
    Common::OEMCodePages pages;
    // The first language decides, and its underscore form is accepted as well.
    Orvel::UI::SetApplicationLanguagesForTesting(QStringList{"ru_RU", "de-DE"});
    ASSERT_TRUE(pages.GetEncodingForUILanguage());
    EXPECT_EQ(pages.GetEncodingForUILanguage()->Name(), "cp866");
    Orvel::UI::SetApplicationLanguagesForTesting(QStringList{"en-US"});
    EXPECT_FALSE(pages.GetEncodingForUILanguage());
    Orvel::UI::SetApplicationLanguagesForTesting(QStringList{});
    EXPECT_FALSE(pages.GetEncodingForUILanguage());
    // Ends the override, so later tests do not inherit the empty list.
    Orvel::UI::SetApplicationLanguagesForTesting(std::nullopt);
}

// One line per byte 0x80..0xFF: the code point of the oracle's decoding, or "-" when undefined.
std::vector<std::string> Oracle(const std::string& command) {
    std::vector<std::string> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return lines;
    }
    // fgets would split a line longer than 4095 characters; the longest expected one has 128 units
    // of four hex digits, 512 characters.
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        lines.push_back(line);
    }
    ::pclose(pipe);
    return lines;
}

TEST_F(CommonUtilsTest, EachTableEqualsPythonsCodecAndIconv) {
    QByteArray high;
    for (int b = 0x80; b <= 0xFF; ++b) {
        high.push_back(static_cast<char>(b));
    }
    for (int page : {720, 737, 775, 850, 852, 855, 857, 862, 866}) {
        SCOPED_TRACE(page);
        std::optional<Common::TextEncoding> encoding;
        // Looks the page up by name and keeps the one whose number fits, so the pairing of names
        // and numbers is tested too.
        for (const char* name : {"DOS-720", "ibm737", "ibm775", "ibm850", "ibm852", "IBM855", "ibm857", "DOS-862", "cp866"}) {
            auto candidate = Common::OEMCodePages::EncodingByName(name);
            if (candidate && candidate->CodePage() == page) {
                encoding = candidate;
            }
        }
        ASSERT_TRUE(encoding);
        const QString ours = encoding->GetString(high);
        ASSERT_EQ(ours.size(), 128);
        const std::string script = "/usr/bin/python3 -c \"import sys\nfor b in range(128, 256):\n    try: print('%04X' % "
                                   "ord(bytes([b]).decode('cp" + std::to_string(page) + "')))\n    except UnicodeDecodeError: print('-')\"";
        auto python = Oracle(script);
        ASSERT_EQ(python.size(), 128u);
        for (int i = 0; i < 128; ++i) {
            const char16_t unit = ours[i].unicode();
            // Bytes that Python calls undefined must come out as U+FFFD, the replacement
            // character.
            const std::string expected = python[static_cast<size_t>(i)] == "-" ? "FFFD" : python[static_cast<size_t>(i)];
            char mine[8];
            std::snprintf(mine, sizeof mine, "%04X", unit);
            EXPECT_EQ(mine, expected) << "byte " << std::hex << (0x80 + i);
        }
        if (page != 720) {  // glibc has no CP720
            // The defined bytes in one run through iconv, as UTF-16BE hex.
            std::string bytes;
            std::string expected;
            for (int i = 0; i < 128; ++i) {
                // Undefined bytes are left out, since iconv would stop at them with an error.
                if (ours[i].unicode() != 0xFFFD) {
                    bytes += std::to_string(0x80 + i) + ",";
                    char unit[8];
                    // Lower case, because od prints its hex so and the two texts are compared
                    // directly: 0x00C7 becomes 00c7.
                    std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(ours[i].unicode()));
                    expected += unit;
                }
            }
            // tr takes out blanks and line ends, so the whole output arrives as one line.
            // Big-endian order makes its digits read like the units above.
            auto out = Oracle("/usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes([" + bytes +
                              "]))' | iconv -f CP" + std::to_string(page) + " -t UTF-16BE | od -An -tx1 -v | tr -d ' \\n'");
            ASSERT_FALSE(out.empty());
            EXPECT_EQ(out.front(), expected);
        }
    }
    // The three bytes that 857 leaves undefined.
    auto turkish = Common::OEMCodePages::EncodingByName("ibm857");
    EXPECT_EQ(turkish->GetString(QByteArray("\xD5\xE7\xF2", 3)), QString(3, QChar(0xFFFD)));
    EXPECT_EQ(turkish->GetString("plain"), "plain");
}

TEST_F(CommonUtilsTest, TheClipboardYieldsOnlyWebAddressesAndMagnetLinks) {
    // A hash is 40 hex digits or, as in the next one, 32 base32 characters; XYZ below is neither
    // and is refused.
    const std::string hex = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
    const std::string base32 = "magnet:?xt=urn:btih:ABCDEFGHIJKLMNOPQRSTUVWXYZ234567&dn=x";
    // Upper-case schemes pass and the text comes back unchanged; a scheme with no host after it
    // does not pass.
    const std::vector<std::pair<std::string, bool>> cases = {
        {hex, true},
        {base32, true},
        {"https://example.org/a.torrent", true},
        {"http://127.0.0.1:8080/x", true},
        {"HTTP://EXAMPLE.ORG/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/plain,hi", false},
        {"ftp://example.org/a", false},
        {"some plain words", false},
        {"https://", false},
        {"magnet:?xt=urn:btih:XYZ", false},
        {"", false},
    };
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (const auto& [text, accepted] : cases) {
        clipboard->setText(QString::fromStdString(text));
        auto task = Common::Universal::Tools::GetUrlFromClipboardAsync();
        ASSERT_TRUE(Testing::Finish(task));
        EXPECT_EQ(task.Get().toStdString(), accepted ? text : std::string()) << text;
    }
    clipboard->clear();
    auto empty = Common::Universal::Tools::GetUrlFromClipboardAsync();
    ASSERT_TRUE(Testing::Finish(empty));
    EXPECT_EQ(empty.Get(), QString());
}

TEST_F(CommonUtilsTest, FilesGoToTheClipboardAsAUriList) {
    Common::Universal::Tools::SetContentToClipboard({"/tmp/a file.txt", "/tmp/b"});
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(data->hasFormat("text/uri-list"));
    // A URI list separates its entries with CRLF and percent-encodes paths, so the space becomes
    // %20; SkipEmptyParts allows for a line end after the last entry.
    EXPECT_EQ(QString::fromUtf8(data->data("text/uri-list")).split("\r\n", Qt::SkipEmptyParts),
              (QStringList{"file:///tmp/a%20file.txt", "file:///tmp/b"}));
}

}  // namespace
}  // namespace Rivulo
