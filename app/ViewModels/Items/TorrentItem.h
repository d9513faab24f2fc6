#pragma once

// One row of a torrent list: the model's TorrentData and a snapshot of what changes while it runs
// (progress, state, peers, speeds, transferred bytes), refreshed by Update once a second. Update
// announces only the values that changed, plus "Order" and "ElapsedTime" every time; the texts
// are built when read. The row also keeps its sort key (names keyed once per name).
//
// UI thread only. QML reads lowerCamel properties; C++ keeps the PascalCase names.

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <string>

#include "app/Model/TorrentData.h"
#include "app/ViewModels/rules/ItemRules.h"
#include "app/ViewModels/rules/SortRules.h"
#include "lib/utils/bindable/BindableBase.h"

namespace Rivulo::ViewModels {

class TorrentItem : public Orvel::UI::BindableBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the list")
    Q_PROPERTY(QString name READ Name NOTIFY nameChanged)
    Q_PROPERTY(QString filesCountShort READ FilesCountShort NOTIFY filesCountShortChanged)
    Q_PROPERTY(QString filesCount READ FilesCount NOTIFY filesCountChanged)
    Q_PROPERTY(QString createdBy READ CreatedBy NOTIFY createdByChanged)
    Q_PROPERTY(QString comment READ Comment NOTIFY commentChanged)
    Q_PROPERTY(QString source READ Source NOTIFY sourceChanged)
    Q_PROPERTY(double progress READ Progress NOTIFY progressChanged)
    Q_PROPERTY(QString downloaded READ Downloaded NOTIFY downloadedChanged)
    Q_PROPERTY(bool isDownloaded READ IsDownloaded NOTIFY isDownloadedChanged)
    Q_PROPERTY(int stateValue READ StateValueInt NOTIFY stateValueChanged)
    Q_PROPERTY(QString state READ State NOTIFY stateChanged)
    Q_PROPERTY(qint64 dataBytesDownloadedValue READ DataBytesDownloadedValue NOTIFY dataBytesDownloadedValueChanged)
    Q_PROPERTY(qint64 dataBytesUploadedValue READ DataBytesUploadedValue NOTIFY dataBytesUploadedValueChanged)
    Q_PROPERTY(QString downloadedBytes READ DownloadedBytes NOTIFY downloadedBytesChanged)
    Q_PROPERTY(QString uploadedBytes READ UploadedBytes NOTIFY uploadedBytesChanged)
    Q_PROPERTY(QString size READ Size NOTIFY sizeChanged)
    Q_PROPERTY(QString dateText READ DateText CONSTANT)
    Q_PROPERTY(int seedsValue READ SeedsValue NOTIFY seedsValueChanged)
    Q_PROPERTY(int leechesValue READ LeechesValue NOTIFY leechesValueChanged)
    Q_PROPERTY(QString seeds READ Seeds NOTIFY seedsChanged)
    Q_PROPERTY(QString leeches READ Leeches NOTIFY leechesChanged)
    Q_PROPERTY(QString peers READ Peers NOTIFY peersChanged)
    Q_PROPERTY(int downloadSpeedValue READ DownloadSpeedValue NOTIFY downloadSpeedValueChanged)
    Q_PROPERTY(int uploadSpeedValue READ UploadSpeedValue NOTIFY uploadSpeedValueChanged)
    Q_PROPERTY(QString downloadSpeed READ DownloadSpeed NOTIFY downloadSpeedChanged)
    Q_PROPERTY(QString uploadSpeed READ UploadSpeed NOTIFY uploadSpeedChanged)
    Q_PROPERTY(QString downloadTooltipText READ DownloadTooltipText NOTIFY downloadTooltipTextChanged)
    Q_PROPERTY(QString uploadTooltipText READ UploadTooltipText NOTIFY uploadTooltipTextChanged)
    Q_PROPERTY(QString speed READ Speed NOTIFY speedChanged)
    Q_PROPERTY(QString downloadRate READ DownloadRate NOTIFY downloadRateChanged)
    Q_PROPERTY(QString estimatedTime READ EstimatedTime NOTIFY estimatedTimeChanged)
    Q_PROPERTY(QString elapsedTime READ ElapsedTime NOTIFY elapsedTimeChanged)
    Q_PROPERTY(QString order READ Order NOTIFY orderChanged)
    Q_PROPERTY(bool canChangeOrder READ CanChangeOrder NOTIFY orderChanged)
    Q_PROPERTY(bool canStart READ CanStart NOTIFY canStartChanged)
    Q_PROPERTY(bool canPause READ CanPause NOTIFY canPauseChanged)
    Q_PROPERTY(bool canStop READ CanStop NOTIFY canStopChanged)

public:
    // Runs Update once.
    explicit TorrentItem(std::shared_ptr<Model::TorrentData> data, QObject* parent = nullptr);

