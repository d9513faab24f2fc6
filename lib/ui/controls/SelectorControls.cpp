/*
 * Holds the entries and the selected index behind a selector's combo box. The base class drives
 * the sequence: load() asks BuildEntries for a list, then Select() finds the entry for the kept
 * value, and the subclasses supply the list and, for search, a different selection rule. The kept
 * value and the entries may arrive in either order.
 */
#include "lib/ui/controls/SelectorControls.h"

#include <QDir>
#include <QRegularExpression>

#include "lib/utils/ui/ResourceLoader.h"

namespace Orvel::UI::Controls {

QStringList SelectorCore::DisplayNames() const {
    QStringList names;
    for (const SelectorEntry& entry : entries_) {
        names << entry.DisplayName;
    }
    return names;
}

void SelectorCore::initSelection(const QString& value) {
    selectedValue_ = value;
    // Before loading there is nothing to select from; load() picks the kept value up later.
    if (loaded_) {
        Select();
    }
}

void SelectorCore::load() {
    // An empty optional means the present entries stay, so no change is signalled.
    if (std::optional<std::vector<SelectorEntry>> entries = BuildEntries()) {
        entries_ = std::move(*entries);
        emit entriesChanged();
    }
    loaded_ = true;
    Select();
}

void SelectorCore::choose(int index) {
    if (index < 0 || index >= int(entries_.size())) {
        return;
    }
    // The kept value is not changed here, so a later load() selects by the value last given to
    // initSelection.
    SetSelectedIndex(index);
    emit chosen(entries_[index].Value);
}

void SelectorCore::Select() {
    if (!entries_.empty()) {
        // An unknown value gives -1, which clears the selection.
        SetSelectedIndex(IndexOfValue(entries_, selectedValue_));
    }
}

void SelectorCore::SetSelectedIndex(int index) {
    if (selectedIndex_ != index) {
        selectedIndex_ = index;
        emit selectedIndexChanged();
    }
}

std::optional<std::vector<SelectorEntry>> LanguageSelectorCore::BuildEntries() {
    QStringList tags = Tags;
    if (tags.isEmpty()) {
        static const QRegularExpression name(QStringLiteral("^rivulo_(.+)\\.qm$"));
        for (const QString& file : QDir(QStringLiteral(":/i18n")).entryList({QStringLiteral("rivulo_*.qm")})) {
            if (auto match = name.match(file); match.hasMatch()) {
                // "rivulo_pt_BR.qm" yields the tag "pt-BR".
                tags << match.captured(1).replace(u'_', u'-');
            }
        }
    }
    static const Orvel::UI::ResourceLoader loader(Orvel::UI::ResourceLoader::HelperMap);
    return LanguageValues(loader.GetString(QStringLiteral("SystemDefaultLanguage")), tags);
}

std::optional<std::vector<SelectorEntry>> SearchSelectorCore::BuildEntries() {
    if (SearchValues) {
        return *SearchValues;
    }
    if (!entries_.empty()) {
        return std::nullopt;
    }
    return DefaultSearchValues();
}

void SearchSelectorCore::Select() {
    const SearchSelection selection = SelectSearchEngine(entries_, selectedValue_);
    // The index is negative when there are no entries; the old selection then stays.
    if (selection.Index < 0) {
        return;
    }
    SetSelectedIndex(selection.Index);
    if (selection.Reported) {
        emit chosen(*selection.Reported);
    }
}

}  // namespace Orvel::UI::Controls
