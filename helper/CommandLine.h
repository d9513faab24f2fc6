#pragma once

// Tendrel's options: one command line, split by Unix shell rules and parsed with
// Boost.Program_options in its default style (long options with two dashes and unique prefixes,
// short options with one dash that may share it, values attached or as the next token). Unknown
// options and plain words are ignored. Of several options the first in TendrelOption order counts.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/program_options/options_description.hpp>

namespace Rivulo::Helper {

// In the order in which they are tested.
enum class TendrelOption {
    Launch,
    EnablePreventSleep,
    DisablePreventSleep,
    Service,
    EnableBackground,
    DisableBackground,
    DisableBackgroundV2,
    Shutdown,
    None,  // no option of the table: the app is launched
};

struct ParsedCommandLine {
    TendrelOption Option = TendrelOption::None;
    std::string LaunchValue;  // the value of --launch
};

// A command line the parser rejects: a bad quote or escape, --launch without its value, a value
// given to a switch, a prefix that fits several options.
class CommandLineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The option table, captioned "General options".
boost::program_options::options_description TendrelOptionTable();

// Unix rules: blanks separate words; a single or double quote starts or ends a quoted part; a backslash
// escapes a quote, a blank or itself (\n is a line end, any other escape is an error).
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

ParsedCommandLine ParseCommandLine(const std::string& commandLine);

// The option strings the app may send over the link, each exactly as written here.
bool IsServiceRequestCommandLine(std::string_view commandLine);

}  // namespace Rivulo::Helper
