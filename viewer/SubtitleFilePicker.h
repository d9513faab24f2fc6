#pragma once

// The subtitle files the user picks for the current video: several files of the types ".srt",
// ".idx" and ".sub" (in that order), the picker opening in the Videos folder. A cancelled pick gives
// none. The viewer control asks its picker; tests give it a fake.
//
// DialogSubtitleFilePicker is the layout's FileDialog (QtQuick.Dialogs, "SubtitleFileDialog"): the
// pick sets it up, opens it and ends with its accepted or rejected signal, or with none when the
// dialog is destroyed meanwhile. One pick at a time: a second while the dialog is open gives none
// at once. UI thread only.

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/core/Task.h"

namespace Orvel::UI::Controls::ViewerControl {

using PickedFiles = std::optional<std::vector<std::filesystem::path>>;

class ISubtitleFilePicker {
public:
    virtual ~ISubtitleFilePicker() = default;
    virtual Rivulo::Platform::Task<PickedFiles> PickMultipleFilesAsync() = 0;
};

class DialogSubtitleFilePicker final : public QObject, public ISubtitleFilePicker {
    Q_OBJECT

public:
    // `dialog`: a QtQuick.Dialogs FileDialog; a pick without one gives none.
    explicit DialogSubtitleFilePicker(QObject* dialog);
    ~DialogSubtitleFilePicker() override;

    Rivulo::Platform::Task<PickedFiles> PickMultipleFilesAsync() override;

private slots:
    void OnAccepted();
    void OnRejected();

private:
    void Finish(PickedFiles files);

    QPointer<QObject> dialog_;
    std::optional<Rivulo::Platform::TaskCompletionSource<PickedFiles>> pending_;
};

}  // namespace Orvel::UI::Controls::ViewerControl
