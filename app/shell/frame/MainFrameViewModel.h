#pragma once

// The main frame's view model: it makes the app's one torrent list (over the app's option store,
// with the helper's commands going through App::SendCommand and the app's lifecycle events) and
// sets it as App::TorrentsManager; it counts the app's starts and answers the list's two events: a
// completed download (counter, a toast that opens the torrent's page, the last-downloaded tile, a
// video ad) and a failed torrent (an error notification).
//
// Threads: made, used and destroyed on the UI thread. The list raises its events on engine or
// pool threads; both handlers post their work to the UI dispatcher.

#include <QtQml/qqmlregistration.h>

#include <memory>
#include <string>

#include "app/Model/TorrentsManager.h"
#include "app/ViewModels/ViewModelBase.h"

// The information page's parameter.
Q_DECLARE_METATYPE(std::shared_ptr<Rivulo::Model::TorrentData>)

namespace Rivulo {

class MainFrameViewModel : public ViewModels::ViewModelBase {
    Q_OBJECT

public:
    // The list's options: the app's own unless given (tests pass their loopback engine).
    explicit MainFrameViewModel(QObject* parent = nullptr,
                                std::shared_ptr<const ViewModels::ViewModelServices> services = nullptr,
                                std::optional<Model::TorrentsManager::Options> options = std::nullopt);
    ~MainFrameViewModel() override;

    Model::TorrentsManager& Torrents() const { return *torrents_; }

    void OnNavigatedTo(const QVariant&, bool) override {}
    void OnNavigatedFrom() override {}

    void TorrentCompleted(const Model::Events::DownloadCompletedEventArgs& e);
    void ShowTorrentCompletedNotifiication(const std::shared_ptr<Model::TorrentData>& torrent);
    void TorrentFailed(Zelvano::Client::TorrentManager& sender);

    // The completion toast's markup for a name (escaped as text).
    static std::string CompletedToastXml(const std::string& header, const std::string& line);

private:
    std::unique_ptr<Model::TorrentsManager> torrents_;
    uint64_t completedToken_ = 0;
    uint64_t failedToken_ = 0;
};

}  // namespace Rivulo
