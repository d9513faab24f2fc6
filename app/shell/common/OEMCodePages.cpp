/*
 * Picks a legacy code page for a language tag and decodes single-byte text with it. The
 * constructor flattens kPages into a map from tag to encoding name; GetEncoding finds the name
 * there, and EncodingByName turns it into a decoder by scanning kPages. Names and tags are
 * compared case-sensitively, so a tag must be written as in the table.
 */
#include "app/shell/common/OEMCodePages.h"

#include "app/shell/common/OEMCodePageTables.h"
#include "lib/utils/ui/ResourceLoader.h"

namespace Rivulo::Common {

namespace {

struct Page {
    const char* Name;
    int CodePage;
    const char16_t* HighHalf;
    std::initializer_list<const char*> Tags;
};

const Page kPages[] = {
    {"DOS-720", 720, Detail::kCodePage720, {"ar"}},
    {"ibm737", 737, Detail::kCodePage737, {"el"}},
    {"ibm775", 775, Detail::kCodePage775, {"et", "lt", "lv"}},
    {"ibm850", 850, Detail::kCodePage850,
     {"it", "es", "pt", "fr", "de", "nl", "da", "sv", "no", "nb", "nn", "fi", "is", "ga", "en-AU", "en-BZ",
      "en-CA", "en-029", "en-IE", "en-JM", "en-NZ", "en-TT", "en-GB", "id", "ms"}},
    {"ibm852", 852, Detail::kCodePage852, {"sq", "bs", "hr", "cs", "hu", "pl", "ro", "sr", "sk", "sl", "tk"}},
    {"IBM855", 855, Detail::kCodePage855, {"bs-Cyrl", "sr-Cyrl"}},
    {"ibm857", 857, Detail::kCodePage857, {"tr", "az-Latn", "uz-Latn"}},
    {"DOS-862", 862, Detail::kCodePage862, {"he"}},
    {"cp866", 866, Detail::kCodePage866,
     {"ru", "be", "uk", "bg", "mk", "az-Cyrl", "uz-Cyrl", "kk", "ky", "mn", "tg", "tt"}},
};

}  // namespace

QString TextEncoding::GetString(const QByteArray& bytes) const {
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        // char may be signed, so the cast keeps 0x80 to 0xFF from becoming negative indexes; 0x80
        // reads entry 0 and 0xFF entry 127.
        auto byte = static_cast<unsigned char>(c);
        text.push_back(byte < 0x80 ? QChar(byte) : QChar(highHalf_[byte - 0x80]));
    }
    return text;
}

OEMCodePages::OEMCodePages() {
    for (const Page& page : kPages) {
        for (const char* tag : page.Tags) {
            table_.emplace(QString::fromLatin1(tag), QString::fromLatin1(page.Name));
        }
    }
}

std::optional<TextEncoding> OEMCodePages::EncodingByName(const QString& name) {
    for (const Page& page : kPages) {
        if (name == QLatin1String(page.Name)) {
            return TextEncoding(name, page.CodePage, page.HighHalf);
        }
    }
    return std::nullopt;
}

// The longest matching prefix wins: sr-Latn-RS is cut to sr-Latn, then to sr, and gives ibm852.
// en-US is cut to en, which has no entry and no dash left, so the result is nullopt.
std::optional<TextEncoding> OEMCodePages::GetEncoding(const QString& languageTag) const {
    QString tag = languageTag;
    while (true) {
        auto found = table_.find(tag);
        if (found != table_.end()) {
            return EncodingByName(found->second);
        }
        qsizetype dash = tag.lastIndexOf(QLatin1Char('-'));
        if (dash < 0) {
            return std::nullopt;
        }
        tag.truncate(dash);
    }
}

std::optional<TextEncoding> OEMCodePages::GetEncodingForUILanguage() const {
    QStringList languages = Orvel::UI::ApplicationLanguages();
    if (languages.isEmpty()) {
        return std::nullopt;
    }
    QString tag = languages.front();
    // Locale names may use an underscore, as in en_GB, while the table's tags and the cutting loop
    // need a dash.
    tag.replace(QLatin1Char('_'), QLatin1Char('-'));
    return GetEncoding(tag);
}

}  // namespace Rivulo::Common
