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
constexpr int rounds = 20;
#else
constexpr int rounds = 100;
#endif
#else
constexpr int rounds = 100;
#endif

fs::path ChildProgram() { return fs::read_symlink("/proc/self/exe").parent_path() / "rivulo_model_saver_child"; }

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
    auto bytes = derive(n);
    return content == std::string(bytes.begin(), bytes.end()) ? n : -1;
}

TEST(ModelCrashSafetyTest, AKilledSaverLeavesWholeGenerationsAndTheNextStartCleansUp) {
    ASSERT_TRUE(fs::exists(ChildProgram())) << ChildProgram();
    std::mt19937 random(20261219);
    std::uniform_int_distribution<int> delayMs(0, 5);
    int roundsWithData = 0;
    for (int round = 0; round < rounds; ++round) {
        Rivulo::Testing::TempDir home;
        int out = -1;
        pid_t child = Spawn(home.Path(), nullptr, &out);
        ASSERT_GT(child, 0);
        // Kill only once it has begun saving (its first generation is written), after a random delay.
        char line[16] = {};
        ssize_t started = ::read(out, line, sizeof line);
        ::close(out);
        EXPECT_GT(started, 0) << "round " << round;
        std::this_thread::sleep_for(std::chrono::microseconds(delayMs(random) * 1000 + delayMs(random) * 50));
        ::kill(child, SIGKILL);
        int status = WaitExit(child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;

        const fs::path local = home / "local";
        int32_t resume = GenerationOf(local / "fastresume.data", CrashTest::ClaimedByResume, CrashTest::ResumeBytes);
        int32_t nodes = GenerationOf(local / "dhtnodes.data", CrashTest::ClaimedByNodes, CrashTest::NodeBytes);
        EXPECT_GE(resume, 1) << "round " << round;  // the first generation was written before the kill
        EXPECT_GE(nodes, 1) << "round " << round;
        // The files are written in order: the node file is the resume file's generation or one behind.
        EXPECT_TRUE(nodes == resume || nodes == resume - 1) << resume << " " << nodes;

        nlohmann::json tokens = nlohmann::json::parse(ReadFile(local / "futureaccess.json"), nullptr, false);
        ASSERT_TRUE(tokens.is_object()) << "round " << round;
        std::string folder = tokens.value("DownloadsFolder", "");
        int32_t tokenGeneration = std::stoi(folder.substr(folder.rfind('/') + 1));
        EXPECT_EQ(folder, CrashTest::FolderOf(tokenGeneration));
        EXPECT_TRUE(tokenGeneration == nodes || tokenGeneration == nodes - 1);

        nlohmann::json settings = nlohmann::json::parse(ReadFile(local / "settings.json"), nullptr, false);
        ASSERT_FALSE(settings.is_discarded()) << "round " << round;
        EXPECT_FALSE(fs::exists(local / "settings.json.corrupt"));
        std::string settingsText = settings.dump();
        EXPECT_NE(settingsText.find("RunsNumber"), std::string::npos);
        roundsWithData += resume > 1 ? 1 : 0;

        // The next start removes what the killed writer left.
        pid_t cleaner = Spawn(home.Path(), "clean", &out);
        ::close(out);
        int cleaned = WaitExit(cleaner);
        ASSERT_TRUE(WIFEXITED(cleaned) && WEXITSTATUS(cleaned) == 0);
        for (const auto& entry : fs::directory_iterator(local)) {
            std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with(".") && name.ends_with(".tmp")) << name;
        }
    }
    EXPECT_GT(roundsWithData, 0);  // the kills did land in the middle of saving
}

}  // namespace
