#pragma once

// The roads by which a torrent enters the app from outside the add page: the file picker, dropped
// and activated `.torrent` files, a typed link (a magnet link, or the address of a `.torrent` file
// that is downloaded first, each into a temporary file of its own), a magnet activation and the
// web search. With "IsSkipAddPageEnabled" off each opens the add page with what it was given;
// with it on, the torrent is added at once.
//
// UI thread; `.torrent` files are read and parsed on the pool (over 64 MiB is refused unread).
// The model's duplicate question goes to a controller that holds this view model weakly.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "app/Model/TorrentData.h"
#include "app/ViewModels/ViewModelBase.h"
#include "lib/utils/bindable/RelayCommand.h"

namespace Zelvano::Common {
class Torrent;
}

namespace Rivulo::ViewModels {

class CommonOperationsViewModel : public ViewModelBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by a page's view model")
    Q_PROPERTY(Orvel::UI::RelayCommand* addTorrentCommand READ AddTorrentCommand CONSTANT)

public:
    static constexpr const char* MagnetHeader = "magnet:?";
    static constexpr int64_t MaxTorrentFileSize = 64LL * 1024 * 1024;

    explicit CommonOperationsViewModel(QObject* parent = nullptr,
                                       std::shared_ptr<const ViewModelServices> services = nullptr);

    Orvel::UI::RelayCommand* AddTorrentCommand();

    void OnNavigatedTo(const QVariant&, bool) override {}
    void OnNavigatedFrom() override {}

    void AddTorrent();
    Platform::Task<void> AddTorrentWithPickerAsync();
    void AddTorrentFiles(std::vector<std::filesystem::path> files);
    Q_INVOKABLE void addTorrentFiles(const QStringList& files);
    Platform::Task<void> AddTorrentFilesAsync(std::vector<std::filesystem::path> files);
    Platform::Task<void> AddTorrentAsync(std::filesystem::path file);
    Platform::Task<void> OpenMagnetAsync(QUrl uri);
    Q_INVOKABLE void addTorrentFromUrlButton(const QString& text) { AddTorrentFromUrlButton(text); }
    void AddTorrentFromUrlButton(const QString& text);
    Platform::Task<void> AddTorrentFromUrlAsync(QString text);
    Q_INVOKABLE void searchTorrent(const QString& text) { SearchTorrent(text); }
    void SearchTorrent(const QString& text);
    Platform::Task<void> SearchTorrentAsync(QString text);
    void AddTorrentSilently(const std::shared_ptr<Model::TorrentData>& data);
    Platform::Task<void> OnUrlLoadError(QString url);

    // Reads and parses a `.torrent` file on the pool.
    static Platform::Task<std::shared_ptr<Zelvano::Common::Torrent>> LoadTorrentAsync(std::filesystem::path file);

private:
    // Navigates the root frame to the add page with the value (posted, as the add page's own
    // navigation may be under way).
    Platform::Task<void> OpenAddPageAsync(QVariant value);
    void SetLastAdded(const std::string& name);

    Orvel::UI::RelayCommand* addTorrentCommand_ = nullptr;
};

}  // namespace Rivulo::ViewModels
