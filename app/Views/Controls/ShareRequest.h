#pragma once

// The share sheet's request (ShareSheet.qml shows one): the page's view model fills it for the
// items the page shares (the list's torrents, the details page's files, none for the torrent
// itself), and the sheet offers what the package holds. Copying the application link puts its
// text on the clipboard; copying the files asks the package's provider for them only then and
// puts them on the clipboard as a file list (text/uri-list). A view model without a share request
// fills nothing (Fill is false). Failures of a copy are reported through copyFailed, and the view
// model's OnError.
//
// UI thread only; the provider's work may resume elsewhere, the clipboard is touched back on the
// UI thread, and not at all once the request is gone.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "app/ViewModels/ViewModelBase.h"
#include "platform/appmodel/DataTransfer.h"

namespace Rivulo::Views {

class ShareRequest : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ Title NOTIFY changed)
    Q_PROPERTY(QString text READ Text NOTIFY changed)
    Q_PROPERTY(QString applicationLink READ ApplicationLink NOTIFY changed)
    Q_PROPERTY(bool hasStorageItems READ HasStorageItems NOTIFY changed)
    Q_PROPERTY(QStringList fileTypes READ FileTypes NOTIFY changed)
    Q_PROPERTY(QString failure READ Failure NOTIFY changed)
    Q_PROPERTY(bool isCopying READ IsCopying NOTIFY isCopyingChanged)

public:
    using QObject::QObject;

    QString Title() const;
    QString Text() const;
    QString ApplicationLink() const;
    bool HasStorageItems() const;
    QStringList FileTypes() const;
    QString Failure() const;
    bool IsCopying() const { return copying_; }

    // A new request filled by the view model (MainViewModel: TorrentItems; TorrentInfoViewModel:
    // FileItems) for the items; other objects among them are left out.
    Q_INVOKABLE bool fill(QObject* viewModel, const QList<QObject*>& items);
    // The text on the clipboard.
    Q_INVOKABLE void copyText(const QString& text);
    // The package's files on the clipboard; filesCopied(count) or copyFailed(message) follows.
    Q_INVOKABLE void copyFiles();
    // A failure of a share target, to the view model's OnError (not silent).
    Q_INVOKABLE void reportFailure(const QString& message, const QString& operation);

signals:
    void changed();
    void isCopyingChanged();
    void filesCopied(int count);
    void copyFailed(const QString& message);

private:
    void SetCopying(bool value);
    void FilesArrived(const std::vector<std::filesystem::path>& files);

    Platform::AppModel::DataRequest request_;
    QPointer<ViewModels::ViewModelBase> viewModel_;
    bool copying_ = false;
};

}  // namespace Rivulo::Views
