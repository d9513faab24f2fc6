/*
 * Writes whole lines to a stream, coloured if enabled. The public writers take the mutex, update
 * the remembered colour and hand the text to Emit, so lines from several threads do not mix. The
 * colour stays in force for later calls until another replaces it.
 */
#include "helper/Console.h"

#include <unistd.h>

#include "platform/core/Log.h"

namespace Rivulo::Helper {

namespace {

const char* AnsiCode(ConsoleColour colour) {
    switch (colour) {
        case ConsoleColour::Green:
            return "\x1b[32m";
        case ConsoleColour::Red:
            return "\x1b[31m";
        case ConsoleColour::Yellow:
            return "\x1b[33m";
    }
    return "";
}

}  // namespace

bool Console::StandardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

void Console::SetColour(ConsoleColour colour) {
    std::lock_guard lock(mutex_);
    colour_ = colour;
}

void Console::WriteLine(std::string_view text) {
    std::lock_guard lock(mutex_);
    Emit(text);
}

void Console::WriteLine(ConsoleColour colour, std::string_view text) {
    std::lock_guard lock(mutex_);
    colour_ = colour;
    Emit(text);
}

// Colour, output and the following colour change under one lock, so no other thread's line can
// pick up the temporary colour.
void Console::WriteLine(ConsoleColour colour, std::string_view text, ConsoleColour next) {
    std::lock_guard lock(mutex_);
    colour_ = colour;
    Emit(text);
    colour_ = next;
}

// Callers must already hold mutex_. The text is escaped before the colour codes are added, so
// those codes reach the terminal intact.
void Console::Emit(std::string_view text) {
    std::string line = Platform::EscapeControl(text);
    if (useColour_ && colour_) {
        out_ << AnsiCode(*colour_) << line << "\x1b[0m\n";
    } else {
        out_ << line << '\n';
    }
    out_.flush();
}

}  // namespace Rivulo::Helper
