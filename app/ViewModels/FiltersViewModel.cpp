/*
 * Narrows a torrent list by status and text and keeps the counts on the status entries current.
 * Choosing an entry sets selectedKind_, typing sets viewFilter_, and both end in FilterTorrents,
 * which has the owner rebuild. Counting runs beside that: UpdateFilterCounters tallies the
 * torrents that pass the text and relabels the entries. OnNavigatedTo must count before it
 * filters, since the first count builds the entries and so selects the stored status.
 */
#include "app/ViewModels/FiltersViewModel.h"

#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentsManager.h"
#include "app/ViewModels/rules/ErrorReport.h"

namespace Rivulo::ViewModels {

using Rules::FilterKind;

FiltersViewModel::FiltersViewModel(QObject* parent, std::shared_ptr<const ViewModelServices> services)
    : ViewModelBase(parent, std::move(services)) {}

// The four values go in by position, so their order must follow FilterFacts.
Rules::FilterFacts FiltersViewModel::FactsOf(const Model::TorrentData& data) {
    return Rules::FilterFacts{data.IsDownloading(), data.GetState() == Zelvano::Common::TorrentState::Seeding,
                              data.Complete(), data.IsActive()};
}

QString FiltersViewModel::LabelOf(FilterKind kind) const {
    return QString::fromStdString(Rules::FillFormat(
        Rules::FilterFormat, {GetString(Rules::FilterKindKey(kind)).toStdString(), std::to_string(counts_.Of(kind))}));
}

const std::array<FilterUICommand*, Rules::FilterKindCount>& FiltersViewModel::Filters() {
    if (!built_) {
        // Set before anything is invoked: the invoke below runs the owner's ApplyFilter, which may
        // read Filters() again and would otherwise build a second set.
        built_ = true;
        for (int i = 0; i < Rules::FilterKindCount; ++i) {
            const auto kind = static_cast<FilterKind>(i);
            filters_[static_cast<size_t>(i)] = new FilterUICommand(LabelOf(kind), [this, kind] { Filter(kind); }, this);
        }
        filters_[static_cast<size_t>(Rules::FilterKindFromIndex(SettingsManager().TorrentFilter()))]->invoke();
    }
    return filters_;
}

QList<QObject*> FiltersViewModel::FiltersList() {
    QList<QObject*> list;
    for (FilterUICommand* command : Filters()) {
        list.push_back(command);
    }
    return list;
}

int FiltersViewModel::SelectedFilter() {
    const int stored = SettingsManager().TorrentFilter();
    // An invalid stored value reads as 0 but stays in the settings: with 9 stored,
    // SetSelectedFilter(0) still writes, because 0 differs from 9.
    return Rules::IsValidFilterIndex(stored) ? stored : 0;
}

void FiltersViewModel::SetSelectedFilter(int index) {
    if (!Rules::IsValidFilterIndex(index) || index == SettingsManager().TorrentFilter()) {
        return;
    }
    // Stored first, because Filters() may build the entries right here and then applies the stored
    // index, which must already be the new one.
    SettingsManager().SetTorrentFilter(index);
    Filters()[static_cast<size_t>(index)]->invoke();
    emit selectedFilterChanged();
}

void FiltersViewModel::Filter(FilterKind kind) {
    selectedKind_ = kind;
    FilterTorrents();
}

void FiltersViewModel::FilterView(const QString& filterText) {
    // The raw text is compared, not the trimmed one: "abc " after "abc" passes this test and
    // rebuilds with the same viewFilter_.
    if (filterText == rawViewFilter_) {
        return;
    }
    rawViewFilter_ = filterText;
    viewFilter_ = filterText.trimmed();
    FilterTorrents();
}

void FiltersViewModel::FilterTorrents() {
    if (ApplyFilter) {
        ApplyFilter();
    }
}

bool FiltersViewModel::IsAcceptable(Model::TorrentData& data) const {
    // Before any filter was applied nothing is shown: the owners apply one on navigation.
    if (!selectedKind_ || data.IsPendingToRemove()) {
        return false;
    }
    // The text first, and the engine's state only when the filter reads it: "ShowAll" reads none.
    if (!IsAcceptedByViewFilter(data)) {
        return false;
    }
    return *selectedKind_ == FilterKind::All || Rules::Belongs(*selectedKind_, FactsOf(data));
}

bool FiltersViewModel::IsAcceptedByViewFilter(Model::TorrentData& data) const {
    if (viewFilter_.isEmpty()) {
        return true;
    }
    if (QString::fromStdString(data.Name()).contains(viewFilter_, Qt::CaseInsensitive)) {
        return true;
    }
    // The name did not match, so the file paths decide; without a torrent object there are none
    // and the torrent is rejected.
    auto torrent = data.Torrent();
    if (!torrent) {
        return false;
    }
    for (const auto& file : torrent->Files()) {
        if (QString::fromUtf8(file->Path().data(), static_cast<qsizetype>(file->Path().size())).contains(viewFilter_, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

void FiltersViewModel::UpdateFilterCounters() {
    counts_ = {};
    // The selected status plays no part here, so the counts stay the same whichever entry is
    // chosen.
    TorrentsManager().ForEachTorrents([this](const std::shared_ptr<Model::TorrentData>& data) {
        if (IsAcceptedByViewFilter(*data)) {
            counts_.Add(FactsOf(*data));
        }
    });
    const auto& filters = Filters();
    for (int i = 0; i < Rules::FilterKindCount; ++i) {
        filters[static_cast<size_t>(i)]->SetLabel(LabelOf(static_cast<FilterKind>(i)));
    }
}

void FiltersViewModel::OnNavigatedTo(const QVariant&, bool) {
    UpdateFilterCounters();
    FilterTorrents();
    UiLink link = Link();
    CoalescedPost recount = recount_;
    // The handler runs on other threads, so it holds the link and not this; the view model is
    // touched only in the posted recount.
    Subscribe(TorrentsManager().TorrentStateChanged,
              [link, recount](Model::TorrentsManager&, const Model::Events::TorrentDataEventArgs&) {
                  // A burst of state changes costs one recount.
                  recount.Request(
                      link,
                      [link] {
                          auto* self = static_cast<FiltersViewModel*>(link.Get());
                          try {
                              self->UpdateFilterCounters();
                          } catch (...) {
                              self->OnError(std::current_exception(), false, "OnTorrentStateChanged");
                          }
                      },
                      DispatchPriority::Normal);
              });
}

// OnNavigatedTo subscribes on each visit; without this the next visit would add a second handler.
void FiltersViewModel::OnNavigatedFrom() { UnsubscribeAll(); }

}  // namespace Rivulo::ViewModels
