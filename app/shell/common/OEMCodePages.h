#pragma once

// The legacy DOS ("OEM") code page of a language: a tag maps to the page's encoding name, found
// by cutting the tag at its last "-" until an entry matches (sr-Cyrl-RS -> sr-Cyrl -> 855).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace Rivulo::Common {

// A single-byte decoder: ASCII below 0x80, the page's table above (U+FFFD where it is undefined).
class TextEncoding {
public:
    TextEncoding(QString name, int codePage, const char16_t* highHalf)
        : name_(std::move(name)), codePage_(codePage), highHalf_(highHalf) {}

    const QString& Name() const { return name_; }
    int CodePage() const { return codePage_; }
    QString GetString(const QByteArray& bytes) const;

private:
    QString name_;
    int codePage_;
    const char16_t* highHalf_;
};

class OEMCodePages {
public:
    OEMCodePages();

    // The encoding of the tag or of its shortest prefix with an entry; nullopt when none has one.
    std::optional<TextEncoding> GetEncoding(const QString& languageTag) const;
    // For the first of the user's UI languages; nullopt when there is none.
    std::optional<TextEncoding> GetEncodingForUILanguage() const;

    // The encoding of a name of the table ("ibm850"); nullopt for another name.
    static std::optional<TextEncoding> EncodingByName(const QString& name);

private:
    std::map<QString, QString> table_;
};

}  // namespace Rivulo::Common
