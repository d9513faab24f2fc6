/*
 * Checks that settings keep their types, stay separate by container and survive on disk, also when
 * files are broken or writes fail. The fixture points RIVULO_HOME at a temporary folder, so the
 * local and roaming files lie there. As the store of a path stays in memory for the whole process,
 * reading through the same path proves nothing about the file. The tests therefore reload through
 * a copy under a new name, use a second process, or parse the JSON directly.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/storage/AppFolders.h"
#include "platform/storage/SettingsContainer.h"
#include "platform/storage/StorageError.h"
#include "platform/storage/TransactedFile.h"
#include "platform/storage/tests/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

using namespace Rivulo::Platform;
using Rivulo::Testing::ScopedEnvironment;
using Rivulo::Testing::TempDir;

namespace {

// home_ has to be declared before env_, because members are initialised in that order and env_
// takes its value from home_. The helpers compute the file paths without touching a container, so
// tests can look for a file that must not exist yet.
class SettingsContainerTest : public ::testing::Test {
protected:
    TempDir home_;
    ScopedEnvironment env_{"RIVULO_HOME", home_.Path().c_str()};

    std::filesystem::path LocalFile() const { return home_ / "local/settings.json"; }
    std::filesystem::path RoamingFile() const { return home_ / "roaming/settings.json"; }

    // A store that has never been read in this process, over a copy of the file.
    SettingsContainer Reloaded(const std::filesystem::path& file) {
        // The counter gives reload-0.json, reload-1.json and so on. A new path means a new store,
        // so the content is really parsed from disk; a repeated name would make copy_file throw.
        auto copy = home_ / ("reload-" + std::to_string(reloads_++) + ".json");
        std::filesystem::copy_file(file, copy);
        return SettingsContainer::FromFile(copy);
    }

    // Makes the folder itself, since these files are written before a container has been used.
    void WriteRaw(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

private:
    int reloads_ = 0;
};

// Reads a value and reports a missing key or another type as a test failure. It then returns T{},
// so the test goes on and shows its other failures too; ASSERT macros cannot be used in a function
// that returns a value.
template <typename T>
T Get(const SettingsContainer& c, std::string_view key) {
    auto value = c.TryGetValue(key);
    EXPECT_TRUE(value.has_value()) << key;
    EXPECT_TRUE(value && std::holds_alternative<T>(*value)) << key << " has another type";
    return value && std::holds_alternative<T>(*value) ? std::get<T>(*value) : T{};
}

}  // namespace

TEST_F(SettingsContainerTest, ValuesKeepTheirTypesThroughTheFile) {
    auto local = SettingsContainer::Local();
    // The zero character is added on its own because a text literal passed as a char pointer would
    // end there. The rest brings in characters that JSON must escape and UTF-8 sequences of two,
    // three and four bytes.
    const std::string text = std::string("quote \" backslash \\ newline \n tab \t nul ") + '\0' +
                             " \x01 unicode \xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5";
    local.SetValue("bool", true);
    local.SetValue("falseBool", false);
    local.SetValue("intMin", std::numeric_limits<int32_t>::min());
    local.SetValue("intMax", std::numeric_limits<int32_t>::max());
    local.SetValue("double", 0.1);
    local.SetValue("negativeZero", -0.0);
    // A whole number is the risky case for a double: written as a plain 5 without its type it
    // would read back as an integer.
    local.SetValue("wholeDouble", 5.0);
    local.SetValue("huge", 1e300);
    // JSON numbers cannot express NaN or the infinities, so these three need another form in the
    // file.
    local.SetValue("nan", std::numeric_limits<double>::quiet_NaN());
    local.SetValue("inf", std::numeric_limits<double>::infinity());
    local.SetValue("negInf", -std::numeric_limits<double>::infinity());
    local.SetValue("text", text);
    // The empty text is a valid key like others, not a missing one.
    local.SetValue("", std::string("empty key"));
    // In ticks of 100 nanoseconds this is 12345678.9012345 seconds. A detour through a 32-bit
    // integer would lose it.
    local.SetValue("span", TimeSpan(123456789012345));
    local.SetValue("spanMin", TimeSpan::min());

    // The same checks run twice, first on the store in memory and then on a copy read from the
    // file, so a failure in the second run only points at saving or loading.
    auto check = [&](const SettingsContainer& c) {
        EXPECT_EQ(Get<bool>(c, "bool"), true);
        EXPECT_EQ(Get<bool>(c, "falseBool"), false);
        EXPECT_EQ(Get<int32_t>(c, "intMin"), std::numeric_limits<int32_t>::min());
        EXPECT_EQ(Get<int32_t>(c, "intMax"), std::numeric_limits<int32_t>::max());
        EXPECT_EQ(Get<double>(c, "double"), 0.1);
        // -0.0 compares equal to 0.0, so only the sign bit shows whether the sign was kept.
        EXPECT_TRUE(std::signbit(Get<double>(c, "negativeZero")));
        EXPECT_EQ(Get<double>(c, "wholeDouble"), 5.0);
        EXPECT_EQ(Get<double>(c, "huge"), 1e300);
        // NaN is not equal even to itself, so a plain comparison would fail on a correct value.
        EXPECT_TRUE(std::isnan(Get<double>(c, "nan")));
        EXPECT_EQ(Get<double>(c, "inf"), std::numeric_limits<double>::infinity());
        EXPECT_EQ(Get<double>(c, "negInf"), -std::numeric_limits<double>::infinity());
        EXPECT_EQ(Get<std::string>(c, "text"), text);
        EXPECT_EQ(Get<std::string>(c, ""), "empty key");
        EXPECT_EQ(Get<TimeSpan>(c, "span"), TimeSpan(123456789012345));
        EXPECT_EQ(Get<TimeSpan>(c, "spanMin"), TimeSpan::min());
    };
    check(local);
    check(Reloaded(LocalFile()));

    // The file is JSON that names each value's type.
    auto json = nlohmann::json::parse(ReadWholeFile(LocalFile()));
    // A missing member reads as null through this operator, so a lost type shows up as a failed
    // comparison and not as an exception.
    EXPECT_EQ(json["values"]["intMax"]["type"], "int32");
    EXPECT_EQ(json["values"]["wholeDouble"]["type"], "double");
    EXPECT_EQ(json["values"]["span"]["type"], "timespan");
    EXPECT_EQ(json["values"]["bool"]["type"], "boolean");
    EXPECT_EQ(json["values"]["text"]["type"], "string");
}

TEST_F(SettingsContainerTest, ReplaceRemoveAndMissingKeys) {
    auto local = SettingsContainer::Local();
    EXPECT_FALSE(local.TryGetValue("absent"));
    EXPECT_FALSE(std::filesystem::exists(LocalFile()));  // reading creates nothing
    local.SetValue("key", 1);
    // Replacing may also change the type: the key held an int32 and now holds a text, with no
    // trace of the old value in Keys.
    local.SetValue("key", std::string("now text"));
    EXPECT_EQ(Get<std::string>(local, "key"), "now text");
    EXPECT_EQ(local.Keys(), std::vector<std::string>{"key"});
    EXPECT_TRUE(local.RemoveValue("key"));
    // The second removal finds nothing and reports false.
    EXPECT_FALSE(local.RemoveValue("key"));
    EXPECT_FALSE(local.HasValue("key"));
    // Shows that the removal reached the file and not just the memory.
    EXPECT_FALSE(Reloaded(LocalFile()).HasValue("key"));
}

// Five containers use the same key with the values 1 to 5, so a mix-up shows which container the
// wrong value came from.
TEST_F(SettingsContainerTest, LocalRoamingAndSubContainersAreSeparate) {
    auto local = SettingsContainer::Local();
    auto roaming = SettingsContainer::Roaming();
    local.SetValue("Key", 1);
    roaming.SetValue("Key", 2);
    auto localSub = local.CreateContainer("PlaylistSettings");
    auto roamingSub = roaming.CreateContainer("PlaylistSettings");
    localSub.SetValue("Key", 3);
    roamingSub.SetValue("Key", 4);
    auto nested = localSub.CreateContainer("Inner");
    nested.SetValue("Key", 5);

    EXPECT_EQ(localSub.Name(), "PlaylistSettings");
    EXPECT_EQ(local.Name(), "");
    EXPECT_EQ(local.ContainerNames(), std::vector<std::string>{"PlaylistSettings"});
    EXPECT_EQ(localSub.ContainerNames(), std::vector<std::string>{"Inner"});
    EXPECT_TRUE(roaming.HasContainer("PlaylistSettings"));
    EXPECT_FALSE(roaming.HasContainer("Other"));

    // Fresh handles see the same store.
    EXPECT_EQ(Get<int32_t>(SettingsContainer::Local(), "Key"), 1);
    EXPECT_EQ(Get<int32_t>(SettingsContainer::Roaming(), "Key"), 2);
    // CreateContainer opens a container that exists. Had it made a new empty one, the key would be
    // missing and Get would report it.
    EXPECT_EQ(Get<int32_t>(SettingsContainer::Local().CreateContainer("PlaylistSettings"), "Key"), 3);
    EXPECT_EQ(Get<int32_t>(SettingsContainer::Roaming().CreateContainer("PlaylistSettings"), "Key"), 4);

    auto reloadedLocal = Reloaded(LocalFile());
    EXPECT_EQ(Get<int32_t>(reloadedLocal, "Key"), 1);
    EXPECT_EQ(Get<int32_t>(reloadedLocal.CreateContainer("PlaylistSettings"), "Key"), 3);
    EXPECT_EQ(Get<int32_t>(reloadedLocal.CreateContainer("PlaylistSettings").CreateContainer("Inner"), "Key"), 5);
    EXPECT_EQ(Get<int32_t>(Reloaded(RoamingFile()).CreateContainer("PlaylistSettings"), "Key"), 4);
}

TEST_F(SettingsContainerTest, EmptySubContainerIsSavedAndOpeningWritesNothing) {
    SettingsContainer::Local().CreateContainer("Empty");
    EXPECT_TRUE(Reloaded(LocalFile()).HasContainer("Empty"));
    // The store still knows the container in memory, so the file could only come back through a
    // write, which is what the last check looks for.
    std::filesystem::remove(LocalFile());  // opening an existing container must not rewrite the file
    SettingsContainer::Local().CreateContainer("Empty");
    EXPECT_FALSE(std::filesystem::exists(LocalFile()));
}

TEST_F(SettingsContainerTest, NestingIsBounded) {
    auto container = SettingsContainer::Local();
    // 32 steps down from the root succeed and the 33rd is refused.
    for (size_t i = 0; i < SettingsContainer::MaxDepth; ++i) {
        container = container.CreateContainer("level");
    }
    EXPECT_THROW(container.CreateContainer("level"), StorageError);
    // The deepest container must still take values, and the reload shows that loading accepts the
    // same depth as writing.
    container.SetValue("deep", true);
    auto reloaded = Reloaded(LocalFile());
    for (size_t i = 0; i < SettingsContainer::MaxDepth; ++i) {
        reloaded = reloaded.CreateContainer("level");
    }
    EXPECT_EQ(Get<bool>(reloaded, "deep"), true);
}

TEST_F(SettingsContainerTest, ValuesSurviveANewProcess) {
    // The child writes; this process has never read the file and loads what the child left.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto local = SettingsContainer::Local();
        local.SetValue("FromChild", 42);
        local.CreateContainer("PlaylistSettings").SetValue("Position", std::string("1:02"));
        // 70,000,000 ticks are 7 seconds.
        SettingsContainer::Roaming().SetValue("Resume", TimeSpan(70'000'000));
        // _exit skips destructors and exit handlers, so the child neither runs the fixture's
        // cleanup nor reports test results of its own.
        _exit(0);
    }
    int status = 0;
    // The parent waits for the child to end, so the writes are complete before the first read. A
    // crashed child fails the test here.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Get<int32_t>(SettingsContainer::Local(), "FromChild"), 42);
    EXPECT_EQ(Get<std::string>(SettingsContainer::Local().CreateContainer("PlaylistSettings"), "Position"), "1:02");
    EXPECT_EQ(Get<TimeSpan>(SettingsContainer::Roaming(), "Resume"), TimeSpan(70'000'000));
}

TEST_F(SettingsContainerTest, CorruptFilesAreMovedAsideAndDefaultsApply) {
    // Broken syntax, wrong structure and values that do not fit their type. The range cases are
    // one past the largest value: 2147483648 for int32 and 9223372036854775808 for a time span.
    // One bad entry is enough to reject the whole file.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "{\"values\": {"},
        {"empty file", ""},
        {"array root", "[]"},
        {"unknown member", R"({"values": {}, "extra": 1})"},
        {"value without type", R"({"values": {"k": {"value": 1}}})"},
        {"unknown type", R"({"values": {"k": {"type": "int64", "value": 1}}})"},
        {"int32 out of range", R"({"values": {"k": {"type": "int32", "value": 2147483648}}})"},
        {"int32 given a double", R"({"values": {"k": {"type": "int32", "value": 1.5}}})"},
        {"boolean given a number", R"({"values": {"k": {"type": "boolean", "value": 1}}})"},
        {"double given other text", R"({"values": {"k": {"type": "double", "value": "nan"}}})"},
        {"timespan out of range", R"({"values": {"k": {"type": "timespan", "value": 9223372036854775808}}})"},
        {"container not an object", R"({"containers": {"c": 5}})"},
        {"invalid UTF-8", std::string("{\"values\": {\"k\xff\": {\"type\": \"int32\", \"value\": 1}}}")},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // A home of its own for each case: with the same path, the store loaded by the first case
        // would answer for the rest. The file path is built by hand since LocalFile still refers
        // to the fixture's home.
        TempDir home;
        ScopedEnvironment env("RIVULO_HOME", home.Path().c_str());
        auto file = home / "local/settings.json";
        WriteRaw(file, text);
        auto local = SettingsContainer::Local();
        // This first use loads the file, so it has to come before the checks that the file was
        // moved.
        EXPECT_TRUE(local.Keys().empty());
        EXPECT_FALSE(std::filesystem::exists(file));
        // The bytes are kept unchanged under the new name, so the user's data can still be looked
        // at.
        EXPECT_EQ(ReadWholeFile(home / "local/settings.json.corrupt"), text);
        local.SetValue("k", 7);  // the container works again
        EXPECT_EQ(Get<int32_t>(Reloaded(file), "k"), 7);
    }
}

TEST_F(SettingsContainerTest, WellFormedHandWrittenFileIsRead) {
    // Covers what the store's own writer may not produce: "containers" ahead of "values", members
    // left out, and a double written as a plain 3, which must still read as 3.0.
    WriteRaw(LocalFile(), R"({"containers": {"Sub": {"values": {"n": {"type": "double", "value": 3}}}},
                             "values": {"i": {"type": "int32", "value": -5}}})");
    auto local = SettingsContainer::Local();
    EXPECT_EQ(Get<int32_t>(local, "i"), -5);
    EXPECT_EQ(Get<double>(local.CreateContainer("Sub"), "n"), 3.0);
    EXPECT_FALSE(std::filesystem::exists(home_ / "local/settings.json.corrupt"));
}

// Saves some state, makes writing impossible, and checks that failed changes leave no trace in
// memory. Once writing works again, that remembered state must reach the file.
TEST_F(SettingsContainerTest, FailedWriteLeavesMemoryAsItWas) {
    auto local = SettingsContainer::Local();
    local.SetValue("kept", 1);
    auto sub = local.CreateContainer("Sub");
    sub.SetValue("inner", true);
    // The folder is replaced by a regular file: every write fails from now on.
    std::filesystem::remove_all(home_ / "local");
    std::ofstream(home_ / "local") << "blocked";

    // Covers each kind of change: replacing, adding, removing, a change in a sub-container and a
    // new sub-container.
    EXPECT_THROW(local.SetValue("kept", 2), StorageError);
    EXPECT_THROW(local.SetValue("added", 3), StorageError);
    EXPECT_THROW(local.RemoveValue("kept"), StorageError);
    EXPECT_THROW(sub.SetValue("inner", false), StorageError);
    EXPECT_THROW(local.CreateContainer("New"), StorageError);

    EXPECT_EQ(Get<int32_t>(local, "kept"), 1);
    EXPECT_FALSE(local.HasValue("added"));
    EXPECT_EQ(Get<bool>(sub, "inner"), true);
    EXPECT_EQ(local.ContainerNames(), std::vector<std::string>{"Sub"});
    // Changes that change nothing need no write and do not fail.
    EXPECT_NO_THROW(local.SetValue("kept", 1));
    // There is nothing to remove, so the answer is false without a write, even though writes still
    // fail here.
    EXPECT_FALSE(local.RemoveValue("never"));

    // Once the folder is back, writing works and the file holds the remembered state.
    std::filesystem::remove(home_ / "local");
    // The test only removes the blocking file, so this write has to make the folder again. It
    // saves the whole store, which is why the older value and the sub-container are found in the
    // reload.
    local.SetValue("added", 3);
    auto reloaded = Reloaded(LocalFile());
    EXPECT_EQ(Get<int32_t>(reloaded, "kept"), 1);
    EXPECT_EQ(Get<int32_t>(reloaded, "added"), 3);
    EXPECT_EQ(Get<bool>(reloaded.CreateContainer("Sub"), "inner"), true);
}

TEST_F(SettingsContainerTest, TextThatIsNotUtf8IsRefused) {
    auto local = SettingsContainer::Local();
    // In turn: a byte that UTF-8 never uses, an overlong form, a surrogate, a value above
    // U+10FFFF, and a sequence cut off after two of its three bytes.
    for (std::string bad : {std::string("\xff"), std::string("\xc0\xaf"), std::string("\xed\xa0\x80"),
                            std::string("\xf4\x90\x80\x80"), std::string("ab\xe2\x82")}) {
        // The same text is tried as a key, as a value and as a container name, because all three
        // end up in the file.
        EXPECT_THROW(local.SetValue(bad, 1), StorageError);
        EXPECT_THROW(local.SetValue("key", bad), StorageError);
        EXPECT_THROW(local.CreateContainer(bad), StorageError);
    }
    // The refused calls must leave nothing behind, neither a value nor an empty container.
    EXPECT_TRUE(local.Keys().empty());
    EXPECT_TRUE(local.ContainerNames().empty());
    local.SetValue("\xf4\x8f\xbf\xbf", std::string("\xef\xbf\xbf"));  // the highest code points are fine
    EXPECT_EQ(Get<std::string>(Reloaded(LocalFile()), "\xf4\x8f\xbf\xbf"), "\xef\xbf\xbf");
}

TEST_F(SettingsContainerTest, ContainersFollowRivuloHome) {
    SettingsContainer::Local().SetValue("here", 1);
    TempDir other;
    // Takes over from the fixture's home until the test ends. The next call to Local resolves the
    // folder anew and gets a different, empty store.
    ScopedEnvironment env("RIVULO_HOME", other.Path().c_str());
    EXPECT_FALSE(SettingsContainer::Local().HasValue("here"));
    EXPECT_EQ(SettingsContainer::Local().FilePath(), other / "local/settings.json");
}
