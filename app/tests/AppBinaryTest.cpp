// The real rivulo program, under the test's Xvfb, in a network namespace of the test's own: it
// downloads from a loopback seeder what it is given, keeps its list across a close, and comes to
// rest on SIGTERM. Each case is its own process (the namespace is entered before any thread).

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>

#include "app/tests/AppBinaryFixture.h"
#include "tests/support/app/XWindows.h"

namespace Rivulo::Testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

milliseconds Wait(seconds plain) { return AppWait(plain); }
std::string ReadFile(const fs::path& path) { return ReadWholeFile(path); }
bool StartsWith(const std::string& line, const std::string& prefix) { return LineStartsWith(line, prefix); }

TEST_F(AppBinaryTest, DownloadsAFileAndAMagnetAndKeepsThemAcrossAClose) {
    LoopbackSwarm swarm(dir->Path() / "swarm");
    std::string why;
    ASSERT_TRUE(swarm.AddSeeder(SeveralFilesTorrent("from-file", 561), &why)) << why;
    ASSERT_TRUE(swarm.AddSeeder(OneFileTorrent("from-magnet.bin", 562, 777), &why)) << why;
    const fs::path file = swarm.WriteTorrentFile(0, dir->Path() / "one.torrent");
    home->StoreLocal("IsShowWhatsNewNeedV13150", false);  // no what's-new dialog over the add page

    auto app = StartFirst({file.string()}, "frame: engine started with 0 entries");
    ASSERT_TRUE(AddOnThePage(*app, "from-file", Wait(seconds(20)))) << app->Output();
    ASSERT_TRUE(app->WaitForLine("frame: state: from-file: Seeding", Wait(seconds(60)))) << app->Output();
    // A torrent of several files gets a folder of its own.
    EXPECT_TRUE(Swarm::SameFiles(swarm.Torrents()[0], home->DefaultDownloads() / "from-file", &why)) << why;

    // A second start hands its magnet link to the first and ends.
    auto second = Start({swarm.Magnet(1)});
    EXPECT_EQ(second->WaitExit(Wait(seconds(20))), 0) << second->Output();
    ASSERT_TRUE(AddOnThePage(*app, "from-magnet.bin", Wait(seconds(20)))) << app->Output();
    ASSERT_TRUE(app->WaitForLine("frame: state: from-magnet.bin: Seeding", Wait(seconds(60)))) << app->Output();
    EXPECT_TRUE(Swarm::SameFiles(swarm.Torrents()[1], home->DefaultDownloads(), &why)) << why;

    // Closing the window saves the list before the process ends.
    ASSERT_TRUE(CloseAndAwaitClosing(*app));
    EXPECT_TRUE(app->WaitForLine("frame: closed: the list is saved", Wait(seconds(20)))) << app->Output();
    EXPECT_EQ(app->WaitExit(Wait(seconds(20))), 0) << app->Output();
    const std::string list = ReadFile(home->LocalFolder() / "torrents.data");
    EXPECT_NE(list.find("from-file"), std::string::npos) << list;
    EXPECT_NE(list.find("from-magnet.bin"), std::string::npos) << list;

    // Without the seeders, what the next start seeds is its own: both come back to Seeding and
    // nothing is fetched.
    swarm.StopSeeders();
    auto again = StartFirst({}, "frame: engine started with 2 entries");
    EXPECT_TRUE(again->WaitForLine("frame: state: from-file: Seeding", Wait(seconds(30)))) << again->Output();
    EXPECT_TRUE(again->WaitForLine("frame: state: from-magnet.bin: Seeding", Wait(seconds(30)))) << again->Output();
    for (const std::string& line : again->Lines()) {
        EXPECT_FALSE(StartsWith(line, "frame: state:") && (line.find(": Downloading") != std::string::npos ||
                                                           line.find(": Metadata") != std::string::npos))
            << line;
    }
    ASSERT_TRUE(CloseAndAwaitClosing(*again));
    EXPECT_EQ(again->WaitExit(Wait(seconds(20))), 0) << again->Output();
}

TEST_F(AppBinaryTest, ABadLinkOrFileIsLoggedAndTheAppRunsOn) {
    const fs::path bad = dir->Path() / "bad.torrent";
    std::ofstream(bad) << "not bencoded";
    auto app = StartFirst({bad.string()}, "frame: engine started with 0 entries");
    // The add page tells the user (a toast titled with the error text) and stays usable.
    auto isError = [](const std::string& line) { return StartsWith(line, "app: toast: ") && line.find(">Error<") != std::string::npos; };
    EXPECT_TRUE(app->WaitForLine(isError, Wait(seconds(20)))) << app->Output();
    auto second = Start({"magnet:?dn=no-hash"});
    EXPECT_EQ(second->WaitExit(Wait(seconds(20))), 0) << second->Output();
    int errors = 0;
    EXPECT_TRUE(app->WaitForLine([&](const std::string& line) { return isError(line) && ++errors == 2; }, Wait(seconds(20))))
        << app->Output();
    EXPECT_EQ(CountWindowsNamed(RIVULO_WINDOW_NAME, app->Pid()), 1);
    ASSERT_TRUE(CloseAndAwaitClosing(*app));
    EXPECT_EQ(app->WaitExit(Wait(seconds(20))), 0) << app->Output();

}

TEST_F(AppBinaryTest, SigtermSuspendsTheAppThenEndsItWithZero) {
    auto app = StartFirst({}, "frame: engine started with 0 entries");
    app->Signal(SIGTERM);
    EXPECT_TRUE(app->WaitForLine("app: OnSuspending completed", Wait(seconds(20)))) << app->Output();
    EXPECT_EQ(app->WaitExit(Wait(seconds(20))), 0) << app->Output();
}

}  // namespace
}  // namespace Rivulo::Testing
