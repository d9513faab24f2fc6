/*
 * Tests MD5 hashing and the lookup of a direct download link through a cloud drive client. The
 * hashes are checked against fixed digests and against the system's md5sum command. The link tests
 * install a fake client in Tools, which is shared by the whole process, then request a link and
 * read the parsed result or the failure from the returned task. The fixture removes the fake after
 * each test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "lib/utils/uwp/Tools.h"
#include "tests/support/TempDir.h"

using Orvel::Utils::UWP::CloudDriveUnavailableError;
using Orvel::Utils::UWP::ICloudDriveClient;
using Orvel::Utils::UWP::Tools;
using Rivulo::Platform::Task;

namespace {

// Hashes the text with the external tool: it goes through a temporary file, and the digest is the
// first 32 characters of the output, before the file name. If the tool fails, the result is not a
// digest and the comparison fails.
std::string Md5Sum(const std::string& text) {
    Rivulo::Testing::TempDir dir;
    auto path = dir / "input";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before md5sum reads it.
    std::ofstream(path, std::ios::binary) << text;
    std::string command = "md5sum '" + path.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "popen failed";
    }
    char buffer[128] = {0};
    size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
    pclose(pipe);
    return std::string(buffer, n).substr(0, 32);
}

class CannedCloudDrive final : public ICloudDriveClient {
public:
    explicit CannedCloudDrive(std::string answer, bool fail = false) : answer_(std::move(answer)), fail_(fail) {}
    // The co_return makes this a coroutine, so the exception goes to the task's promise and does
    // not leave the call directly. The path is taken by value, so the coroutine keeps its own
    // copy.
    Task<std::string> GetTextAsync(std::string path) override {
        requested = path;
        if (fail_) {
            throw std::runtime_error("HTTP 500");
        }
        co_return answer_;
    }
    std::string requested;

private:
    std::string answer_;
    bool fail_;
};

class CloudDriveTest : public ::testing::Test {
protected:
    // Without this, a canned client would stay installed and could answer in a later test that
    // expects the default one.
    void TearDown() override { Tools::SetCloudDriveClient(nullptr); }
};

}  // namespace

TEST(Md5HashTest, MatchesKnownDigestsAndMd5sum) {
    EXPECT_EQ(Tools::GetMD5Hash(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Tools::GetMD5Hash("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Tools::GetMD5Hash("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
    // These texts cover a plain path, multi-byte characters, an input of many MD5 blocks, and an
    // embedded null that must not end the text.
    for (const std::string& text : {std::string("/home/user/Downloads/Some Torrent"),
                                    std::string("\xc3\xa9t\xc3\xa9 \xe2\x82\xac"), std::string(100000, 'x'),
                                    std::string("nul\0inside", 10)}) {
        EXPECT_EQ(Tools::GetMD5Hash(text), Md5Sum(text)) << text.substr(0, 40);
    }
}

TEST(OneDriveLinkTest, ParsesCannedAnswers) {
    // The answer is searched as text and not parsed as JSON: the link starts after "source": with
    // one space and a quote, and ends before the first quote followed by a comma. Escapes are
    // therefore kept as they are, and a missing start or end gives an empty link.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"id": "x", "source": "https://files.example/direct/abc", "size": 5})", "https://files.example/direct/abc"},
        {R"({"source": "a\"b", "next": 1})", R"(a\"b)"},      // a quote not followed by a comma does not end it
        {R"({"source": "a\", b", "next": 1})", R"(a\)"},      // the first quote followed by a comma does
        {R"({"source": "no closing quote and comma"})", ""},
        {R"({"source": "", "size": 1})", ""},
        {R"({"source":"no space after the colon", "x": 1})", ""},
        {R"({"other": "value", "x": 1})", ""},
        {"", ""},
        {R"("source": ")", ""},
    };
    for (const auto& [answer, expected] : cases) {
        EXPECT_EQ(Tools::ParseOneDriveLink(answer), expected) << answer;
    }
}

TEST_F(CloudDriveTest, DefaultClientIsNotAvailable) {
    // Stands outside the try block on purpose: the call itself must not throw, and the failure may
    // appear only in Get.
    Task<std::string> task = Tools::GetOneDriveLink("file-id");
    try {
        task.Get();
        FAIL() << "no failure";
    } catch (const CloudDriveUnavailableError& error) {
        EXPECT_NE(std::string(error.what()).find("not available"), std::string::npos) << error.what();
    }
}

TEST_F(CloudDriveTest, AsksThePathAndParsesTheAnswer) {
    // The test keeps its own reference to the client so that it can read the requested path
    // afterwards.
    auto client = std::make_shared<CannedCloudDrive>(R"({"name": "a.mkv", "source": "https://dl.example/a.mkv", "x": 0})");
    Tools::SetCloudDriveClient(client);
    EXPECT_EQ(Tools::GetOneDriveLink("ABC!123").Get(), "https://dl.example/a.mkv");
    EXPECT_EQ(client->requested, "v5.0/ABC!123");

    // An answer without a link is not an error; the result is just empty.
    Tools::SetCloudDriveClient(std::make_shared<CannedCloudDrive>("no marker here"));
    EXPECT_EQ(Tools::GetOneDriveLink("id").Get(), "");

    Tools::SetCloudDriveClient(std::make_shared<CannedCloudDrive>("", true));
    // A failure of the client reaches the caller with its type intact and is not turned into an
    // empty link.
    EXPECT_THROW(Tools::GetOneDriveLink("id").Get(), std::runtime_error);
}
