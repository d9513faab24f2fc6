#pragma once

// One file of the shown torrent as the details page lists it: name, type, size, progress,
// priority text and completion, refreshed by Update. The file's bit fields are read under the
// torrent manager's lock (the engine writes them on its loop). Items are held as shared_ptrs whose
// deleter is deleteLater; one made on a pool thread is moved to the UI thread there.

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "engine/metainfo/TorrentFile.h"
#include "lib/utils/bindable/BindableBase.h"

namespace Zelvano::Client {
class TorrentManager;
}

namespace Rivulo::ViewModels {

class FileItem : public Orvel::UI::BindableBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the torrent details")
    Q_PROPERTY(QString name READ Name CONSTANT)
    Q_PROPERTY(QString path READ Path CONSTANT)
    Q_PROPERTY(QString displayType READ DisplayType CONSTANT)
    Q_PROPERTY(QString size READ Size CONSTANT)
    Q_PROPERTY(double progress READ Progress NOTIFY progressChanged)
    Q_PROPERTY(QString downloaded READ Downloaded NOTIFY downloadedChanged)
    Q_PROPERTY(QString priority READ Priority NOTIFY priorityChanged)
    Q_PROPERTY(bool completed READ Completed NOTIFY completedChanged)

public:
    using FilePtr = std::shared_ptr<Zelvano::Common::TorrentFile>;

    FileItem(FilePtr file, std::weak_ptr<Zelvano::Client::TorrentManager> manager);

    const FilePtr& File() const { return file_; }
    QString Name() const;
    QString Path() const { return QString::fromStdString(file_->Path()); }
    QString DisplayType() const;
    QString Size() const;
    double Progress() const { return progress_; }
    QString Downloaded() const;
    Zelvano::Common::Priority PriorityValue() const { return priority_; }
    QString Priority() const;
    bool Completed() const { return completed_; }

    // Reads the file again: progress, priority, completion.
    void Update();
    // Stores the priority in the file and announces "Priority" (the caller updates afterwards).
    void SetPriority(Zelvano::Common::Priority priority);
    // Announces "Priority" after the file's priority was written elsewhere.
    void RaisePriority() { OnPropertyChanged("Priority"); }

    // The file's progress and completion, read under the manager's lock when there is one.
    struct Pieces {
        double Progress = 0;
        bool Completed = false;
        bool Downloaded = false;  // every piece present (stored or not)
    };
    static Pieces ReadPieces(const Zelvano::Common::TorrentFile& file, const Zelvano::Client::TorrentManager* manager);

signals:
    void progressChanged();
    void downloadedChanged();
    void priorityChanged();
    void completedChanged();

private:
    FilePtr file_;
    std::weak_ptr<Zelvano::Client::TorrentManager> manager_;
    double progress_ = 0;
    Zelvano::Common::Priority priority_ = Zelvano::Common::Priority::Normal;
    bool completed_ = false;
};

}  // namespace Rivulo::ViewModels