    const std::shared_ptr<Model::TorrentData>& Data() const { return data_; }

    // Reads the engine's values and announces the changed ones (see the rules' steps).
    void Update();
    void UpdateQueueOrder() { OnPropertyChanged("Order"); }
    const Rules::ItemValues& Values() const { return values_; }
    // The next Update announces every value as changed (a measure of the busiest refresh).
    void ForgetValues() { values_ = Rules::ItemValues{-1, Zelvano::Common::TorrentState::Error, -1, -1, -1, -1, -1, -1}; }

    // The torrent's sort values, as far as the order reads them: its queue position and date now,
    // its state, name and size as the row last read them (Update, RefreshKeys); the key views
    // stay valid until the row refreshes its keys.
    Rules::SortKey MakeSortKey(Rules::SortKind kind);
    Rules::SortKey MakeSortKey(Rules::SortKind kind, bool all);
    // The kept keys, for a list that fills many snapshots at once.
    std::string_view NameKey() const { return nameKey_; }
    std::string_view CultureKey() const { return cultureKey_; }
    int64_t KeyedSize() const { return keyedSize_; }
    // Reads the name and the size again and makes the name's keys anew when it changed; true when
    // either changed (a magnet's metadata, a rename). The list calls it on each state change of
    // the torrent, so sorts read the kept keys without touching the torrent.
    bool RefreshKeys();

    QString Name() const;
    QString FilesCountShort() const;
    QString FilesCount() const;
    QString CreatedBy() const;
    QString Comment() const;
    QString Source() const;
    double Progress() const { return values_.Progress; }
    QString Downloaded() const;
    bool IsDownloaded() const { return values_.Progress >= 100; }
    Zelvano::Common::TorrentState StateValue() const { return values_.State; }
    int StateValueInt() const { return static_cast<int>(values_.State); }
    QString State() const;
    qint64 DataBytesDownloadedValue() const { return values_.DataBytesDownloaded; }
    qint64 DataBytesUploadedValue() const { return values_.DataBytesUploaded; }
    QString DownloadedBytes() const;
    QString UploadedBytes() const;
    QString Size() const;
    QString DateText() const;
    int SeedsValue() const { return values_.Seeds; }
    int LeechesValue() const { return values_.Leeches; }
    QString Seeds() const { return QString::number(values_.Seeds); }
    QString Leeches() const { return QString::number(values_.Leeches); }
    QString Peers() const;
    int DownloadSpeedValue() const { return values_.DownloadSpeed; }
    int UploadSpeedValue() const { return values_.UploadSpeed; }
    QString DownloadSpeed() const;
    QString UploadSpeed() const;
    QString DownloadTooltipText() const;
    QString UploadTooltipText() const;
    QString Speed() const;
    QString DownloadRate() const;
    QString EstimatedTime() const;
    QString ElapsedTime() const;
    QString Order() const;
    bool CanChangeOrder() const;
    bool CanStart() const { return data_->CanStart(); }
    bool CanPause() const { return data_->CanPause(); }
    bool CanStop() const { return data_->CanStop(); }

signals:
    void nameChanged();
    void filesCountShortChanged();
    void filesCountChanged();
    void createdByChanged();
    void commentChanged();
    void sourceChanged();
    void progressChanged();
    void downloadedChanged();
    void isDownloadedChanged();
    void stateValueChanged();
    void stateChanged();
    void dataBytesDownloadedValueChanged();
    void dataBytesUploadedValueChanged();
    void downloadedBytesChanged();
    void uploadedBytesChanged();
    void sizeChanged();
    void seedsValueChanged();
    void leechesValueChanged();
    void seedsChanged();
    void leechesChanged();
    void peersChanged();
    void downloadSpeedValueChanged();
    void uploadSpeedValueChanged();
    void downloadSpeedChanged();
    void uploadSpeedChanged();
    void downloadTooltipTextChanged();
    void uploadTooltipTextChanged();
    void speedChanged();
    void downloadRateChanged();
    void estimatedTimeChanged();
    void elapsedTimeChanged();
    void orderChanged();
    void canStartChanged();
    void canPauseChanged();
    void canStopChanged();

private:
    Rules::ItemValues Read() const;
    // Emits the NOTIFY signal of the property straight (a table indexed by the property).
    void Announce(Rules::ItemProperty property);

    std::shared_ptr<Model::TorrentData> data_;
    Rules::ItemValues values_;
    std::string keyedName_;
    std::string nameKey_;
    std::string cultureKey_;
    int64_t keyedSize_ = 0;
};

}  // namespace Rivulo::ViewModels
