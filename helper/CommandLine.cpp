/*
 * Turns one command line into a single chosen option. ParseCommandLine splits the text into words,
 * matches them against the option table and then picks one option by a fixed ranking; failures in
 * splitting and in matching both surface as CommandLineError. IsServiceRequestCommandLine stands
 * apart from that path and compares whole strings without parsing.
 */
#include "helper/CommandLine.h"

#include <array>

#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>
#include <boost/token_functions.hpp>

namespace Rivulo::Helper {

namespace po = boost::program_options;

po::options_description TendrelOptionTable() {
    po::options_description options("General options");
    // clang-format off
    options.add_options()
        ("launch,L", po::value<std::string>(), "Launch file")
        ("shutdown,S", "Shutdown device")
        ("enablepreventsleep,E", "Enable prevent sleep")
        ("disablepreventsleep,D", "Disable prevent sleep")
        ("service,R", "Service Mode")
        ("enablebackground,B", "Enable background mode")
        ("disablebackground,G", "Disable background mode")
        ("disablebackgroundv2", "Disable background mode");
    // clang-format on
    return options;
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    try {
        // A bad quote or escape raises a Boost tokenizer error that is not a po::error, so it is
        // translated here and not by the caller's handler.
        return po::split_unix(commandLine);
    } catch (const boost::escaped_list_error& error) {
        throw CommandLineError(std::string("cannot split the command line: ") + error.what());
    }
}

ParsedCommandLine ParseCommandLine(const std::string& commandLine) {
    auto arguments = SplitCommandLine(commandLine);
    po::options_description table = TendrelOptionTable();
    po::variables_map values;
    try {
        // Unregistered options are skipped, but a prefix such as --disableb still throws because
        // it fits two entries. An option given twice throws as well.
        po::store(po::command_line_parser(arguments).options(table).allow_unregistered().run(), values);
        po::notify(values);
    } catch (const po::error& error) {
        throw CommandLineError(error.what());
    }

    // The ranking decides, not the position in the text: "--shutdown --service" gives Service,
    // since shutdown is tested last.
    static constexpr std::array<std::pair<const char*, TendrelOption>, 8> kOrder{{
        {"launch", TendrelOption::Launch},
        {"enablepreventsleep", TendrelOption::EnablePreventSleep},
        {"disablepreventsleep", TendrelOption::DisablePreventSleep},
        {"service", TendrelOption::Service},
        {"enablebackground", TendrelOption::EnableBackground},
        {"disablebackground", TendrelOption::DisableBackground},
        {"disablebackgroundv2", TendrelOption::DisableBackgroundV2},
        {"shutdown", TendrelOption::Shutdown},
    }};
    ParsedCommandLine parsed;
    for (const auto& [name, option] : kOrder) {
        if (values.count(name) != 0) {
            parsed.Option = option;
            if (option == TendrelOption::Launch) {
                // The table declares launch as a std::string, so this cast matches the stored
                // type. For other options LaunchValue stays empty.
                parsed.LaunchValue = values[name].as<std::string>();
            }
            break;
        }
    }
    return parsed;
}

// Stricter than the parser: "-S", "--shut" or "--service " with a trailing blank are refused, and
// so is --launch, the one table option not listed.
bool IsServiceRequestCommandLine(std::string_view commandLine) {
    static constexpr std::array<std::string_view, 7> kAllowed{
        "--enablepreventsleep",
        "--disablepreventsleep",
        "--enablebackground",
        "--disablebackground",
        "--shutdown",
        "--service",
        "--disablebackgroundv2",
    };
    for (auto allowed : kAllowed) {
        if (commandLine == allowed) {
            return true;
        }
    }
    return false;
}

}  // namespace Rivulo::Helper
