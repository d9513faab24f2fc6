#pragma once

// The `.torrent` downloader over QtNetwork: http and https only (redirects too, at most five),
// at most 64 MiB (a larger announced or received body is refused), the body written with the
// transacted write into a temporary file of its own. UI thread (the network manager's thread).

#include <QNetworkAccessManager>
#include <QPointer>

#include <filesystem>
#include <memory>

#include "app/ViewModels/ViewModelServices.h"

namespace Rivulo::ViewModels {

class QtTorrentDownloader final : public ITorrentDownloader {
public:
    static constexpr int MaxRedirects = 5;
    static constexpr qint64 MaxSize = 64LL * 1024 * 1024;

    // The folder of the downloaded files; by default the app's temporary folder.
    explicit QtTorrentDownloader(std::filesystem::path folder = {});
    ~QtTorrentDownloader() override;

    Platform::Task<std::filesystem::path> DownloadAsync(QUrl address) override;

private:
    std::filesystem::path folder_;
    std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace Rivulo::ViewModels
