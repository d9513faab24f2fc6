/*
 * Pins down how the helper reads command lines, from the declared options to the filter for
 * requests from the app. The table test fixes names, descriptions and which options take a value;
 * the parsing tests run lists of command lines through ParseCommandLine, one for accepted input
 * and one for input that must throw. Splitting into words and the filter
 * IsServiceRequestCommandLine are tested on their own. A new or renamed option needs changes in
 * several of these lists.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <boost/program_options/cmdline.hpp>

#include "helper/CommandLine.h"

using namespace Rivulo::Helper;

TEST(CommandLine, OptionTableAsDeclared) {
    auto table = TendrelOptionTable();
    struct Row {
        const char* longName;
        const char* shortName;
        const char* description;
        bool takesValue;
    } rows[] = {
        {"launch", "-L", "Launch file", true},
        {"shutdown", "-S", "Shutdown device", false},
        {"enablepreventsleep", "-E", "Enable prevent sleep", false},
        {"disablepreventsleep", "-D", "Disable prevent sleep", false},
        {"service", "-R", "Service Mode", false},
        {"enablebackground", "-B", "Enable background mode", false},
        {"disablebackground", "-G", "Disable background mode", false},
        {"disablebackgroundv2", "", "Disable background mode", false},
    };
    // Stops the test on a mismatch, because the loop indexes the table by the row number and would
    // run past a shorter one. Rows are compared by position, so the order of declaration is tested
    // too.
    ASSERT_EQ(table.options().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& option = *table.options()[i];
        EXPECT_EQ(option.long_name(), rows[i].longName);
        // With this style the display name is the short form, such as "-L", or the bare long name
        // when there is no short one. That is why the row with an empty shortName expects
        // "disablebackgroundv2" without dashes.
        EXPECT_EQ(
            option.canonical_display_name(boost::program_options::command_line_style::allow_dash_for_short),
            std::string(rows[i].shortName).empty() ? std::string(rows[i].longName) : rows[i].shortName);
        EXPECT_EQ(option.description(), rows[i].description);
        // A switch accepts no value tokens, so its maximum is 0; only launch is expected to have
        // more.
        EXPECT_EQ(option.semantic()->max_tokens() > 0, rows[i].takesValue) << rows[i].longName;
    }
    std::ostringstream help;
    help << table;
    // Searching backwards from position 0 can match only at the start, so this tests that the help
    // text begins with its caption.
    EXPECT_EQ(help.str().rfind("General options:\n", 0), 0u) << help.str();
}

// Covers long and short names, unique prefixes, quoting and command lines with several options.
// Unknown options and loose words are no error but give None. Among several options the winner
// does not follow the rows of OptionTableAsDeclared: shutdown is second there, yet here it loses
// to enablepreventsleep and disablebackgroundv2, whichever is written first.
TEST(CommandLine, ParsesOptionsNamesPrefixesAndOrder) {
    struct Case {
        const char* commandLine;
        TendrelOption option;
        const char* launchValue = "";
    } cases[] = {
        {"", TendrelOption::None},
        {"   ", TendrelOption::None},
        {"/usr/lib/rivulo/tendrel", TendrelOption::None},
        {"word another", TendrelOption::None},
        {"--foo", TendrelOption::None},
        {"--foo=bar -x", TendrelOption::None},
        {"--SHUTDOWN", TendrelOption::None},  // names are case-sensitive
        {"-s", TendrelOption::None},

        {"--launch file.torrent", TendrelOption::Launch, "file.torrent"},
        {"--launch=file.torrent", TendrelOption::Launch, "file.torrent"},
        {"-Lfile.torrent", TendrelOption::Launch, "file.torrent"},
        {"-L file.torrent", TendrelOption::Launch, "file.torrent"},
        {"--lau x", TendrelOption::Launch, "x"},
        {"--launch 'two words'", TendrelOption::Launch, "two words"},
        {"\"--launch=a b\"", TendrelOption::Launch, "a b"},
        {"--launch a\\ b", TendrelOption::Launch, "a b"},
        {"--launch --shutdown", TendrelOption::Launch, "--shutdown"},

        {"--shutdown", TendrelOption::Shutdown},
        {"-S", TendrelOption::Shutdown},
        {"--shut", TendrelOption::Shutdown},
        {"--enablepreventsleep", TendrelOption::EnablePreventSleep},
        {"-E", TendrelOption::EnablePreventSleep},
        {"--enablep", TendrelOption::EnablePreventSleep},
        {"--disablepreventsleep", TendrelOption::DisablePreventSleep},
        {"-D", TendrelOption::DisablePreventSleep},
        {"--service", TendrelOption::Service},
        {"-R", TendrelOption::Service},
        {"--serv", TendrelOption::Service},
        {"  '--service'  ", TendrelOption::Service},
        {"--enablebackground", TendrelOption::EnableBackground},
        {"-B", TendrelOption::EnableBackground},
        {"--disablebackground", TendrelOption::DisableBackground},  // exact beats the longer v2
        {"-G", TendrelOption::DisableBackground},
        {"--disablebackgroundv2", TendrelOption::DisableBackgroundV2},
        {"--disablebackgroundv", TendrelOption::DisableBackgroundV2},

        // The first in table order wins, wherever it stands.
        {"--enablepreventsleep --shutdown", TendrelOption::EnablePreventSleep},
        {"--shutdown --enablepreventsleep", TendrelOption::EnablePreventSleep},
        {"-ES", TendrelOption::EnablePreventSleep},
        {"-SE", TendrelOption::EnablePreventSleep},
        {"--shutdown --launch x", TendrelOption::Launch, "x"},
        {"--enablebackground --service", TendrelOption::Service},
        {"--shutdown --disablebackgroundv2", TendrelOption::DisableBackgroundV2},
        {"--foo --disablebackground word", TendrelOption::DisableBackground},
    };
    for (const auto& c : cases) {
        // Adds the command line to each failure message, as the checks below do not show which
        // case they belong to.
        SCOPED_TRACE(c.commandLine);
        ParsedCommandLine parsed;
        ASSERT_NO_THROW(parsed = ParseCommandLine(c.commandLine));
        EXPECT_EQ(parsed.Option, c.option);
        // Checked for every case: launchValue defaults to "", so an option other than launch must
        // leave the value empty.
        EXPECT_EQ(parsed.LaunchValue, c.launchValue);
    }
}

// Ambiguity is an error where an unknown name is not: "--s" throws because two options fit, while
// "--serv" and "--shut" each fit one and "--foo" gives None.
TEST(CommandLine, RejectsWhatTheParserCannotTake) {
    const char* cases[] = {
        "--launch",               // value missing
        "-L",                     // value missing
        "--shutdown=1",           // a value for a switch
        "--enable",               // fits two options
        "--disable",              // fits three
        "--s",                    // service or shutdown
        "--launch a --launch b",  // given twice
        "trailing\\",             // an escape with nothing to escape
        "a \\q",                  // an unknown escape
    };
    for (const char* commandLine : cases) {
        // The type matters: Tendrel::Main catches CommandLineError to print the message and return
        // 2, and has no handler for other exceptions.
        EXPECT_THROW(ParseCommandLine(commandLine), CommandLineError) << commandLine;
    }
}

// Blanks separate words, and a run of them yields no empty word, as the two after the first "a"
// show. Quotes and backslashes are removed once they have done their work.
TEST(CommandLine, SplitsByUnixRules) {
    EXPECT_EQ(SplitCommandLine("a  'b c' \"d e\" f\\ g"),
              (std::vector<std::string>{"a", "b c", "d e", "f g"}));
    EXPECT_EQ(SplitCommandLine("it\\'s \\\\ \"x\\\"y\""), (std::vector<std::string>{"it's", "\\", "x\"y"}));
    EXPECT_TRUE(SplitCommandLine("").empty());
}

// The filter compares the whole text, unlike the parser. Short forms, prefixes, a blank before or
// after, and two options in one request are all refused, though the parser accepts many of them.
TEST(CommandLine, OnlyExactServiceOptionsMayComeOverTheLink) {
    for (const char* allowed : {"--enablepreventsleep", "--disablepreventsleep", "--enablebackground",
                                "--disablebackground", "--shutdown", "--service", "--disablebackgroundv2"}) {
        // Passing the filter does not mean success: "--service" is allowed here, but
        // OnRequestReceived answers it with "fail" because its result is not Done.
        EXPECT_TRUE(IsServiceRequestCommandLine(allowed)) << allowed;
    }
    for (const char* refused :
         {"", " ", "--launch", "--launch x", "--shut", "-S", "-E", "--shutdown ", " --shutdown",
          "--shutdown --service", "--foo", "--disablebackgroundv", "--SHUTDOWN", "launch"}) {
        // Launch is refused with and without a value, so the app cannot send that option over the
        // link.
        EXPECT_FALSE(IsServiceRequestCommandLine(refused)) << refused;
    }
}
