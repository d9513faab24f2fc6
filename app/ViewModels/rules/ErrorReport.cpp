/*
 * Turns a caught exception into text for the user in stages. ReadError rethrows it to learn its
 * kind and messages, ErrorMessage combines those facts with the app's texts, and ToastXml wraps
 * the result in markup. After ReadError the work is on plain strings, with no exception objects
 * involved.
 */
#include "app/ViewModels/rules/ErrorReport.h"

#include <stdexcept>

#include "app/Model/TorrentAlreadyExistsException.h"
#include "engine/client/TorrentErrors.h"
#include "engine/client/disk/StorageErrors.h"
#include "engine/metainfo/MagnetLink.h"
#include "platform/core/ExceptionText.h"

namespace Rivulo::ViewModels::Rules {

namespace {

// The failure this one wraps: an IWrappingFailure's inner one, else a std::nested_exception's.
std::exception_ptr InnerOf(const std::exception_ptr& error) {
    // An exception_ptr does not reveal its type, so it is rethrown and the handlers do the test.
    try {
        std::rethrow_exception(error);
    } catch (const Platform::IWrappingFailure& wrapping) {
        if (wrapping.InnerException()) {
            return wrapping.InnerException();
        }
        // An object can be both a wrapping failure and a nested_exception. Its own inner failure
        // goes first; the cast finds the nested one when that is null.
        const auto* nested = dynamic_cast<const std::nested_exception*>(&wrapping);
        return nested != nullptr ? nested->nested_ptr() : nullptr;
    } catch (const std::nested_exception& nested) {
        return nested.nested_ptr();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// A null pointer gives the default facts: kind Plain with an empty message.
ErrorFacts ReadError(const std::exception_ptr& error) {
    ErrorFacts facts;
    if (!error) {
        return facts;
    }
    facts.Message = Platform::ExceptionMessage(error, "");
    if (std::exception_ptr inner = InnerOf(error)) {
        facts.InnerMessage = Platform::ExceptionMessage(inner, "");
    }
    // The specific types are caught before the general case, so such a failure keeps its kind even
    // when it wraps another. InnerMessage is filled in either way.
    try {
        std::rethrow_exception(error);
    } catch (const Model::TorrentAlreadyExistsException&) {
        facts.Kind = ErrorKind::Dropped;
    } catch (const Zelvano::UnsupportedMangetLinkException&) {
        facts.Kind = ErrorKind::UnsupportedMagnetLink;
    } catch (const Zelvano::Client::PathTooLongException& e) {
        facts.Kind = ErrorKind::PathTooLong;
        facts.TorrentName = e.TorrentName();
    } catch (const Zelvano::Client::InvalidSaveFolderException& e) {
        facts.Kind = ErrorKind::InvalidSaveFolder;
        facts.TorrentName = e.TorrentName();
    } catch (...) {
        facts.Kind = facts.InnerMessage ? ErrorKind::Wrapping : ErrorKind::Plain;
    }
    return facts;
}

std::optional<std::string> ErrorMessage(const ErrorFacts& facts, const ErrorTexts& texts) {
    static constexpr std::string_view kLineBreak = "\r\n";
    switch (facts.Kind) {
        case ErrorKind::Dropped:
            return std::nullopt;
        case ErrorKind::UnsupportedMagnetLink:
            return texts.UnsupportedMagnetLinkMessage;
        case ErrorKind::PathTooLong:
            // The wrapped message is preferred to the failure's own. Inner text "Too long", format
            // "Rename {0}" and torrent "Song" give "Too long", a line break and "Rename Song".
            return facts.InnerMessage.value_or(facts.Message) + std::string(kLineBreak) +
                   FillFormat(texts.PathTooLongMessage, {facts.TorrentName});
        case ErrorKind::InvalidSaveFolder:
            return facts.Message + std::string(kLineBreak) + FillFormat(texts.SetSaveFolderMessage, {facts.TorrentName});
        case ErrorKind::Wrapping:
            // ReadError picks this kind only with an inner message present; the empty fallback
            // serves facts put together elsewhere.
            return facts.Message + " " + facts.InnerMessage.value_or("");
        case ErrorKind::Plain:
            break;
    }
    return facts.Message;
}

std::string FillFormat(std::string_view format, std::initializer_list<std::string_view> arguments) {
    std::string out;
    out.reserve(format.size());
    for (size_t i = 0; i < format.size(); ++i) {
        // Recognises a single digit between braces, so "{12}" stays as text.
        if (format[i] == '{' && i + 2 < format.size() && format[i + 1] >= '0' && format[i + 1] <= '9' &&
            format[i + 2] == '}') {
            const auto index = static_cast<size_t>(format[i + 1] - '0');
            // A number without an argument is kept: "{0} of {2}" with "a" and "b" gives "a of
            // {2}". Inserted text is not scanned again, so a torrent name containing "{0}" comes
            // out unchanged.
            if (index < arguments.size()) {
                out += *(arguments.begin() + index);
                i += 2;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

namespace {

// Works byte by byte. The cast to unsigned matters: where char is signed, UTF-8 bytes from 0x80 up
// would be negative and turn into spaces.
void AppendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // Control characters other than tab and line breaks are not allowed in XML 1.0.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    out += ' ';
                } else {
                    out += c;
                }
        }
    }
}

}  // namespace

std::string ToastXml(std::string_view title, std::string_view message) {
    std::string xml = "<toast><visual version=\"1\"><binding template=\"ToastText02\"><text id=\"1\">";
    AppendEscaped(xml, title);
    xml += "</text><text id=\"2\">";
    AppendEscaped(xml, message);
    xml += "</text></binding></visual></toast>";
    return xml;
}

}  // namespace Rivulo::ViewModels::Rules
