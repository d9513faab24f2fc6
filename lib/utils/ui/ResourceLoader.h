#pragma once

// Texts of a resource map: ResourceLoader(map).GetString(key) is the text that the translators know
// for the key in the context named after the map, or "" when none has it (Qt's own translate would
// answer with the key itself). This library's map is "Orvel.UI.Helper/Resources", with English
// texts built in; the app's default map is "Resources".
//
// Translators added here are also installed on the application, so QML's qsTranslate(map, key)
// sees the same texts. Thread-safe.

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QTranslator;

namespace Orvel::UI {

class ResourceLoader {
public:
    // The library's own map.
    static constexpr const char* HelperMap = "Orvel.UI.Helper/Resources";
    // The app's default map.
    static constexpr const char* DefaultMap = "Resources";

    explicit ResourceLoader(QString map = DefaultMap);

    const QString& Map() const { return map_; }
    QString GetString(const QString& key) const;

    // Adds a translator: it takes precedence over those added before it. The caller keeps it alive
    // until RemoveTranslator.
    static void AddTranslator(QTranslator* translator);
    static void RemoveTranslator(QTranslator* translator);

private:
    QString map_;
};

// The UI language override (an empty tag: none); the app sets it from its "Language" option.
void SetPrimaryLanguageOverride(const QString& tag);
QString PrimaryLanguageOverride();

// The UI languages of the user, most preferred first (QLocale::uiLanguages()); tests replace them.
QStringList ApplicationLanguages();
void SetApplicationLanguagesForTesting(std::optional<QStringList> languages);

}  // namespace Orvel::UI
