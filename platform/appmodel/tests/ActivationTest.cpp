/*
 * Checks both ways into an activation: command-line arguments through Parse, and messages through
 * FromMessage. The fixture fills a temporary folder with two files and a subfolder, and Parse uses
 * that folder as the caller's working folder, so relative names resolve there. Files have to exist
 * on disk even in the message tests, because the receiving side looks each path up again.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/appmodel/Activation.h"
#include "tests/support/TempDir.h"

namespace Rivulo::Platform::AppModel {
namespace {

namespace fs = std::filesystem;
using Testing::TempDir;

const std::string kHexMagnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=a";
const std::string kBase32Magnet = "magnet:?xt=urn:btih:MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U&dn=b";

class ActivationArguments : public ::testing::Test {
protected:
    // Only the kind of each entry matters to the code under test, not its contents. The name with
    // a space serves the %20 case.
    void SetUp() override {
        std::ofstream(dir / "a.torrent") << "d4:infod4:name1:aee";
        std::ofstream(dir / "b c.torrent") << "x";
        fs::create_directory(dir / "folder");
    }
    std::vector<Activation> Parse(const std::vector<std::string>& arguments) {
        return ActivationsFromArguments(arguments, dir.Path());
    }
    TempDir dir{"rivulo-activation"};
};

TEST_F(ActivationArguments, NoArgumentIsOneLaunch) {
    EXPECT_EQ(Parse({}), std::vector<Activation>{Activation::Launch("")});
}

TEST_F(ActivationArguments, EachKindOfArgument) {
    const fs::path a = dir.Path() / "a.torrent";
    const fs::path bc = dir.Path() / "b c.torrent";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<Activation> expected;
    };
    // An expected bare Launch means that the argument was dropped and nothing else was left.
    // "LaunchAtStartup:" ends there because the start-up text is compared with its case: it then
    // counts as an unknown scheme with no file of that name. The 1 MiB magnet has a valid prefix
    // and is refused for its size alone.
    const std::vector<Case> cases = {
        {"hex magnet", {kHexMagnet}, {Activation::Protocol(kHexMagnet)}},
        {"base32 magnet", {kBase32Magnet}, {Activation::Protocol(kBase32Magnet)}},
        {"upper-case scheme", {"MAGNET:?xt=urn:btih:X"}, {Activation::Protocol("MAGNET:?xt=urn:btih:X")}},
        {"start-up launch", {"launchatstartup:"}, {Activation::Protocol("launchatstartup:")}},
        {"start-up launch, other case", {"LaunchAtStartup:"}, {Activation::Launch()}},
        {"relative file", {"a.torrent"}, {Activation::FileList({a})}},
        {"dotted relative file", {"./folder/../a.torrent"}, {Activation::FileList({a})}},
        {"absolute file", {a.string()}, {Activation::FileList({a})}},
        {"file URI with %20",
         {"file://" + dir.Path().string() + "/b%20c.torrent"},
         {Activation::FileList({bc})}},
        {"file URI on localhost", {"file://localhost" + a.string()}, {Activation::FileList({a})}},
        {"file URI on another host", {"file://elsewhere" + a.string()}, {Activation::Launch()}},
        {"file URI with a bad escape", {"file://" + dir.Path().string() + "/b%2"}, {Activation::Launch()}},
        {"folder", {"folder"}, {Activation::Launch()}},
        {"missing file", {"missing.torrent"}, {Activation::Launch()}},
        {"https", {"https://example.invalid/a.torrent"}, {Activation::Launch()}},
        {"javascript", {"javascript:alert(1)"}, {Activation::Launch()}},
        {"1 MiB argument", {"magnet:?xt=" + std::string(1 << 20, 'a')}, {Activation::Launch()}},
        {"invalid UTF-8", {"magnet:?dn=\xff\xfe"}, {Activation::Launch()}},
        {"empty", {""}, {Activation::Launch()}},
        {"files before URIs, each in order",
         {kHexMagnet, "a.torrent", "launchatstartup:", "b c.torrent", "folder"},
         {Activation::FileList({a, bc}), Activation::Protocol(kHexMagnet),
          Activation::Protocol("launchatstartup:")}},
    };
    for (const Case& c : cases) {
        // The case's name is printed on a failure, as the loop gives no other hint of which one it
        // was.
        EXPECT_EQ(Parse(c.arguments), c.expected) << c.name;
    }
}

// Of 300 existing files the first 256 in argument order are kept, f0 to f255, and f256 to f299 are
// dropped.
TEST_F(ActivationArguments, FilesPastTheLimitAreDropped) {
    std::vector<std::string> arguments;
    for (int i = 0; i < 300; ++i) {
        std::string name = "f" + std::to_string(i) + ".torrent";
        std::ofstream(dir / name) << "x";
        arguments.push_back(name);
    }
    std::vector<Activation> result = Parse(arguments);
    // The dropped files produce no activation of their own; there is one file activation and no
    // launch beside it.
    ASSERT_EQ(result.size(), 1u);
    ASSERT_EQ(result[0].Files.size(), kMaxFiles);
    EXPECT_EQ(result[0].Files.front(), dir.Path() / "f0.torrent");
    EXPECT_EQ(result[0].Files.back(), dir.Path() / "f255.torrent");
}

// Each of these records fits one message and must come back equal. The two last checks pin the key
// names, which sender and receiver have to share.
TEST_F(ActivationArguments, MessagesCarryActivationsBackAndForth) {
    const fs::path a = dir.Path() / "a.torrent";
    for (const Activation& activation :
         {Activation::Launch(""), Activation::Launch("SuspendNotificationLaunch"),
          Activation::Protocol(kHexMagnet), Activation::FileList({a})}) {
        std::vector<Ipc::ValueSet> messages = ToMessages(activation);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(FromMessage(messages[0]), activation);
    }
    EXPECT_EQ(ToMessages(Activation::FileList({a}))[0],
              (Ipc::ValueSet{{"Kind", "File"}, {"File.0", a.string()}}));
    EXPECT_EQ(ToMessages(Activation::Protocol(kHexMagnet))[0],
              (Ipc::ValueSet{{"Kind", "Protocol"}, {"Uri", kHexMagnet}}));
}

// Twelve folder names of 200 characters make each path longer than 12 * 201 = 2412 bytes, so 60
// files come to over 144,000 bytes. Each name stays under Linux's limit of 255 bytes, and the path
// under 4096.
TEST_F(ActivationArguments, LongFileListsSplitIntoMessagesThatFit) {
    std::vector<fs::path> files;
    const std::string longName(200, 'n');
    fs::path deep = dir.Path();
    for (int i = 0; i < 12; ++i) {
        deep /= longName;
    }
    fs::create_directories(deep);
    for (int i = 0; i < 60; ++i) {
        fs::path file = deep / ("f" + std::to_string(i));
        std::ofstream(file) << "x";
        files.push_back(file);
    }
    std::vector<Ipc::ValueSet> messages = ToMessages(Activation::FileList(files));
    ASSERT_GT(messages.size(), 1u);
    std::vector<fs::path> back;
    for (const auto& message : messages) {
        // Encoding is the real test of the split: the budget in ToMessages is an estimate, and the
        // frame must accept every message it produced.
        EXPECT_NO_THROW(Ipc::EncodeFrame({Ipc::FrameKind::Request, 1, {}, message}));
        auto activation = FromMessage(message);
        ASSERT_TRUE(activation);
        back.insert(back.end(), activation->Files.begin(), activation->Files.end());
    }
    // Joined in message order, the parts must give the original list, with nothing lost, repeated
    // or moved at a split.
    EXPECT_EQ(back, files);
}

TEST_F(ActivationArguments, ReceivedMessagesAreCheckedAgain) {
    // Messages that ToMessages would not make from a parsed command line, or whose path no longer
    // passes. Each must give nullopt, not fall back to a launch as an empty command line does.
    const std::vector<Ipc::ValueSet> refused = {
        {},
        {{"Kind", "Toast"}},
        {{"Kind", "Protocol"}, {"Uri", "https://example.invalid/"}},
        {{"Kind", "Protocol"}},
        {{"Kind", "File"}, {"File.0", "a.torrent"}},                       // relative
        {{"Kind", "File"}, {"File.0", (dir.Path() / "folder").string()}},  // a folder
        {{"Kind", "File"}},
    };
    for (const auto& message : refused) {
        EXPECT_FALSE(FromMessage(message)) << (message.count("Kind") ? message.at("Kind") : "no kind");
    }
    // A missing first file is skipped and does not end the list, so the second one still arrives.
    auto partly = FromMessage({{"Kind", "File"},
                               {"File.0", (dir.Path() / "missing").string()},
                               {"File.1", (dir.Path() / "a.torrent").string()}});
    ASSERT_TRUE(partly);
    EXPECT_EQ(partly->Files, std::vector<fs::path>{dir.Path() / "a.torrent"});
}

}  // namespace
}  // namespace Rivulo::Platform::AppModel
