/*
 * Puts values and frames into the static suspension manager, saves them, wipes the memory side and
 * compares what a restore brings back from the file. Because the manager is static, its dictionary
 * and registrations would leak from one test into the next, so the fixture resets it before and
 * after each one. Frames take part through their navigation string, which a save reads and a
 * restore or a registration writes back. Saving and restoring are tasks; Get waits for them and
 * rethrows their failures into the test.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/shell/common/SuspensionManager.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "lib/utils/Exceptions.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/StorageError.h"
#include "platform/storage/TransactedFile.h"

namespace Rivulo::Common {
namespace {

using Testing::ShellEnvironment;

// A page frame reduced to a string. Counting the writes lets a test tell a navigation state handed
// over once from one handed over repeatedly.
class FakeFrame final : public ISessionFrame {
public:
    std::string GetNavigationState() const override { return state; }
    void SetNavigationState(const std::string& s) override {
        state = s;
        ++restored;
    }
    std::string state;
    int restored = 0;
};

class SuspensionManagerTest : public ::testing::Test {
protected:
    void SetUp() override { SuspensionManager::ResetForTesting(); }
    void TearDown() override { SuspensionManager::ResetForTesting(); }
    // Has to be the path the manager itself uses, since tests plant bad content here and read
    // saved content back.
    std::filesystem::path File() const { return Platform::LocalFolder() / "_sessionState.xml"; }
    // Opening truncates the file, so each text replaces the one before. The temporary stream
    // closes at the end of the statement, which puts the text on disk before a restore reads it.
    void WriteFile(const std::string& text) { std::ofstream(File()) << text; }
    // Built before SetUp and destroyed after TearDown, so both resets run while it is alive.
    ShellEnvironment environment;
};

TEST_F(SuspensionManagerTest, RestoringWithoutAFileFailsAndLeavesAnEmptyState) {
    // A leftover value, to show that a failing restore empties the dictionary and does not just
    // leave it as it was.
    SuspensionManager::SessionState()["stale"] = 1;
    EXPECT_THROW(SuspensionManager::RestoreAsync().Get(), Platform::FileNotFoundError);
    EXPECT_TRUE(SuspensionManager::SessionState().empty());
}

TEST_F(SuspensionManagerTest, EveryValueTypeSurvivesASaveAndARestore) {
    // The inner text holds characters with a meaning in XML, so it survives only if it is escaped
    // on writing and unescaped on reading. The second level shows that dictionaries nest.
    auto nested = std::make_shared<SessionDictionary>();
    (*nested)["inner"] = std::string("x < & \"y\"");
    (*nested)["deeper"] = std::make_shared<SessionDictionary>(SessionDictionary{{"n", -7}});
    SessionDictionary& state = SuspensionManager::SessionState();
    state["text"] = std::string("héllo");
    state["empty"] = std::string();
    // The smallest int32_t, -2147483648. It is spelled as a subtraction because 2147483648 does
    // not fit an int before the minus sign is applied.
    state["int"] = int32_t{-2147483647 - 1};
    state["yes"] = true;
    state["no"] = false;
    // 0.1 has no exact binary form, and it is compared exactly below, so the file must carry
    // enough digits to yield the same double.
    state["real"] = 0.1;
    state["nested"] = nested;
    SuspensionManager::SaveAsync().Get();
    // Without this the old values would still be in memory and the checks would prove nothing
    // about the file.
    SuspensionManager::ResetForTesting();
    SuspensionManager::RestoreAsync().Get();
    const SessionDictionary& back = SuspensionManager::SessionState();
    ASSERT_EQ(back.size(), 7u);
    EXPECT_EQ(std::get<std::string>(back.at("text")), "héllo");
    EXPECT_EQ(std::get<std::string>(back.at("empty")), "");
    EXPECT_EQ(std::get<int32_t>(back.at("int")), -2147483647 - 1);
    EXPECT_TRUE(std::get<bool>(back.at("yes")));
    EXPECT_FALSE(std::get<bool>(back.at("no")));
    EXPECT_EQ(std::get<double>(back.at("real")), 0.1);
    const auto& inner = *std::get<SessionDictionaryPtr>(back.at("nested"));
    EXPECT_EQ(std::get<std::string>(inner.at("inner")), "x < & \"y\"");
    EXPECT_EQ(std::get<int32_t>(std::get<SessionDictionaryPtr>(inner.at("deeper"))->at("n")), -7);
}

TEST_F(SuspensionManagerTest, BadFilesFailTheRestoreAndLeaveAnEmptyState) {
    struct Case {
        const char* name;
        std::string xml;
    };
    // Several cases are well-formed XML that breaks a rule of the format: 2147483648 is one above
    // the largest int32_t, "1,5" has a decimal comma, and a key may occur once per dictionary.
    const std::vector<Case> cases = {
        {"doctype", "<?xml version=\"1.0\"?><!DOCTYPE SessionState [<!ENTITY e \"x\">]><SessionState/>"},
        {"unknown type", "<SessionState><Item Key=\"a\" Type=\"DateTime\">2020</Item></SessionState>"},
        {"integer out of range",
         "<SessionState><Item Key=\"a\" Type=\"Int32\">2147483648</Item></SessionState>"},
        {"not a boolean", "<SessionState><Item Key=\"a\" Type=\"Boolean\">yes</Item></SessionState>"},
        {"not a number", "<SessionState><Item Key=\"a\" Type=\"Double\">1,5</Item></SessionState>"},
        {"no key", "<SessionState><Item Type=\"String\">x</Item></SessionState>"},
        {"key twice",
         "<SessionState><Item Key=\"a\" Type=\"String\"/><Item Key=\"a\" Type=\"String\"/></SessionState>"},
        {"other root", "<Other/>"},
        {"truncated", "<SessionState><Item Key=\"a\" Type=\"String\">x"},
        {"nested too deeply",
         [] {
             // A hundred dictionaries inside one another, each properly closed, so the refusal is
             // about depth and not about broken XML.
             std::string xml = "<SessionState>";
             for (int i = 0; i < 100; ++i)
                 xml += "<Item Key=\"k\" Type=\"Dictionary\">";
             for (int i = 0; i < 100; ++i)
                 xml += "</Item>";
             return xml + "</SessionState>";
         }()},
    };
    for (const Case& c : cases) {
        WriteFile(c.xml);
        // Refilled for every case, because the failed restore before it has emptied the
        // dictionary.
        SuspensionManager::SessionState()["stale"] = 1;
        EXPECT_THROW(SuspensionManager::RestoreAsync().Get(), SessionStateFormatException) << c.name;
        EXPECT_TRUE(SuspensionManager::SessionState().empty()) << c.name;
    }
}

TEST_F(SuspensionManagerTest, ASaveReplacesTheFileWhole) {
    // The first file is more than 10000 bytes long and the second is tiny. Writing over the old
    // bytes without cutting the rest off would leave a tail behind the new root.
    SuspensionManager::SessionState()["a"] = std::string(10000, 'a');
    SuspensionManager::SaveAsync().Get();
    SuspensionManager::SessionState().clear();
    SuspensionManager::SessionState()["b"] = 2;
    SuspensionManager::SaveAsync().Get();
    EXPECT_EQ(SuspensionManager::Deserialize(Platform::ReadWholeFile(File())).size(), 1u);
}

TEST_F(SuspensionManagerTest, RegistrationErrorsCarryTheirMessages) {
    auto frame = std::make_shared<FakeFrame>();
    SuspensionManager::RegisterFrame(frame, "Main");
    try {
        SuspensionManager::RegisterFrame(frame, "Other");
        // Reached if nothing was thrown; FAIL then leaves the test at once.
        FAIL();
    } catch (const Orvel::Utils::InvalidOperationException& e) {
        EXPECT_STREQ(e.what(), "Frames can only be registered to one session state key");
    }
    auto touched = std::make_shared<FakeFrame>();
    // Asking for the state is enough to bind the frame to one, after which it can no longer be
    // registered.
    SuspensionManager::SessionStateForFrame(touched);
    try {
        SuspensionManager::RegisterFrame(touched, "Touched");
        FAIL();
    } catch (const Orvel::Utils::InvalidOperationException& e) {
        EXPECT_STREQ(e.what(),
                     "Frames must be either be registered before accessing frame session state, or not "
                     "registered at all");
    }
    EXPECT_THROW(SuspensionManager::UnregisterFrame(std::make_shared<FakeFrame>()),
                 Orvel::Utils::ArgumentException);
}

TEST_F(SuspensionManagerTest, AnUnregisteredFramesStateIsNotSaved) {
    // Gets a state but no key, so there is no name under which it could be saved.
    auto transient = std::make_shared<FakeFrame>();
    (*SuspensionManager::SessionStateForFrame(transient))["x"] = 1;
    auto registered = std::make_shared<FakeFrame>();
    SuspensionManager::RegisterFrame(registered, "Main");
    (*SuspensionManager::SessionStateForFrame(registered))["y"] = 2;
    SuspensionManager::SaveAsync().Get();
    SessionDictionary saved = SuspensionManager::Deserialize(Platform::ReadWholeFile(File()));
    ASSERT_EQ(saved.size(), 1u);
    const auto& main = *std::get<SessionDictionaryPtr>(saved.at("Main"));
    EXPECT_EQ(std::get<int32_t>(main.at("y")), 2);
    // The save adds the frame's navigation string beside the frame's own values. It is empty here
    // because the fake's state was not set.
    EXPECT_EQ(std::get<std::string>(main.at("Navigation")), "");
    // Unregistering drops its state.
    SuspensionManager::UnregisterFrame(registered);
    EXPECT_EQ(SuspensionManager::SessionState().count("Main"), 0u);
}

TEST_F(SuspensionManagerTest, ARestartBringsARegisteredFrameBackToItsPage) {
    {
        auto frame = std::make_shared<FakeFrame>();
        SuspensionManager::RegisterFrame(frame, "Main");
        // Set after registering: the string is read when the save runs, not when the frame is
        // registered.
        frame->state = "MainPage|TorrentInfoPage";
        SuspensionManager::SaveAsync().Get();
    }
    SuspensionManager::ResetForTesting();  // the process ended
    SuspensionManager::RestoreAsync().Get();
    auto frame = std::make_shared<FakeFrame>();
    // The restore ran before this frame existed, so registering is the step that hands it the
    // saved string, and does so once.
    SuspensionManager::RegisterFrame(frame, "Main");
    EXPECT_EQ(frame->state, "MainPage|TorrentInfoPage");
    EXPECT_EQ(frame->restored, 1);
    // A restore with the frame registered brings it back again.
    frame->state = "changed";
    SuspensionManager::RestoreAsync().Get();
    EXPECT_EQ(frame->state, "MainPage|TorrentInfoPage");
}

}  // namespace
}  // namespace Rivulo::Common
