/*
 * Starts real programs through the launcher and checks what they received, then checks what it
 * refuses to start. The program is a small shell script written into a temporary folder; it
 * records its arguments and open descriptors in files beside itself. As the launched program runs
 * on its own, the test waits for its last file to appear before reading any of them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/ipc/ProcessLauncher.h"
#include "platform/ipc/tests/LinkSupport.h"
#include "tests/support/TempDir.h"

using namespace Rivulo::Platform::Ipc;
using namespace Rivulo::Testing;

namespace {

// A program that writes its arguments, one a line, and the descriptors it was given, to out.txt.
void WriteRecorder(const std::filesystem::path& path) {
    std::ofstream script(path);
    // The arguments go to a temporary name that is renamed as the last step. Once out.txt exists,
    // it and fds.txt are both complete.
    script << "#!/bin/sh\n"
              "dir=$(dirname \"$0\")\n"
              "printf '%s\\n' \"$@\" > \"$dir/args.tmp\"\n"
              "ls /proc/$$/fd > \"$dir/fds.txt\"\n"
              "mv \"$dir/args.tmp\" \"$dir/out.txt\"\n";
    // Flushes the script and closes it before it is run; Linux can refuse to execute a file that
    // is still open for writing.
    script.close();
    ::chmod(path.c_str(), 0755);
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(ProcessLauncher, StartsTheProgramWithItsArguments) {
    TempDir temp("rivulo-launch");
    WriteRecorder(temp / "rivulo");
    // A descriptor of ours that is not close-on-exec must still not reach the program.
    int leaked = ::dup(STDERR_FILENO);
    // The second argument contains a space and must arrive as one argument, not be split as a
    // shell would.
    auto result = LaunchProgramIn(temp.Path(), "rivulo", {"launchatstartup:", "two words"});
    ASSERT_TRUE(result.Success) << result.Error;
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(temp / "out.txt"); }));
    EXPECT_EQ(ReadFile(temp / "out.txt"), "launchatstartup:\ntwo words\n");
    std::string fds = ReadFile(temp / "fds.txt");
    // The listing has one number per line, so the newline keeps descriptor 1 from matching the
    // start of 12.
    EXPECT_EQ(fds.find(std::to_string(leaked) + "\n"), std::string::npos) << fds;
    ::close(leaked);
}

TEST(ProcessLauncher, ReportsWhatCannotStart) {
    TempDir temp("rivulo-launch");
    auto missing = LaunchProgramIn(temp.Path(), "rivulo", {});
    EXPECT_FALSE(missing.Success);
    EXPECT_NE(missing.Error.find("rivulo"), std::string::npos);

    std::ofstream(temp / "plain") << "not executable";
    EXPECT_FALSE(LaunchProgramIn(temp.Path(), "plain", {}).Success);

    // Only a plain file name inside the folder is acceptable, so even /bin/sh is refused although
    // it exists.
    for (const char* name : {"", ".", "..", "../rivulo", "sub/rivulo", "/bin/sh"}) {
        auto result = LaunchProgramIn(temp.Path(), name, {});
        EXPECT_FALSE(result.Success) << name;
    }
    EXPECT_FALSE(LaunchProgramIn({}, "rivulo", {}).Success);
    EXPECT_FALSE(LaunchProcess("relative/program", {}).Success);
}

TEST(ProcessLauncher, KnowsItsOwnExecutable) {
    auto self = CurrentExecutablePath();
    ASSERT_FALSE(self.empty());
    EXPECT_TRUE(self.is_absolute());
    EXPECT_TRUE(std::filesystem::is_regular_file(self));
    // Depends on the name of the test executable; renaming that target breaks this line.
    EXPECT_NE(self.filename().string().find("platform_ipc"), std::string::npos);
}
