#pragma once

// The cores of the language and search-engine selectors (LanguageSelectionControl.qml,
// SearchSelectorControl.qml: a CustomComboBox over the entries of SelectorValues.h).
//
// initSelection(value) keeps the value and selects its entry; load() builds the entries (the
// language list again on every load; the search list only when no SearchValues were given) and
// selects the kept value again. Selections made here are not reported; choose(index), the user's
// pick, reports the entry's value through `chosen`. The search selector's fallback to its first
// engine is reported like a pick. The languages are the app's translations
// (":/i18n/rivulo_<tag>.qm"). UI thread only.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

#include "lib/ui/controls/SelectorValues.h"

namespace Orvel::UI::Controls {

class SelectorCore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("base of the selector cores")
    Q_PROPERTY(QStringList displayNames READ DisplayNames NOTIFY entriesChanged)
    Q_PROPERTY(int selectedIndex READ SelectedIndex NOTIFY selectedIndexChanged)

public:
    explicit SelectorCore(QObject* parent = nullptr) : QObject(parent) {}

    QStringList DisplayNames() const;
    int SelectedIndex() const { return selectedIndex_; }
    const std::vector<SelectorEntry>& Entries() const { return entries_; }

    Q_INVOKABLE void initSelection(const QString& value);
    Q_INVOKABLE void load();
    Q_INVOKABLE void choose(int index);

signals:
    void entriesChanged();
    void selectedIndexChanged();
    void chosen(const QString& value);

protected:
    virtual std::optional<std::vector<SelectorEntry>> BuildEntries() = 0;
    virtual void Select();
    void SetSelectedIndex(int index);

    std::vector<SelectorEntry> entries_;
    QString selectedValue_;
    bool loaded_ = false;

private:
    int selectedIndex_ = -1;
};

class LanguageSelectorCore : public SelectorCore {
    Q_OBJECT
    QML_ELEMENT

public:
    using SelectorCore::SelectorCore;
    // The app's translation tags; empty: those found in the resources.
    QStringList Tags;

protected:
    std::optional<std::vector<SelectorEntry>> BuildEntries() override;
};

class SearchSelectorCore : public SelectorCore {
    Q_OBJECT
    QML_ELEMENT

public:
    using SelectorCore::SelectorCore;
    // Set by an owner before loading: used unchanged.
    std::optional<std::vector<SelectorEntry>> SearchValues;

protected:
    std::optional<std::vector<SelectorEntry>> BuildEntries() override;
    void Select() override;
};

}  // namespace Orvel::UI::Controls
