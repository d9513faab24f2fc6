/*
 * Checks how Tendrel turns a command line into an action, a CommandResult and an exit code, and
 * how Console formats its lines. Everything runs on the test's own thread, with fakes that count
 * power and launch calls instead of making them. The table tests build a new Tendrel, console and
 * fakes for each row, so counts start at zero and rows don't affect one another. The other Tendrel
 * tests use the fixture's single set, where output adds up over the test.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "helper/Console.h"
#include "helper/Tendrel.h"
#include "helper/tests/Fakes.h"

using namespace Rivulo::Helper;
using namespace Rivulo::Testing;

namespace {

// The order of the members matters: console_ is built on out_, and tendrel_ on the console and
// both fakes, so tendrel_ comes last and is destroyed first.
class OneShot : public ::testing::Test {
protected:
    Tendrel& Helper() { return tendrel_; }
    std::string Output() { return out_.str(); }

    std::ostringstream out_;
    Console console_{out_, false};
    FakePower power_;
    FakeLauncher launcher_;
    Tendrel tendrel_{console_, power_, launcher_};
};

}  // namespace

// Text that matches no option, the empty text included, opens the app. "--launch" with an argument
// counts as done but launches nothing. In "--enablepreventsleep --shutdown" the first option
// decides: it fails and no power-off follows.
TEST_F(OneShot, EachOptionDoesItsAction) {
    struct Case {
        const char* commandLine;
        CommandResult result;
        int launches;
        int powerOffs;
        const char* output;
    } cases[] = {
        {"", CommandResult::Done, 1, 0, ""},
        {"--foo", CommandResult::Done, 1, 0, ""},
        {"tendrel", CommandResult::Done, 1, 0, ""},
        {"--launch anything", CommandResult::Done, 0, 0, ""},
        {"-L x", CommandResult::Done, 0, 0, ""},
        {"--shutdown", CommandResult::Done, 0, 1, ""},
        {"-S", CommandResult::Done, 0, 1, ""},
        {"--enablebackground", CommandResult::Done, 0, 0, ""},
        {"--disablebackground", CommandResult::Done, 0, 0, ""},
        {"--disablepreventsleep", CommandResult::Done, 0, 0, ""},  // nothing held: nothing to do
        {"--service", CommandResult::Service, 0, 0, ""},
        // Prevent sleep lasts only while a helper runs: it needs service mode.
        {"--enablepreventsleep", CommandResult::Failed, 0, 0,
         "PreventSleep Failed\nPrevent sleep needs service mode (--service)\n"},
        {"--enablepreventsleep --shutdown", CommandResult::Failed, 0, 0,
         "PreventSleep Failed\nPrevent sleep needs service mode (--service)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        FakePower power;
        FakeLauncher launcher;
        std::ostringstream out;
        Console console(out, false);
        Tendrel tendrel(console, power, launcher);
        EXPECT_EQ(tendrel.ProcessCommandLine(c.commandLine), c.result);
        EXPECT_EQ(launcher.Launches.load(), c.launches);
        EXPECT_EQ(power.PowerOffs.load(), c.powerOffs);
        EXPECT_EQ(power.Taken.load(), 0);
        EXPECT_EQ(out.str(), c.output);
        EXPECT_FALSE(tendrel.ExitRequested());
    }
}

TEST_F(OneShot, FailedActionsSayWhatFailed) {
    power_.FailPowerOff = true;
    EXPECT_EQ(Helper().ProcessCommandLine("--shutdown"), CommandResult::Failed);
    EXPECT_EQ(Output(), "Shutdown Failed\n");

    launcher_.Fail = true;
    EXPECT_EQ(Helper().ProcessCommandLine("--unknown"), CommandResult::Failed);
    // The stream is not cleared between the two calls, so the first failure's line is still in
    // front.
    EXPECT_EQ(Output(), "Shutdown Failed\nLaunch App Failed\n");
}

// The result is Done, as for any other option that worked; the wish to end shows only in
// ExitRequested.
TEST_F(OneShot, DisableBackgroundV2EndsTheHelper) {
    EXPECT_EQ(Helper().ProcessCommandLine("--disablebackgroundv2"), CommandResult::Done);
    EXPECT_TRUE(Helper().ExitRequested());
    EXPECT_EQ(launcher_.Launches.load(), 0);
}

// Done gives exit code 0, Failed gives 1, and a command line that is refused gives 2. Only the
// last argument counts: {"tendrel", "--shutdown", "--foo"} opens the app and does not power off,
// while the reverse order powers off.
TEST_F(OneShot, MainTakesTheLastArgumentAndMapsResultsToExitCodes) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        int launches;
        int powerOffs;
    } cases[] = {
        {{}, 0, 1, 0},
        {{"/usr/lib/rivulo/tendrel"}, 0, 1, 0},
        {{"-S"}, 0, 1, 0},  // a lone argument is the program's name, not an option
        {{"tendrel", "--shutdown"}, 0, 0, 1},
        {{"tendrel", "--shutdown", "--foo"}, 0, 1, 0},
        {{"tendrel", "--foo", "--shutdown"}, 0, 0, 1},
        {{"tendrel", "--enablepreventsleep", "--enablebackground"}, 0, 0, 0},
        {{"tendrel", "--enablepreventsleep"}, 1, 0, 0},
        {{"tendrel", "--launch"}, 2, 0, 0},
        {{"tendrel", "--s"}, 2, 0, 0},
    };
    for (const auto& c : cases) {
        // back() on an empty vector is undefined, so the row without arguments gets a label of its
        // own.
        SCOPED_TRACE(c.arguments.empty() ? std::string("(none)") : c.arguments.back());
        FakePower power;
        FakeLauncher launcher;
        std::ostringstream out;
        Console console(out, false);
        Tendrel tendrel(console, power, launcher);
        EXPECT_EQ(tendrel.Main(c.arguments), c.exitCode);
        EXPECT_EQ(launcher.Launches.load(), c.launches);
        EXPECT_EQ(power.PowerOffs.load(), c.powerOffs);
        // Exit code 2 comes with a message that starts with "Tendrel: "; the rest of its text is
        // left open.
        if (c.exitCode == 2) {
            EXPECT_EQ(out.str().rfind("Tendrel: ", 0), 0u) << out.str();
        }
    }
}

TEST_F(OneShot, FailedShutdownIsAFailureNotServiceMode) {
    power_.FailPowerOff = true;
    EXPECT_EQ(Helper().Main({"tendrel", "--shutdown"}), 1);
    EXPECT_EQ(Output(), "Shutdown Failed\n");
}

// A colour given with a line also applies to later lines that name none. With two colours the
// first is for this line and the second for those after it: "yellow" is written in yellow, then
// "green" in green. Each coloured line carries its own start code and reset, so nothing leaks into
// other output on the terminal.
TEST(Console, ColourStaysInForceAndEachLineIsReset) {
    std::ostringstream out;
    Console console(out, true);
    console.WriteLine("no colour yet");
    console.WriteLine(ConsoleColour::Red, "red");
    console.WriteLine("still red");
    console.WriteLine(ConsoleColour::Yellow, "yellow", ConsoleColour::Green);
    console.WriteLine("green");
    console.SetColour(ConsoleColour::Red);
    console.WriteLine("red again");
    EXPECT_EQ(out.str(),
              "no colour yet\n"
              "\x1b[31mred\x1b[0m\n"
              "\x1b[31mstill red\x1b[0m\n"
              "\x1b[33myellow\x1b[0m\n"
              "\x1b[32mgreen\x1b[0m\n"
              "\x1b[31mred again\x1b[0m\n");
}

// With colour off no codes are written, even for a line that names a colour. Control characters
// inside a text come out as visible escapes: the ESC byte becomes the four characters \x1b and a
// newline becomes \n, so one call gives exactly one line of output.
TEST(Console, PlainWithoutATerminalAndEscapesControlCharacters) {
    std::ostringstream out;
    Console console(out, false);
    console.WriteLine(ConsoleColour::Red, "plain");
    console.WriteLine(ConsoleColour::Yellow, "evil\x1b[2J\nline - request received");
    EXPECT_EQ(out.str(), "plain\nevil\\x1b[2J\\nline - request received\n");
}
