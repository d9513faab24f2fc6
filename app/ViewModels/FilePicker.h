#pragma once

// The file and folder pickers of the view models: QtQuick.Dialogs' FileDialog and FolderDialog in
// the given QML engine. Each settings id keeps the folder last picked from (the local settings
// container "Pickers"), where its next dialog opens; an id without one opens in Documents.
//
// UI thread only. A dialog that cannot be made, or goes away unanswered, picks nothing.

#include <QPointer>
#include <QQmlEngine>

#include <filesystem>
#include <optional>

#include "app/ViewModels/ViewModelServices.h"

namespace Rivulo::ViewModels {

class QmlFilePicker final : public IFilePicker {
public:
    explicit QmlFilePicker(QQmlEngine* engine) : engine_(engine) {}

    Platform::Task<std::vector<std::filesystem::path>> PickFilesAsync(QString settingsId, QStringList fileTypes,
                                                                      bool multiple) override;
    Platform::Task<std::optional<std::filesystem::path>> PickFolderAsync(QString settingsId) override;

    // The folder the id last picked from, while it exists.
    static std::optional<std::filesystem::path> LastFolder(const QString& settingsId);
    static void RememberFolder(const QString& settingsId, const std::filesystem::path& folder);

private:
    QPointer<QQmlEngine> engine_;
};

}  // namespace Rivulo::ViewModels
