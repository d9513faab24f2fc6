#pragma once

// The document area of the viewer screen (DocViewerControl.qml is its layout): a document item's
// text file in an editable text area ("RichTextEditor"), saved back through the item; a data item's
// text in a read-only view ("DataTextBlock", its first 1 MiB). It asks before unsaved changes are
// lost and reports load and save failures with the "DocumentError" message.
//
// Documents are plain text (UTF-8, else Latin-1), at most 32 MiB; ".rtf", ".doc" and ".docx" have
// no reader here and fail like a damaged file. The modified state is cleared only by a save that
// succeeded, and stays when the text was edited while the save ran.
//
// Dialogs go through an IMessageDialogPresenter (the QML one of the control's window unless one
// is given). UI thread only; reading and writing the file happen on the pool.

#include <QPointer>
#include <QQuickTextDocument>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "lib/utils/ui/UITools.h"
#include "lib/utils/ui/VisualStates.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Task.h"
#include "viewer/rules/DocumentText.h"

class QTextDocument;

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {
class ViewerControlViewModelBase;
class ViewerItem;
}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl

namespace Orvel::UI::Controls::ViewerControl {

class DocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DocViewerControl : public Orvel::UI::UserControlBase {
    Q_OBJECT
    QML_NAMED_ELEMENT(DocViewerControlCore)
    Q_PROPERTY(QString contactEmail READ ContactEmail WRITE SetContactEmail NOTIFY contactEmailChanged)
    Q_PROPERTY(bool isContentModified READ IsContentModified NOTIFY isContentModifiedChanged)
    Q_PROPERTY(bool isEditorVisible READ IsEditorVisible NOTIFY viewChanged)
    Q_PROPERTY(bool isDataVisible READ IsDataVisible NOTIFY viewChanged)
    Q_PROPERTY(bool isReadOnly READ IsReadOnly NOTIFY viewChanged)
    Q_PROPERTY(QString dataText READ DataText NOTIFY viewChanged)
    Q_PROPERTY(QQuickTextDocument* editorDocument READ EditorDocument WRITE SetEditorDocument NOTIFY editorDocumentChanged)

public:
    using ViewModelBase = Orvel::UI::Viewer::Helper::Controls::ViewerControl::ViewerControlViewModelBase;

    explicit DocViewerControl(QQuickItem* parent = nullptr);
    ~DocViewerControl() override;

    ViewModelBase* ViewModel() const { return viewModel_; }
    void SetViewModel(ViewModelBase* viewModel) { viewModel_ = viewModel; }
    QString ContactEmail() const { return contactEmail_; }
    void SetContactEmail(const QString& value);
    void SetDialogs(std::shared_ptr<Orvel::UI::IMessageDialogPresenter> dialogs) { dialogs_ = std::move(dialogs); }

    bool IsContentModified() const { return modified_.IsModified(); }
    bool IsEditorVisible() const { return editorVisible_; }
    bool IsDataVisible() const { return dataVisible_; }
    bool IsReadOnly() const { return readOnly_; }
    QString DataText() const { return dataText_; }
    QQuickTextDocument* EditorDocument() const { return editor_; }
    void SetEditorDocument(QQuickTextDocument* document);
    QString EditorText() const;

    bool HaveUnsavedChanges() const;
    Rivulo::Platform::Task<bool> LoadDocViewAsync(std::filesystem::path file, Rivulo::Platform::CancellationTokenSource* cancellation);
    Rivulo::Platform::Task<void> LoadDataViewAsync(std::shared_ptr<Orvel::UI::Viewer::Helper::Controls::ViewerControl::ViewerItem> item);
    // True when the caller may go on (nothing to save, saved, or not to be saved); false: cancelled.
    Rivulo::Platform::Task<bool> SaveIfNeeded();
    Rivulo::Platform::Task<void> SaveAsync();
    Rivulo::Platform::Task<void> ShowErrorMessage();
    void Save();

    // The editor's keys: Ctrl+S saves, Ctrl+P prints, Escape goes back. True when handled.
    Q_INVOKABLE bool onEditorKeyDown(int key, int modifiers);
    Q_INVOKABLE void save() { Save(); }
    Q_INVOKABLE void onUnloaded();

signals:
    void contactEmailChanged();
    void isContentModifiedChanged();
    void viewChanged();
    void editorDocumentChanged();

private:
    void OnContentChanged();
    void SetModified(std::function<void(Orvel::UI::Viewer::Rules::ModifiedState&)> change);
    Orvel::UI::IMessageDialogPresenter& Dialogs();
    QTextDocument* Document() const;
    void ReportError(std::exception_ptr error);

    ViewModelBase* viewModel_ = nullptr;
    QString contactEmail_;
    std::shared_ptr<Orvel::UI::IMessageDialogPresenter> dialogs_;
    QPointer<QQuickTextDocument> editor_;
    Orvel::UI::Viewer::Rules::ModifiedState modified_;
    bool loading_ = false;
    bool saving_ = false;
    bool editorVisible_ = false, dataVisible_ = false, readOnly_ = true;
    QString dataText_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace Orvel::UI::Controls::ViewerControl
