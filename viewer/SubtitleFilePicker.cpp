/*
 * Runs a file pick on a dialog reached only by the names of its properties, signals and methods,
 * and turns the outcome into a task. A pick sets up the dialog, stores a completion source and
 * hands out its task; the dialog's signals, its destruction and the picker's own destructor all
 * end in Finish, which completes the task once.
 */
#include "viewer/SubtitleFilePicker.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include "viewer/rules/ViewerLayouts.h"

namespace Orvel::UI::Controls::ViewerControl {

namespace {
constexpr int kOpenFiles = 1;  // FileDialog.OpenFiles
}

DialogSubtitleFilePicker::DialogSubtitleFilePicker(QObject* dialog) : dialog_(dialog) {
    if (dialog_ == nullptr) return;
    connect(dialog_, SIGNAL(accepted()), this, SLOT(OnAccepted()));
    connect(dialog_, SIGNAL(rejected()), this, SLOT(OnRejected()));
    // A dialog that goes while it is open (with its control) ends the pick with none.
    connect(dialog_, &QObject::destroyed, this, [this] { Finish(std::nullopt); });
}

DialogSubtitleFilePicker::~DialogSubtitleFilePicker() { Finish(std::nullopt); }

Rivulo::Platform::Task<PickedFiles> DialogSubtitleFilePicker::PickMultipleFilesAsync() {
    if (dialog_ == nullptr || pending_) return Rivulo::Platform::FromResult<PickedFiles>(std::nullopt);
    const QString title = QCoreApplication::translate("Orvel.UI.Viewer.Helper/Resources", "SubtitleFiles");
    // An untranslated key comes back as the key itself, so that case and an empty text both fall
    // back to "Subtitles".
    const std::string filter = Orvel::UI::Viewer::Rules::SubtitleNameFilter(
        title.isEmpty() || title == QLatin1String("SubtitleFiles") ? "Subtitles" : title.toStdString());
    dialog_->setProperty("fileMode", kOpenFiles);
    dialog_->setProperty("nameFilters", QStringList{QString::fromStdString(filter)});
    // The Videos folder; the home folder while there is none.
    QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (videos.isEmpty() || !QDir(videos).exists()) videos = QDir::homePath();
    dialog_->setProperty("currentFolder", QUrl::fromLocalFile(videos));
    // The source must exist before the dialog opens, because Finish ignores a signal that finds no
    // pick pending.
    pending_.emplace();
    auto task = pending_->GetTask();
    QMetaObject::invokeMethod(dialog_, "open");
    return task;
}

void DialogSubtitleFilePicker::OnAccepted() {
    std::vector<std::filesystem::path> files;
    QList<QUrl> urls = dialog_->property("selectedFiles").value<QList<QUrl>>();
    // The dialog drawn by Qt itself picks one file and may name it only as selectedFile.
    if (urls.isEmpty()) urls.append(dialog_->property("selectedFile").toUrl());
    for (const QUrl& url : urls) {
        // URLs that are not local files are dropped, so an accepted pick can give an empty list,
        // which differs from none.
        if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
    }
    Finish(std::move(files));
}

void DialogSubtitleFilePicker::OnRejected() { Finish(std::nullopt); }

void DialogSubtitleFilePicker::Finish(PickedFiles files) {
    if (!pending_) return;
    // Moved out and cleared before the result is set, so that code run by SetResult finds no pick
    // pending and can start the next.
    auto source = std::move(*pending_);
    pending_.reset();
    source.SetResult(std::move(files));
}

}  // namespace Orvel::UI::Controls::ViewerControl
