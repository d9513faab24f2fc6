/*
 * Supplies the selector lists and the lookup by value. SelectSearchEngine builds on IndexOfValue
 * and adds a fallback, so its result says both what to select and whether that choice must be
 * announced.
 */
#include "lib/ui/controls/SelectorValues.h"

#include <QLocale>

#include <algorithm>

namespace Orvel::UI::Controls {

std::vector<SelectorEntry> DefaultSearchValues() {
    // Order matters: SelectSearchEngine falls back to the first entry.
    return {
        {QStringLiteral("AOL"), QStringLiteral("http://search.aol.com/aol/search?q=torrent {0}")},
        {QStringLiteral("Bing"), QStringLiteral("https://www.bing.com/search?q=torrent {0}")},
        {QStringLiteral("Google"), QStringLiteral("https://www.google.com/search?q=torrent {0}")},
        {QStringLiteral("Yahoo!"), QStringLiteral("https://search.yahoo.com/search?p=torrent {0}")},
        {QStringLiteral("Yandex"), QStringLiteral("https://yandex.com/yandsearch?text=torrent {0}")},
    };
}

std::vector<SelectorEntry> LanguageValues(const QString& systemDefaultName, const QStringList& tags) {
    std::vector<SelectorEntry> languages;
    for (const QString& tag : tags) {
        languages.push_back({QLocale(tag).nativeLanguageName(), tag});
    }
    // The stable sort keeps tags with equal display names in their given order.
    std::stable_sort(languages.begin(), languages.end(), [](const SelectorEntry& a, const SelectorEntry& b) {
        return QString::localeAwareCompare(a.DisplayName, b.DisplayName) < 0;
    });
    // Inserted after sorting so that the system default stays on top whatever its name.
    languages.insert(languages.begin(), SelectorEntry{systemDefaultName, QString()});
    return languages;
}

int IndexOfValue(const std::vector<SelectorEntry>& entries, const QString& value) {
    for (size_t i = 0; i < entries.size(); ++i) {
        // The name check keeps a separator from being selected when its value happens to match.
        if (entries[i].Value == value && entries[i].DisplayName != ComboBoxSeparator) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

SearchSelection SelectSearchEngine(const std::vector<SelectorEntry>& entries, const QString& value) {
    if (entries.empty()) {
        return {};
    }
    const int index = IndexOfValue(entries, value);
    if (index >= 0) {
        return {index, std::nullopt};
    }
    // Returning the value as well lets the caller tell this fallback from a real match, where
    // Reported is empty.
    return {0, entries[0].Value};
}

}  // namespace Orvel::UI::Controls
