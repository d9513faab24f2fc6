/*
 * Checks how exceptions become user messages, and the two text helpers beside that. Each error
 * goes through ReadError, which yields facts with a kind, and then through ErrorMessage, which
 * combines those facts with the texts in kTexts. The toast and format tests call their helpers
 * directly.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/Model/TorrentAlreadyExistsException.h"
#include "app/ViewModels/rules/ErrorReport.h"
#include "engine/client/TorrentErrors.h"
#include "engine/client/disk/StorageErrors.h"
#include "engine/metainfo/MagnetLink.h"

using namespace Rivulo::ViewModels::Rules;

namespace {

const ErrorTexts kTexts{"Unsupported magnet link", "Path too long for '{0}'", "Choose a folder for '{0}'"};

// std::throw_with_nested captures the exception being handled, so it has to run inside the inner
// catch; the outer catch then keeps the pair alive as an exception_ptr.
std::exception_ptr NestedFailure() {
    try {
        try {
            throw std::runtime_error("disk gone");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("saving failed"));
        }
    } catch (...) {
        return std::current_exception();
    }
}

TEST(ErrorReportTest, MessagesByKindFirstMatchWins) {
    // Used twice below: as the inner failure of another error, whose message then starts with this
    // text, and alone, where the quoted name comes out empty.
    const Zelvano::Client::PathTooLongException writer("File name too long", 36, "/x");
    struct Case {
        const char* label;
        std::exception_ptr error;
        ErrorKind kind;
        // No value means nothing is shown, as for a duplicate; this differs from the empty message
        // expected for a thrown int.
        std::optional<std::string> message;
    } cases[] = {
        {"duplicate", std::make_exception_ptr(Rivulo::Model::TorrentAlreadyExistsException()), ErrorKind::Dropped,
         std::nullopt},
        {"magnet", std::make_exception_ptr(Zelvano::UnsupportedMangetLinkException("bad", "magnet:?x")),
         ErrorKind::UnsupportedMagnetLink, "Unsupported magnet link"},
        {"path too long with the writer's failure inside",
         std::make_exception_ptr(Zelvano::Client::PathTooLongException("Big", writer)), ErrorKind::PathTooLong,
         "File name too long\r\nPath too long for 'Big'"},
        {"path too long alone", std::make_exception_ptr(writer), ErrorKind::PathTooLong,
         "File name too long\r\nPath too long for ''"},
        {"no save folder", std::make_exception_ptr(Zelvano::Client::InvalidSaveFolderException("Film")),
         ErrorKind::InvalidSaveFolder, "\r\nChoose a folder for 'Film'"},
        {"wrapping engine failure",
         std::make_exception_ptr(Zelvano::TorrentException("outer", std::make_exception_ptr(std::logic_error("inner")))),
         ErrorKind::Wrapping, "outer inner"},
        {"nested exception", NestedFailure(), ErrorKind::Wrapping, "saving failed disk gone"},
        {"engine failure without inner", std::make_exception_ptr(Zelvano::TorrentException("alone")), ErrorKind::Plain,
         "alone"},
        {"plain", std::make_exception_ptr(std::runtime_error("plain")), ErrorKind::Plain, "plain"},
        {"not a std::exception", std::make_exception_ptr(7), ErrorKind::Plain, ""},
    };
    for (const Case& c : cases) {
        const ErrorFacts facts = ReadError(c.error);
        EXPECT_EQ(facts.Kind, c.kind) << c.label;
        EXPECT_EQ(ErrorMessage(facts, kTexts), c.message) << c.label;
    }
}

// Covers the five characters XML reserves, in both text fields. The control character \x01 becomes
// a space, because XML 1.0 does not allow it even when escaped.
TEST(ErrorReportTest, ToastMarkupEscapesItsTexts) {
    EXPECT_EQ(ToastXml("<b>&\"'x", "a\x01<"),
              "<toast><visual version=\"1\"><binding template=\"ToastText02\"><text id=\"1\">&lt;b&gt;&amp;&quot;&apos;x"
              "</text><text id=\"2\">a &lt;</text></binding></visual></toast>");
}

TEST(ErrorReportTest, FormatsFillNumberedPlaceholdersOnly) {
    EXPECT_EQ(FillFormat("{0} of {1}", {"3", "8"}), "3 of 8");
    // Placeholder 2 has no argument and x is not a number, so both stay as written while {0} is
    // filled.
    EXPECT_EQ(FillFormat("{2} {x} {0}", {"a"}), "{2} {x} a");
    EXPECT_EQ(FillFormat("{0}", {"{1}", "no"}), "{1}");  // arguments are not scanned again
    // An opening brace that is never closed is copied through.
    EXPECT_EQ(FillFormat("end {", {}), "end {");
}

}  // namespace
