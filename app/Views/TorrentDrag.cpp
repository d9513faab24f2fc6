#include "app/Views/TorrentDrag.h"

#include <QDrag>
#include <QUrl>

#include <condition_variable>
#include <mutex>

#include "app/ViewModels/Items/TorrentItem.h"
#include "app/ViewModels/MainViewModel.h"
#include "app/shell/BrandLoader.h"
#include "platform/core/Executor.h"
#include "platform/core/Log.h"

namespace Rivulo::Views {

namespace fs = std::filesystem;

namespace {
const QString UriList = QStringLiteral("text/uri-list");
const Platform::Logger kLog("drag");
}

TorrentMimeData::TorrentMimeData(QString brand, Provider provider) : brand_(std::move(brand)), provider_(std::move(provider)) {}

QStringList TorrentMimeData::formats() const { return {UriList, TorrentDrag::BrandFormat()}; }

bool TorrentMimeData::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

QVariant TorrentMimeData::retrieveData(const QString& mimeType, QMetaType) const {
    if (mimeType == TorrentDrag::BrandFormat()) {
        return brand_.toUtf8();
    }
    if (mimeType != UriList) {
        return {};
    }
    if (!uris_) {
        ++provided_;
        QByteArray list;
        const auto files = provider_ ? provider_() : std::vector<fs::path>();
        for (const fs::path& file : files) {
            list += QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded() + "\r\n";
        }
        uris_ = list;
        kLog.Write("files made: {}", files.size());
    }
    // QMimeData turns the lines into the list of URLs when that is asked for.
    return *uris_;
}

QString TorrentDrag::BrandFormat() { return QStringLiteral("application/x-rivulo-app-name"); }

QString TorrentDrag::BrandName() {
    static const QString name = QString::fromStdString(BrandLoader().GetName());
    return name;
}

std::unique_ptr<TorrentMimeData> TorrentDrag::MakeData(const QList<QObject*>& items) {
    std::vector<std::shared_ptr<Model::TorrentData>> torrents;
    for (QObject* object : items) {
        if (auto* item = qobject_cast<ViewModels::TorrentItem*>(object); item != nullptr && item->Data()) {
            torrents.push_back(item->Data());
        }
    }
    if (torrents.empty()) {
        return nullptr;
    }
    return std::make_unique<TorrentMimeData>(BrandName(), [torrents] { return FilesOf(torrents); });
}

std::vector<fs::path> TorrentDrag::FilesOf(std::vector<std::shared_ptr<Model::TorrentData>> torrents) {
    struct Made {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<std::vector<fs::path>> files;
    };
    auto made = std::make_shared<Made>();
    // The handler waits for each torrent's lock: on the pool, never on this thread.
    const bool posted = Platform::PoolExecutor().Post([made, torrents = std::move(torrents)] {
        std::vector<fs::path> files;
        try {
            files = ViewModels::MainViewModel::OnDeferredFilesRequestedHandler(torrents).Get();
        } catch (...) {
            // Nothing to give: the target gets an empty list.
        }
        std::lock_guard lock(made->mutex);
        made->files = std::move(files);
        made->done.notify_all();
    });
    if (!posted) {
        return {};
    }
    std::unique_lock lock(made->mutex);
    made->done.wait_for(lock, FilesLimit, [&] { return made->files.has_value(); });
    return made->files.value_or(std::vector<fs::path>());
}

bool TorrentDrag::start(QQuickItem* source, const QList<QObject*>& items) {
    auto data = MakeData(items);
    if (!data || source == nullptr) {
        return false;
    }
    // The drop's target may ask for the files after exec returns: the platform's drag keeps the
    // QDrag (and its data) until then and deletes it; the source is its parent at the latest.
    auto* drag = new QDrag(source);
    drag->setMimeData(data.release());
    kLog.Write("started: {} torrents", items.size());
    const bool taken = drag->exec(Qt::CopyAction, Qt::CopyAction) == Qt::CopyAction;
    kLog.Write("ended: {}", taken ? "taken" : "not taken");
    return taken;
}

}  // namespace Rivulo::Views
