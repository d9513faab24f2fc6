/*
 * Kills a saver child with SIGKILL at random moments and checks that the files left on disk are
 * whole. Each round spawns the child, waits on its pipe for a first line, sleeps, kills and reaps
 * it, then reads the files under "local". The resume and node files are judged by the generation
 * they claim: its bytes are derived again and compared in full, so a torn file cannot pass. The
 * home folder and the list of stray temporary files carry over between rounds, which lets each
 * start be checked for clearing what the last kill left.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/Model/child/Generation.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int rounds = 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The __has_feature test needs its own nested #if: a preprocessor without it could not parse the
// call, even behind defined().
constexpr int rounds = 20;
#else
constexpr int rounds = 100;
#endif
#else
constexpr int rounds = 100;
#endif

// Found beside the running test binary, so the working directory does not matter.
fs::path ChildProgram() { return fs::read_symlink("/proc/self/exe").parent_path() / "rivulo_model_saver_child"; }

// A file that cannot be opened reads as empty, for which both claim functions given to
// GenerationOf return -1.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts the child with RIVULO_HOME at home; its stdout comes back through `out`.
pid_t Spawn(const fs::path& home, const char* mode, int* out) {
    int pipes[2];
    if (::pipe(pipes) != 0) {
        return -1;
    }
    // The parent has to close its copy of the write end, or its read would never see end of file
    // when the child dies silently. After a failed exec, _exit skips the exit handlers and buffers
    // inherited from the test.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipes[1], 1);
        ::close(pipes[0]);
        ::close(pipes[1]);
        ::setenv("RIVULO_HOME", home.c_str(), 1);
        std::string program = ChildProgram().string();
        if (mode != nullptr) {
            ::execl(program.c_str(), program.c_str(), mode, static_cast<char*>(nullptr));
        } else {
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    ::close(pipes[1]);
    *out = pipes[0];
    return pid;
}

int WaitExit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// The generation a file holds: 0 when absent, -1 when it is no whole generation.
template <typename Claim, typename Derive>
int32_t GenerationOf(const fs::path& path, Claim claim, Derive derive) {
    if (!fs::exists(path)) {
        return 0;
    }
    std::string content = ReadFile(path);
    int32_t n = claim(content);
    if (n < 1) {
        return -1;
    }
    // A node file of generation 3 is 108 bytes long; cut to 60 it still claims 3, but differs from
    // the derived bytes and gives -1.
    auto bytes = derive(n);
    return content == std::string(bytes.begin(), bytes.end()) ? n : -1;
}

TEST(ModelCrashSafetyTest, AKilledSaverLeavesWholeGenerationsAndTheNextStartCleansUp) {
    ASSERT_TRUE(fs::exists(ChildProgram())) << ChildProgram();
    std::mt19937 random(20261219);
    std::uniform_int_distribution<int> delayMs(0, 15);
    int roundsWithData = 0;
    // One home for every round: each child starts where the killed one stopped, as the app does.
    Rivulo::Testing::TempDir home;
    const fs::path local = home / "local";
    std::vector<fs::path> leftBehind;
    auto strayFiles = [&] {
        std::vector<fs::path> stray;
        std::error_code error;
        // A folder that cannot be listed ends the loop at once and gives an empty list.
        for (fs::directory_iterator it(local, error), end; !error && it != end; it.increment(error)) {
            std::string name = it->path().filename().string();
            if (name.starts_with(".") && name.ends_with(".tmp")) {
                stray.push_back(it->path());
            }
        }
        return stray;
    };
    for (int round = 0; round < rounds; ++round) {
        int out = -1;
        pid_t child = Spawn(home.Path(), nullptr, &out);
        ASSERT_GT(child, 0);
        // Kill only once it has begun saving (its first generation is written), after a random delay.
        char line[16] = {};
        // Blocks until the child prints, which it does after removing stray files, so the check
        // below cannot run too early. A result of 0 means the pipe closed without a word.
        ssize_t started = ::read(out, line, sizeof line);
        ::close(out);
        EXPECT_GT(started, 0) << "round " << round;
        // This start removed what the previous kill left.
        for (const auto& path : leftBehind) {
            EXPECT_FALSE(fs::exists(path)) << path;
        }
        // Draws of 7 and 3 sleep 7150 microseconds; the longest sleep is 15750.
        std::this_thread::sleep_for(std::chrono::microseconds(delayMs(random) * 1000 + delayMs(random) * 50));
        ::kill(child, SIGKILL);
        int status = WaitExit(child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
        // Listed after the reap, when the child can no longer add or rename files.
        leftBehind = strayFiles();

        // The files are saved one after another, so a kill may leave one at generation 5 and the
        // next at 4; they are never compared with each other.
        int32_t resume = GenerationOf(local / "fastresume.data", CrashTest::ClaimedByResume, CrashTest::ResumeBytes);
        int32_t nodes = GenerationOf(local / "dhtnodes.data", CrashTest::ClaimedByNodes, CrashTest::NodeBytes);
        EXPECT_GE(resume, 0) << "round " << round;
        if (fs::exists(local / "torrents.data")) {
            EXPECT_GE(CrashTest::TorrentsGeneration(ReadFile(local / "torrents.data")), 1) << "round " << round;
        }
        EXPECT_GE(nodes, 0) << "round " << round;
        if (resume == 0) {
            continue;  // killed before its first write in an empty home
        }

        if (fs::exists(local / "futureaccess.json")) {
            // With exceptions off, torn JSON gives a discarded value, which fails the is_object
            // check.
            nlohmann::json tokens = nlohmann::json::parse(ReadFile(local / "futureaccess.json"), nullptr, false);
            ASSERT_TRUE(tokens.is_object()) << "round " << round;
            std::string folder = tokens.value("DownloadsFolder", "");
            // "/media/generation/12" gives 12. A missing token gives an empty folder and 0, and so
            // fails the comparison.
            int32_t tokenGeneration = std::atoi(folder.substr(folder.rfind('/') + 1).c_str());
            EXPECT_EQ(folder, CrashTest::FolderOf(tokenGeneration)) << "round " << round;
        }
        if (fs::exists(local / "settings.json")) {
            nlohmann::json settings = nlohmann::json::parse(ReadFile(local / "settings.json"), nullptr, false);
            ASSERT_TRUE(settings.is_object()) << "round " << round;
        }
        EXPECT_FALSE(fs::exists(local / "settings.json.corrupt")) << "round " << round;
        roundsWithData += resume >= 1 ? 1 : 0;

    }
    // A last start removes what the last kill left.
    int out = -1;
    pid_t cleaner = Spawn(home.Path(), "clean", &out);
    ::close(out);
    int cleaned = WaitExit(cleaner);
    ASSERT_TRUE(WIFEXITED(cleaned) && WEXITSTATUS(cleaned) == 0);
    EXPECT_TRUE(strayFiles().empty());
    EXPECT_GT(roundsWithData, 0);  // the kills did land in the middle of saving
}

}  // namespace
