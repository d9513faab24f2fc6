#pragma once

// The helper's diagnostic text on standard output. Each message is one line in a colour: green,
// red or yellow. A colour stays in force for the messages after it until another is set; on a
// terminal every line is coloured on its own and reset at its end, so the terminal is left as it was.
// Without a terminal the text is plain. Control characters in messages are escaped.

#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>

namespace Rivulo::Helper {

enum class ConsoleColour { Green = 2, Red = 4, Yellow = 6 };

class Console {
public:
    Console(std::ostream& out, bool useColour) : out_(out), useColour_(useColour) {}

    // Whether standard output is a terminal (colour is only for terminals).
    static bool StandardOutputIsTerminal();

    void SetColour(ConsoleColour colour);

    // One line in the colour in force.
    void WriteLine(std::string_view text);

    // One line in `colour`, which stays in force.
    void WriteLine(ConsoleColour colour, std::string_view text);

    // One line in `colour`, then `next` is in force.
    void WriteLine(ConsoleColour colour, std::string_view text, ConsoleColour next);

private:
    void Emit(std::string_view text);  // mutex_ held

    std::mutex mutex_;
    std::ostream& out_;
    const bool useColour_;
    std::optional<ConsoleColour> colour_;
};

}  // namespace Rivulo::Helper
