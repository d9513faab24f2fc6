/*
 * Turns a torrent's running figures into the properties of one list row. Update takes a fresh
 * snapshot through Read, compares it with values_, and passes each property the rules name as
 * changed to Announce, which tells QML by signal and C++ listeners by PropertyChanged. Getters for
 * progress, state, speeds and transferred bytes format that snapshot, while name, metadata, order
 * and times are asked of data_ at the moment of the call. The sort keys are a second cache with
 * its own refresh, RefreshKeys, so Update alone doesn't bring a renamed torrent to its new place.
 */
#include "app/ViewModels/Items/TorrentItem.h"

#include <QDateTime>
#include <QLocale>

#include <array>
#include <chrono>

#include "app/shell/common/Utils.h"
#include "app/ViewModels/ViewModelBase.h"
#include "app/ViewModels/rules/ErrorReport.h"
#include "engine/core/ConnectionMonitor.h"
#include "lib/utils/Tools.h"
#include "lib/utils/ui/UITools.h"

namespace Rivulo::ViewModels {

namespace {

using Signal = void (TorrentItem::*)();

// The NOTIFY signal of each announced property, by Rules::ItemProperty.
const std::array<Signal, Rules::ItemPropertyCount>& Signals() {
    using P = Rules::ItemProperty;
    // Built once, on the first announcement, and shared by every row. A property that no set call
    // covers keeps a null entry, which Announce tests before it calls.
    static const std::array<Signal, Rules::ItemPropertyCount> table = [] {
        std::array<Signal, Rules::ItemPropertyCount> t{};
        auto set = [&](P property, Signal signal) { t[static_cast<size_t>(property)] = signal; };
        set(P::Name, &TorrentItem::nameChanged);
        set(P::FilesCountShort, &TorrentItem::filesCountShortChanged);
        set(P::FilesCount, &TorrentItem::filesCountChanged);
        set(P::CreatedBy, &TorrentItem::createdByChanged);
        set(P::Comment, &TorrentItem::commentChanged);
        set(P::Source, &TorrentItem::sourceChanged);
        set(P::Progress, &TorrentItem::progressChanged);
        set(P::Downloaded, &TorrentItem::downloadedChanged);
        set(P::IsDownloaded, &TorrentItem::isDownloadedChanged);
        set(P::StateValue, &TorrentItem::stateValueChanged);
        set(P::State, &TorrentItem::stateChanged);
        set(P::DataBytesDownloadedValue, &TorrentItem::dataBytesDownloadedValueChanged);
        set(P::DataBytesUploadedValue, &TorrentItem::dataBytesUploadedValueChanged);
        set(P::DownloadedBytes, &TorrentItem::downloadedBytesChanged);
        set(P::UploadedBytes, &TorrentItem::uploadedBytesChanged);
        set(P::Size, &TorrentItem::sizeChanged);
        set(P::SeedsValue, &TorrentItem::seedsValueChanged);
        set(P::LeechesValue, &TorrentItem::leechesValueChanged);
        set(P::Seeds, &TorrentItem::seedsChanged);
        set(P::Leeches, &TorrentItem::leechesChanged);
        set(P::Peers, &TorrentItem::peersChanged);
        set(P::DownloadSpeedValue, &TorrentItem::downloadSpeedValueChanged);
        set(P::UploadSpeedValue, &TorrentItem::uploadSpeedValueChanged);
        set(P::DownloadSpeed, &TorrentItem::downloadSpeedChanged);
        set(P::UploadSpeed, &TorrentItem::uploadSpeedChanged);
        set(P::DownloadTooltipText, &TorrentItem::downloadTooltipTextChanged);
        set(P::UploadTooltipText, &TorrentItem::uploadTooltipTextChanged);
        set(P::Speed, &TorrentItem::speedChanged);
        set(P::DownloadRate, &TorrentItem::downloadRateChanged);
        set(P::EstimatedTime, &TorrentItem::estimatedTimeChanged);
        set(P::ElapsedTime, &TorrentItem::elapsedTimeChanged);
        set(P::Order, &TorrentItem::orderChanged);
        set(P::CanStart, &TorrentItem::canStartChanged);
        set(P::CanPause, &TorrentItem::canPauseChanged);
        set(P::CanStop, &TorrentItem::canStopChanged);
        return t;
    }();
    return table;
}

// Brings a 64-bit speed into the int range of the row's properties: -5 becomes 0 and 3,000,000,000
// becomes 2,147,483,647, where a bare cast could turn it negative.
int32_t Clamp32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Fills the snapshot and the sort keys directly, without announcing anything, so the row can be
// shown and sorted before its first Update. The data pointer must not be null; a missing manager
// or torrent behind it is handled.
TorrentItem::TorrentItem(std::shared_ptr<Model::TorrentData> data, QObject* parent)
    : BindableBase(parent), data_(std::move(data)) {
    values_ = Read();
    keyedName_ = data_->Name();
    nameKey_ = Orvel::Utils::Tools::AlphaNumericSortKey(keyedName_);
    cultureKey_ = Rules::CultureKey(keyedName_);
    auto torrent = data_->Torrent();
    keyedSize_ = torrent ? torrent->Size() : 0;
}

Rules::ItemValues TorrentItem::Read() const {
    Rules::ItemValues values;
    const auto& manager = data_->Manager();
    if (!manager) {
        // Without a manager the row shows the default values, and two such reads compare equal, so
        // Update treats the row as at rest.
        return values;
    }
    values.Progress = manager->Progress();
    values.State = manager->State();
    values.Seeds = manager->Seeds();
    values.Leeches = manager->Leeches();
    const auto& monitor = manager->Monitor();
    values.DownloadSpeed = Clamp32(monitor.DownloadSpeed());
    values.UploadSpeed = Clamp32(monitor.UploadSpeed());
    values.DataBytesDownloaded = monitor.DataBytesDownloaded();
    values.DataBytesUploaded = monitor.DataBytesUploaded();
    return values;
}

void TorrentItem::Update() {
    const Rules::ItemValues next = Read();
    // The queue order and the elapsed time are not part of ItemValues, so this comparison can't
    // notice a change in them; that is why both are announced even when the snapshots match.
    if (next == values_) {
        // The common case of a list at rest: the two that always refresh, straight.
        emit orderChanged();
        emit elapsedTimeChanged();
        if (!PropertyChanged.Empty()) {
            PropertyChanged.Raise(*this, Orvel::Utils::PropertyChangedEventArgs{"Order"});
            PropertyChanged.Raise(*this, Orvel::Utils::PropertyChangedEventArgs{"ElapsedTime"});
        }
        return;
    }
    const Rules::ItemValues previous = values_;
    // Stored before the announcements, because a listener may call a getter at once and has to see
    // the new values.
    values_ = next;
    for (Rules::ItemProperty property : Rules::ChangedPropertySet(previous, next)) {
        Announce(property);
    }
}

void TorrentItem::Announce(Rules::ItemProperty property) {
    if (const Signal signal = Signals()[static_cast<size_t>(property)]) {
        (this->*signal)();
    }
    // The check spares building a name string for each property when no C++ code listens.
    if (!PropertyChanged.Empty()) {
        PropertyChanged.Raise(*this, Orvel::Utils::PropertyChangedEventArgs{std::string(Rules::PropertyName(property))});
    }
}

Rules::SortKey TorrentItem::MakeSortKey(Rules::SortKind kind) { return MakeSortKey(kind, false); }

// Collects the sort values, asking the torrent only for what the chosen order needs; all asks for
// everything, for a key that has to serve any order. Size and the two name keys are filled in
// either case, since they are already kept in the row. A missing date leaves the key's default.
Rules::SortKey TorrentItem::MakeSortKey(Rules::SortKind kind, bool all) {
    const Rules::SortNeeds needs = all ? Rules::SortNeeds{true, true, true, true, true} : Rules::NeedsOf(kind);
    Rules::SortKey key;
    if (needs.Order) {
        key.Order = data_->Order();
    }
    if (needs.State) {
        // The state this row last read (Update): the list refreshes a row whose state changed
        // before it sorts, and a sort then reads no engine state at all.
        key.State = values_.State;
    }
    key.Size = keyedSize_;
    key.NameKey = nameKey_;
    key.CultureKey = cultureKey_;
    if (needs.Date) {
        if (auto date = data_->Date()) {
            key.Date = date->Utc.time_since_epoch().count();
        }
    }
    return key;
}

// Compares the current size and name with those the keys were made from and rebuilds the name keys
// only for a new name. A torrent without metadata counts as size 0, so the arrival of metadata
// shows up as a size change. Rebuilding replaces the strings behind NameKey and CultureKey, so
// views taken earlier must not be used after a call that returned true.
bool TorrentItem::RefreshKeys() {
    bool changed = false;
    auto torrent = data_->Torrent();
    const int64_t size = torrent ? torrent->Size() : 0;
    if (size != keyedSize_) {
        keyedSize_ = size;
        changed = true;
    }
    std::string name = data_->Name();
    if (name != keyedName_) {
        nameKey_ = Orvel::Utils::Tools::AlphaNumericSortKey(name);
        cultureKey_ = Rules::CultureKey(name);
        keyedName_ = std::move(name);
        changed = true;
    }
    return changed;
}

QString TorrentItem::Name() const { return QString::fromStdString(data_->Name()); }

QString TorrentItem::FilesCountShort() const {
    auto torrent = data_->Torrent();
    // The flag tells an unknown count from a real one; the 0 passed without a torrent is only a
    // filler.
    return QString::fromStdString(Rules::CountText(torrent != nullptr, torrent ? torrent->Files().size() : 0));
}

QString TorrentItem::FilesCount() const {
    auto torrent = data_->Torrent();
    if (!torrent) {
        return QStringLiteral("-");
    }
    return QString::fromStdString(Rules::FillFormat(ViewModelBase::GetString("FilesCountText").toStdString(),
                                                    {std::to_string(torrent->Files().size())}));
}

QString TorrentItem::CreatedBy() const {
    auto torrent = data_->Torrent();
    return torrent ? QString::fromStdString(torrent->CreatedBy()) : QString();
}

QString TorrentItem::Comment() const {
    auto torrent = data_->Torrent();
    return torrent ? QString::fromStdString(torrent->Comment()) : QString();
}

QString TorrentItem::Source() const {
    auto torrent = data_->Torrent();
    return torrent ? QString::fromStdString(torrent->Source()) : QString();
}

QString TorrentItem::Downloaded() const { return QString::fromStdString(Rules::PercentText(values_.Progress)); }

QString TorrentItem::State() const { return Common::Utils::GetStatus(values_.State); }

QString TorrentItem::DownloadedBytes() const { return Orvel::UI::UITools::FormatBytes(values_.DataBytesDownloaded, false); }

QString TorrentItem::UploadedBytes() const { return Orvel::UI::UITools::FormatBytes(values_.DataBytesUploaded, false); }

// Shows the size of the files selected for download, and nothing until the metadata is known. The
// sort key holds the whole torrent's size instead, so the two can differ.
QString TorrentItem::Size() const {
    if (!data_->HasMetadata()) {
        return {};
    }
    return Orvel::UI::UITools::FormatBytes(data_->SizeSelectedToDownload(), false);
}

QString TorrentItem::DateText() const {
    auto date = data_->Date();
    if (!date) {
        return {};
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date->Utc.time_since_epoch()).count();
    // The instant is kept in UTC and shown at the offset stored with it, not in the computer's own
    // zone. Qt takes the offset in seconds: 120 minutes become 7200, and 12:00 UTC reads as 14:00.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, date->OffsetMinutes * 60);
    return QLocale().toString(when, QLocale::ShortFormat);
}

// Empty without a manager or while it reports neither seeds nor leeches; otherwise the snapshot's
// counts are joined, as in "5 - 12".
QString TorrentItem::Peers() const {
    const auto& manager = data_->Manager();
    if (!manager || (manager->Seeds() == 0 && manager->Leeches() == 0)) {
        return {};
    }
    return Seeds() + QStringLiteral(" - ") + Leeches();
}

QString TorrentItem::DownloadSpeed() const { return Common::Utils::FormatSpeed(values_.DownloadSpeed); }

QString TorrentItem::UploadSpeed() const { return Common::Utils::FormatSpeed(values_.UploadSpeed); }

QString TorrentItem::DownloadTooltipText() const {
    return DownloadSpeed() + QStringLiteral(" (") + DownloadedBytes() + QStringLiteral(")");
}

QString TorrentItem::UploadTooltipText() const {
    return UploadSpeed() + QStringLiteral(" (") + UploadedBytes() + QStringLiteral(")");
}

// Empty only when both directions are idle; if one moves, both are shown, so the position tells
// download from upload.
QString TorrentItem::Speed() const {
    if (values_.DownloadSpeed == 0 && values_.UploadSpeed == 0) {
        return {};
    }
    return DownloadSpeed() + QStringLiteral(" - ") + UploadSpeed();
}

QString TorrentItem::DownloadRate() const {
    // Uploaded bytes come first, as the share is upload against download, and the decimal sign
    // follows the user's locale.
    return QString::fromStdString(Rules::RatioText(values_.DataBytesUploaded, values_.DataBytesDownloaded,
                                                   QLocale().decimalPoint().toStdString()));
}

QString TorrentItem::EstimatedTime() const {
    if (!data_->HasMetadata()) {
        return {};
    }
    // Works from the selected size, like Size, so files left out don't lengthen the estimate.
    return Common::Utils::EstimateTime(values_.DownloadSpeed, data_->SizeSelectedToDownload(), values_.Progress);
}

// Asked of the torrent on each call and cut to whole seconds, so 59.9 seconds count as 59.
QString TorrentItem::ElapsedTime() const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(data_->ElapsedTime()).count();
    return Common::Utils::FormatTimeSpan(seconds);
}

QString TorrentItem::Order() const { return QString::fromStdString(Rules::OrderText(data_->Order())); }

// An order of -1 marks a torrent whose place can't be changed. The property shares orderChanged,
// so it is read again on each Update.
bool TorrentItem::CanChangeOrder() const { return data_->Order() != -1; }

}  // namespace Rivulo::ViewModels
