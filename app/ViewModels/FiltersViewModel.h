#pragma once

// Which torrents a list shows: six status filters, each labelled with the number of torrents it
// would show, and a text filter from the page's search box. The chosen status filter is stored in
// the roaming option "TorrentFilter" (a stored value outside 0..5 shows all and reads 0). The
// owner sets ApplyFilter to its rebuild; the filters call it whenever the result may have changed
// and the owner asks IsAcceptable for each torrent.
//
// UI thread only; the model's state changes arrive on other threads and are gathered into one
// posted recount.

#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <functional>
#include <memory>

#include "app/Model/TorrentData.h"
#include "app/ViewModels/ViewModelBase.h"
#include "app/ViewModels/rules/FilterRules.h"

namespace Rivulo::ViewModels {

// A menu entry: a label and what choosing it does.
class UICommand : public Orvel::UI::BindableBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by view models")
    Q_PROPERTY(QString label READ Label WRITE SetLabel NOTIFY labelChanged)

public:
    UICommand(QString label, std::function<void()> invoked, QObject* parent = nullptr)
        : BindableBase(parent), label_(std::move(label)), invoked_(std::move(invoked)) {}

    const QString& Label() const { return label_; }
    void SetLabel(const QString& label) { SetProperty(label_, label, "Label"); }
    Q_INVOKABLE void invoke() {
        if (invoked_) {
            invoked_();
        }
    }

signals:
    void labelChanged();

private:
    QString label_;
    std::function<void()> invoked_;
};

// The filter menu's entry. (Its platform id is not offered.)
class FilterUICommand : public UICommand {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the filters")

public:
    using UICommand::UICommand;
};

class FiltersViewModel : public ViewModelBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by a list view model")
    Q_PROPERTY(QList<QObject*> filters READ FiltersList CONSTANT)
    Q_PROPERTY(int selectedFilter READ SelectedFilter WRITE SetSelectedFilter NOTIFY selectedFilterChanged)

public:
    using Predicate = std::function<bool(Model::TorrentData&)>;

    explicit FiltersViewModel(QObject* parent = nullptr, std::shared_ptr<const ViewModelServices> services = nullptr);

    // The owner's rebuild.
    std::function<void()> ApplyFilter;

    // The six entries; the first read applies the stored filter.
    const std::array<FilterUICommand*, Rules::FilterKindCount>& Filters();
    QList<QObject*> FiltersList();
    int SelectedFilter();
    void SetSelectedFilter(int index);

    void Filter(Rules::FilterKind kind);
    Q_INVOKABLE void filterView(const QString& filterText) { FilterView(filterText); }
    void FilterView(const QString& filterText);
    void FilterTorrents();
    bool IsAcceptable(Model::TorrentData& data) const;
    bool IsAcceptedByViewFilter(Model::TorrentData& data) const;
    void UpdateFilterCounters();
    const Rules::FilterCounts& Counts() const { return counts_; }

    void OnNavigatedTo(const QVariant& data, bool back) override;
    void OnNavigatedFrom() override;

    static Rules::FilterFacts FactsOf(const Model::TorrentData& data);

signals:
    void selectedFilterChanged();

private:
    QString LabelOf(Rules::FilterKind kind) const;

    std::array<FilterUICommand*, Rules::FilterKindCount> filters_{};
    bool built_ = false;
    Rules::FilterCounts counts_;
    QString viewFilter_;
    QString rawViewFilter_;
    std::optional<Rules::FilterKind> selectedKind_;
    CoalescedPost recount_;
};

}  // namespace Rivulo::ViewModels
