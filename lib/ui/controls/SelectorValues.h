#pragma once

// The entries and the selection rule of the language and search-engine selectors.
//
// An entry is (display name, value). The search engines' values are address patterns where {0}
// takes the search text; Bing's equals the default of the "SearchEngineUrl" option. The language
// list is the system-default entry (value "") and then the app's translations, by display name.
// Selecting by value takes the first entry with that value (exact comparison) that is not a
// separator, -1 when none; the search selector then falls back to its first engine, and that is
// reported as the user's choice. Plain functions.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace Orvel::UI::Controls {

// Six U+2014 EM DASH: the display name of a separator entry.
inline const QString ComboBoxSeparator = QString(6, QChar(0x2014));

struct SelectorEntry {
    QString DisplayName;
    QString Value;
    bool operator==(const SelectorEntry&) const = default;
};

std::vector<SelectorEntry> DefaultSearchValues();
// tags: the app's language tags; each named by QLocale(tag).nativeLanguageName().
std::vector<SelectorEntry> LanguageValues(const QString& systemDefaultName, const QStringList& tags);

int IndexOfValue(const std::vector<SelectorEntry>& entries, const QString& value);

struct SearchSelection {
    int Index = -1;
    std::optional<QString> Reported;  // the fallback's value, reported as a choice
};
// No entries: nothing selected, nothing reported.
SearchSelection SelectSearchEngine(const std::vector<SelectorEntry>& entries, const QString& value);

}  // namespace Orvel::UI::Controls
