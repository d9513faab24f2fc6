/*
 * Checks typed options that are stored by key in a local and a roaming container, with a default
 * returned whenever no fitting value can be read. Reads and writes swallow storage failures, so
 * the tests look at the containers and files directly to tell a stored value from a fallback. Two
 * derived classes replace the containers, one with its own file and one with containers that fail
 * to open. The last test covers change notification, which works on plain members and involves no
 * storage.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "lib/utils/SettingsOption.h"
#include "platform/storage/SettingsContainer.h"
#include "platform/storage/StorageError.h"
#include "platform/storage/tests/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

using Orvel::Utils::PropertyChangedEventArgs;
using Orvel::Utils::SettingsOption;
using Orvel::Utils::TimeSpan;
using Rivulo::Platform::SettingsContainer;
using Rivulo::Testing::ScopedEnvironment;
using Rivulo::Testing::TempDir;

namespace {

// The folder is declared before the variable that points to it and is therefore destroyed after
// it, so the variable does not outlive its folder.
class SettingsOptionTest : public ::testing::Test {
protected:
    TempDir home_;
    ScopedEnvironment env_{"RIVULO_HOME", home_.Path().c_str()};
    SettingsOption options_;
};

// Options redirected into a container of its own, as derived option objects do.
class RedirectedOptions : public SettingsOption {
public:
    explicit RedirectedOptions(std::filesystem::path file) : file_(std::move(file)) {}
    // Opens the container anew on each call. Both containers live in one file under different
    // names, so the same key can hold a local and a roaming value side by side.
    Container LocalSettings() const override { return Container::FromFile(file_).CreateContainer("Mine"); }
    Container RoamingSettings() const override { return Container::FromFile(file_).CreateContainer("MineRoaming"); }

private:
    std::filesystem::path file_;
};

// A container that cannot even be opened.
class BrokenOptions : public SettingsOption {
public:
    // The two overrides throw unrelated types, a storage error and a plain runtime_error, so
    // catching only storage errors would not be enough.
    Container LocalSettings() const override { throw Rivulo::Platform::StorageError(EIO, "no container"); }
    Container RoamingSettings() const override { throw std::runtime_error("no container"); }
};

}  // namespace

TEST_F(SettingsOptionTest, MissingKeyReadsTheDefaultAndWritesNothing) {
    EXPECT_EQ(options_.GetOption(17, "Never"), 17);
    EXPECT_EQ(options_.GetOption(true, "Never"), true);
    EXPECT_EQ(options_.GetOption("fallback", "Never"), "fallback");
    EXPECT_EQ(options_.GetRoamingOption(2.5, "Never"), 2.5);
    // Reading must not store the default, or a default changed later in the program would not
    // reach existing users.
    EXPECT_FALSE(SettingsContainer::Local().HasValue("Never"));
    EXPECT_FALSE(SettingsContainer::Roaming().HasValue("Never"));
}

TEST_F(SettingsOptionTest, TypedRoundTrips) {
    options_.SetOption(true, "Bool");
    options_.SetOption(-12, "Int");
    options_.SetOption(0.2, "Double");
    // A string literal converts to bool by a standard conversion, which C++ prefers to one that
    // builds a std::string. Reading "text" back shows that it was stored as text.
    options_.SetOption("text", "Text");
    options_.SetOption(std::string("other"), "Text2");
    options_.SetRoamingOption(TimeSpan(123456789), "Span");
    options_.SetRoamingOption(false, "RoamingBool");
    options_.SetRoamingOption(std::numeric_limits<int32_t>::min(), "RoamingInt");
    options_.SetRoamingOption("roaming text", "RoamingText");

    // Each default differs from the stored value, so a read that fell back to its default could
    // not pass for a successful one.
    EXPECT_EQ(options_.GetOption(false, "Bool"), true);
    EXPECT_EQ(options_.GetOption(0, "Int"), -12);
    EXPECT_EQ(options_.GetOption(0.0, "Double"), 0.2);
    EXPECT_EQ(options_.GetOption("", "Text"), "text");
    EXPECT_EQ(options_.GetOption(std::string(), "Text2"), "other");
    EXPECT_EQ(options_.GetRoamingOption(TimeSpan::zero(), "Span").count(), 123456789);
    EXPECT_EQ(options_.GetRoamingOption(true, "RoamingBool"), false);
    EXPECT_EQ(options_.GetRoamingOption(0, "RoamingInt"), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(options_.GetRoamingOption("", "RoamingText"), "roaming text");
}

TEST_F(SettingsOptionTest, SecondWriteWins) {
    options_.SetOption(1, "Key");
    options_.SetOption(2, "Key");
    EXPECT_EQ(options_.GetOption(0, "Key"), 2);
    // A write replaces the type along with the value, so a key is not tied to the type it was
    // first stored with.
    options_.SetOption("now a text", "Key");
    EXPECT_EQ(options_.GetOption("", "Key"), "now a text");
}

TEST_F(SettingsOptionTest, LocalAndRoamingAreSeparate) {
    options_.SetOption(1, "Key");
    EXPECT_EQ(options_.GetRoamingOption(-1, "Key"), -1);
    options_.SetRoamingOption(2, "Other");
    EXPECT_EQ(options_.GetOption(-1, "Other"), -1);
    EXPECT_EQ(options_.GetOption(-1, "Key"), 1);
    EXPECT_EQ(options_.GetRoamingOption(-1, "Other"), 2);
}

TEST_F(SettingsOptionTest, EmptyRoamingKeyTouchesNothing) {
    EXPECT_EQ(options_.GetRoamingOption(true, ""), true);
    options_.SetRoamingOption(5, "");
    EXPECT_TRUE(SettingsContainer::Roaming().Keys().empty());
    // Not even the file may appear: the empty key has to be turned away before anything is
    // written.
    EXPECT_FALSE(std::filesystem::exists(home_ / "roaming/settings.json"));
    // The local pair passes the key on: an empty key is an ordinary key there.
    options_.SetOption(5, "");
    EXPECT_EQ(options_.GetOption(0, ""), 5);
}

TEST_F(SettingsOptionTest, WrongTypeReadsTheDefaultAndKeepsTheEntry) {
    options_.SetOption(1, "Entry");
    // Read once with false and once with true as the default: a stored 1 converted to bool would
    // give true both times, so only a real fallback passes both lines.
    EXPECT_EQ(options_.GetOption(false, "Entry"), false);
    EXPECT_EQ(options_.GetOption(true, "Entry"), true);
    EXPECT_EQ(options_.GetOption(1.5, "Entry"), 1.5);  // an integer is not read as a double
    EXPECT_EQ(options_.GetOption("x", "Entry"), "x");
    EXPECT_EQ(options_.GetOption(0, "Entry"), 1);
    auto stored = SettingsContainer::Local().TryGetValue("Entry");
    ASSERT_TRUE(stored);
    // The mismatched reads above must not have removed or converted the entry.
    EXPECT_EQ(std::get<int32_t>(*stored), 1);
}

TEST_F(SettingsOptionTest, FailedWriteIsSilentAndChangesNothing) {
    options_.SetOption(1, "Kept");
    std::filesystem::remove_all(home_ / "local");
    // With a plain file where the folder belongs, the settings file can be neither written nor
    // created again.
    std::ofstream(home_ / "local") << "a file where the folder was";
    options_.SetOption(2, "Kept");
    options_.SetOption(3, "New");
    // The file is gone by now, so the 1 comes from values held in memory. The failed write must
    // not have left its 2 there, or memory and storage would disagree.
    EXPECT_EQ(options_.GetOption(0, "Kept"), 1);
    EXPECT_EQ(options_.GetOption(0, "New"), 0);
}

TEST_F(SettingsOptionTest, CorruptFileReadsDefaults) {
    TempDir home;
    // The fixture's options object was built under another home but follows the new one, since the
    // container is looked up at each call and not at construction.
    ScopedEnvironment env("RIVULO_HOME", home.Path().c_str());
    std::filesystem::create_directories(home / "local");
    // The JSON itself is well formed; only the value does not match its declared type. That is
    // enough for the whole file to be treated as corrupt and kept under another name.
    std::ofstream(home / "local/settings.json") << R"({"values": {"Key": {"type": "int32", "value": "seven"}}})";
    EXPECT_EQ(options_.GetOption(9, "Key"), 9);
    EXPECT_TRUE(std::filesystem::exists(home / "local/settings.json.corrupt"));
    // A write after the corruption must work again, starting from a fresh file.
    options_.SetOption(10, "Key");
    EXPECT_EQ(options_.GetOption(9, "Key"), 10);
}

TEST_F(SettingsOptionTest, ContainersThatCannotBeOpenedReadDefaults) {
    BrokenOptions broken;
    EXPECT_EQ(broken.GetOption(3, "Key"), 3);
    EXPECT_EQ(broken.GetRoamingOption("d", "Key"), "d");
    EXPECT_NO_THROW(broken.SetOption(1, "Key"));
    EXPECT_NO_THROW(broken.SetRoamingOption(1, "Key"));
}

TEST_F(SettingsOptionTest, DerivedObjectRedirectsItsOptions) {
    RedirectedOptions redirected(home_ / "own.json");
    redirected.SetOption(4, "Key");
    redirected.SetRoamingOption(5, "Key");
    EXPECT_EQ(redirected.GetOption(0, "Key"), 4);
    EXPECT_EQ(redirected.GetRoamingOption(0, "Key"), 5);
    // The plain object must not see the redirected value, although both use the same key.
    EXPECT_EQ(options_.GetOption(0, "Key"), 0);
    auto own = SettingsContainer::FromFile(home_ / "own.json");
    EXPECT_EQ(std::get<int32_t>(*own.CreateContainer("Mine").TryGetValue("Key")), 4);
    EXPECT_EQ(std::get<int32_t>(*own.CreateContainer("MineRoaming").TryGetValue("Key")), 5);
}

TEST_F(SettingsOptionTest, ValuesSurviveANewProcess) {
    // The child inherits the environment variable and so writes to the same home folder. Nothing
    // has been read through options_ yet, so the parent's later reads cannot be answered from
    // values it loaded earlier.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SettingsOption options;
        options.SetOption(77, "FromChild");
        options.SetRoamingOption(TimeSpan(5), "ChildSpan");
        // Leaves at once, without running destructors or the rest of the test program in the
        // child; the parent still needs the folder. It also means that both values must be on file
        // by the time the setters return.
        _exit(0);
    }
    int status = 0;
    // Waits for the child to end before reading, as the values may not be stored until then.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(options_.GetOption(0, "FromChild"), 77);
    EXPECT_EQ(options_.GetRoamingOption(TimeSpan::zero(), "ChildSpan"), TimeSpan(5));
}

TEST_F(SettingsOptionTest, SetPropertyNotifiesOnlyOnChange) {
    struct Observed : SettingsOption {
        int count = 0;
        double ratio = 0;
        std::optional<int> maybe;
    } object;
    std::vector<std::pair<std::string, int>> events;
    auto token = object.PropertyChanged.Add([&](SettingsOption& sender, const PropertyChangedEventArgs& args) {
        EXPECT_EQ(&sender, &object);
        // Reads count through the sender while the event runs. The first event records 5, not 0,
        // which shows that the member is assigned before listeners are told.
        events.emplace_back(args.PropertyName, static_cast<Observed&>(sender).count);  // the new value is stored
    });
    EXPECT_TRUE(object.SetProperty(object.count, 5, "Count"));
    EXPECT_FALSE(object.SetProperty(object.count, 5, "Count"));
    EXPECT_TRUE(object.SetProperty(object.ratio, std::nan(""), "Ratio"));
    // NaN does not equal itself, so a plain == would report a change on each call; two NaN values
    // have to count as equal here.
    EXPECT_FALSE(object.SetProperty(object.ratio, std::nan(""), "Ratio"));
    EXPECT_FALSE(object.SetProperty(object.maybe, std::nullopt, "Maybe"));
    EXPECT_TRUE(object.SetProperty(object.maybe, 1, "Maybe"));
    EXPECT_TRUE(object.SetProperty(object.maybe, std::nullopt, "Maybe"));
    // An empty name is passed on to listeners unchanged, without any member being set.
    object.OnPropertyChanged("");
    EXPECT_EQ(events, (std::vector<std::pair<std::string, int>>{{"Count", 5}, {"Ratio", 5}, {"Maybe", 5}, {"Maybe", 5},
                                                                {"", 5}}));
    object.PropertyChanged.Remove(token);
    EXPECT_TRUE(object.SetProperty(object.count, 6, "Count"));
    // The member still changes after the listener is removed, but the event count stays at 5.
    EXPECT_EQ(events.size(), 5u);
}
