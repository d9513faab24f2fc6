#pragma once

// Torrents dragged out of the list page. The drag's data offers the local file: URLs of the
// torrents' .torrent copies, made only when a drop target asks for them (the list view model's
// deferred files handler, run on the pool and awaited here at most FilesLimit), and names this
// app's brand under a format of ours (BrandFormat), by which the page refuses its own drags.
//
// UI thread only: QDrag::exec runs the drag in a loop of its own and asks for the data on this
// thread.

#include <QMimeData>
#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Rivulo::Model {
class TorrentData;
}

namespace Rivulo::Views {

class TorrentMimeData : public QMimeData {
    Q_OBJECT

public:
    using Provider = std::function<std::vector<std::filesystem::path>()>;

    TorrentMimeData(QString brand, Provider provider);

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;
    // How often the files were made (once per drag at most).
    int Provided() const { return provided_; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QString brand_;
    Provider provider_;
    mutable std::optional<QByteArray> uris_;
    mutable int provided_ = 0;
};

class TorrentDrag : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString brandName READ BrandName CONSTANT)
    Q_PROPERTY(QString brandFormat READ BrandFormat CONSTANT)

public:
    using QObject::QObject;

    static constexpr std::chrono::seconds FilesLimit{5};

    // "application/x-rivulo-app-name": its data is the brand name of the app that started the drag.
    static QString BrandFormat();
    static QString BrandName();
    // The data of a drag of those of `items` that are torrent rows; null when none is.
    static std::unique_ptr<TorrentMimeData> MakeData(const QList<QObject*>& items);
    // The .torrent copies of the torrents, made on the pool; those ready within FilesLimit.
    static std::vector<std::filesystem::path> FilesOf(std::vector<std::shared_ptr<Model::TorrentData>> torrents);

    // Drags the torrents from `source` as a copy; false, and no drag, without torrents. Returns
    // when the drag ends: whether a target took it.
    Q_INVOKABLE bool start(QQuickItem* source, const QList<QObject*>& items);
    // Whether a drag's brand data (the text under BrandFormat) is this app's own.
    Q_INVOKABLE static bool isOwnDrag(const QString& brandData) { return !brandData.isEmpty() && brandData == BrandName(); }
};

}  // namespace Rivulo::Views
