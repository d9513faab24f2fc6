/*
 * Shows Qt Quick's file and folder dialogs and returns the chosen local paths. Both pick methods
 * build the dialog's properties, starting in the folder last used under the given settings id, and
 * await RunDialogAsync, which turns the dialog's signals into one task result. After a choice the
 * folder is stored for the next time. A missing engine, a dialog that cannot be made and a
 * cancelled one all give an empty answer.
 */
#include "app/ViewModels/FilePicker.h"

#include <QQmlComponent>
#include <QStandardPaths>
#include <QUrl>

#include "app/shell/QmlPicturePicker.h"
#include "platform/storage/SettingsContainer.h"

namespace Rivulo::ViewModels {

namespace {

Platform::SettingsContainer Pickers() { return Platform::SettingsContainer::Local().CreateContainer("Pickers"); }

QUrl StartFolder(const QString& settingsId) {
    if (auto folder = QmlFilePicker::LastFolder(settingsId)) {
        return QUrl::fromLocalFile(QString::fromStdString(folder->string()));
    }
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

// Opens the dialog made from the QML text; the answer is its urls (none when cancelled).
Platform::Task<QList<QUrl>> RunDialogAsync(QQmlEngine* engine, QByteArray qml, QVariantMap properties,
                                           const char* resultProperty) {
    // The types exist only in QML, so the dialog is made from text, and its signals, properties
    // and open() are reached by name.
    QQmlComponent component(engine);
    component.setData(qml, QUrl());
    QObject* dialog = component.createWithInitialProperties(properties);
    // A failed creation, for instance when the QML module is not installed, looks like a cancel to
    // the caller.
    if (dialog == nullptr) {
        co_return QList<QUrl>{};
    }
    dialog->setParent(engine);  // goes with the engine
    dialog->setProperty("parentWindow", QVariant::fromValue(Detail::DialogParentWindow()));
    Platform::TaskCompletionSource<QList<QUrl>> source;
    auto* relay = new Detail::PickerRelay();
    relay->setParent(dialog);
    // Becomes null if the dialog is destroyed first, which the callback checks before it touches
    // the dialog.
    QPointer<QObject> guard = dialog;
    std::string property = resultProperty;
    relay->Done = [source, guard, property](bool accepted) {
        QList<QUrl> chosen;
        if (accepted && guard) {
            const QVariant value = guard->property(property.c_str());
            // The file dialog's selectedFiles is a list of urls, the folder dialog's
            // selectedFolder a single one; both end up as a list.
            if (value.canConvert<QList<QUrl>>()) {
                chosen = value.value<QList<QUrl>>();
            } else if (value.toUrl().isValid()) {
                chosen.push_back(value.toUrl());
            }
        }
        // The choice is read before the dialog is released, and deletion is deferred because this
        // runs inside the dialog's own signal.
        source.TrySetResult(chosen);
        if (guard) {
            guard->deleteLater();
        }
    };
    QObject::connect(dialog, SIGNAL(accepted()), relay, SLOT(Accepted()));
    QObject::connect(dialog, SIGNAL(rejected()), relay, SLOT(Rejected()));
    // Ends the wait if the dialog goes away unanswered, for example with the engine; otherwise the
    // awaiting coroutine would never resume. After a normal answer the result is already set and
    // this attempt does nothing.
    QObject::connect(dialog, &QObject::destroyed, [source] { source.TrySetResult(QList<QUrl>{}); });
    QMetaObject::invokeMethod(dialog, "open");
    co_return co_await source.GetTask();
}

}  // namespace

// Gives a folder only if the stored value is a string and still names a directory. The error_code
// overload makes an unreachable path count as no folder instead of throwing.
std::optional<std::filesystem::path> QmlFilePicker::LastFolder(const QString& settingsId) {
    auto value = Pickers().TryGetValue(settingsId.toStdString());
    if (!value || !std::holds_alternative<std::string>(*value)) {
        return std::nullopt;
    }
    std::filesystem::path folder = std::get<std::string>(*value);
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return std::nullopt;
    }
    return folder;
}

void QmlFilePicker::RememberFolder(const QString& settingsId, const std::filesystem::path& folder) {
    Pickers().SetValue(settingsId.toStdString(), Platform::SettingValue(folder.string()));
}

Platform::Task<std::vector<std::filesystem::path>> QmlFilePicker::PickFilesAsync(QString settingsId,
                                                                                 QStringList fileTypes, bool multiple) {
    std::vector<std::filesystem::path> files;
    if (!engine_) {
        co_return files;
    }
    // All types go into a single filter entry, so they show together: ".a" and ".b" become "*.a
    // *.b".
    QStringList patterns;
    for (const QString& type : fileTypes) {
        patterns << QLatin1Char('*') + type;
    }
    QVariantMap properties{{QStringLiteral("nameFilters"), QStringList{patterns.join(QLatin1Char(' '))}},
                           {QStringLiteral("currentFolder"), StartFolder(settingsId)}};
    QByteArray qml = multiple ? QByteArrayLiteral("import QtQuick.Dialogs\nFileDialog { fileMode: FileDialog.OpenFiles }\n")
                              : QByteArrayLiteral("import QtQuick.Dialogs\nFileDialog { fileMode: FileDialog.OpenFile }\n");
    const QList<QUrl> chosen = co_await RunDialogAsync(engine_.data(), std::move(qml), std::move(properties), "selectedFiles");
    for (const QUrl& url : chosen) {
        if (url.isLocalFile()) {
            files.emplace_back(url.toLocalFile().toStdString());
        }
    }
    // A cancelled dialog keeps the folder remembered before. For several files, the first one's
    // folder counts.
    if (!files.empty()) {
        RememberFolder(settingsId, files.front().parent_path());
    }
    co_return files;
}

Platform::Task<std::optional<std::filesystem::path>> QmlFilePicker::PickFolderAsync(QString settingsId) {
    if (!engine_) {
        co_return std::nullopt;
    }
    QVariantMap properties{{QStringLiteral("currentFolder"), StartFolder(settingsId)}};
    QByteArray qml = QByteArrayLiteral("import QtQuick.Dialogs\nFolderDialog {}\n");
    const QList<QUrl> chosen = co_await RunDialogAsync(engine_.data(), std::move(qml), std::move(properties), "selectedFolder");
    if (chosen.isEmpty() || !chosen.front().isLocalFile()) {
        co_return std::nullopt;
    }
    std::filesystem::path folder = chosen.front().toLocalFile().toStdString();
    // The chosen folder itself is stored, not its parent, so the next dialog opens inside it.
    RememberFolder(settingsId, folder);
    co_return folder;
}

}  // namespace Rivulo::ViewModels
