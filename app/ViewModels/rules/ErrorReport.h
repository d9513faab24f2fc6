#pragma once

// How a caught failure is told to the user: which kind it is (first match wins), the message text
// built from it and the app's texts, and the toast markup that carries it. Qt-free; any thread.
//
// Kinds: a declined duplicate (TorrentAlreadyExistsException) is dropped; an unreadable magnet link
// gets the app's own text; a path that is too long and a missing save folder get the failure's
// message, a line break and the app's format filled with the torrent's name; any other failure that
// wraps one (IWrappingFailure or std::nested_exception) gets its message, a space and the wrapped
// one's; the rest keep their message.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace Rivulo::ViewModels::Rules {

enum class ErrorKind { Dropped, UnsupportedMagnetLink, PathTooLong, InvalidSaveFolder, Wrapping, Plain };

struct ErrorFacts {
    ErrorKind Kind = ErrorKind::Plain;
    std::string Message;
    // The wrapped failure's message, when there is one.
    std::optional<std::string> InnerMessage;
    std::string TorrentName;
};

ErrorFacts ReadError(const std::exception_ptr& error);

// The app's texts the messages are built from; formats hold "{0}".
struct ErrorTexts {
    std::string UnsupportedMagnetLinkMessage;
    std::string PathTooLongMessage;
    std::string SetSaveFolderMessage;
};

// The message to show; nullopt for a failure that is dropped.
std::optional<std::string> ErrorMessage(const ErrorFacts& facts, const ErrorTexts& texts);

// "{0}", "{1}" ... of the format replaced by the arguments; other text kept as it is.
std::string FillFormat(std::string_view format, std::initializer_list<std::string_view> arguments);

// Toast markup of visual version 1, template "ToastText02": text 1 the title, text 2 the message,
// both as escaped element text.
std::string ToastXml(std::string_view title, std::string_view message);

}  // namespace Rivulo::ViewModels::Rules
