#pragma once

// Clipboard tools of the app's dialogs (Rivulo::Common::Universal): a web address or magnet link
// from the clipboard, and files put on it. UI thread only.

#include <QString>

#include <filesystem>
#include <vector>

#include "platform/core/Task.h"

namespace Rivulo::Common::Universal::Tools {

// The clipboard's text when it is an absolute http or https address or a magnet link; "" for
// anything else (no text, other schemes, words, any failure).
Platform::Task<QString> GetUrlFromClipboardAsync();
// The rule itself, for any text.
bool IsAcceptedClipboardAddress(const QString& text);

// Puts the files on the clipboard as a copy (text/uri-list). It outlives the app only where a
// clipboard manager keeps it.
void SetContentToClipboard(const std::vector<std::filesystem::path>& items);

}  // namespace Rivulo::Common::Universal::Tools
