/*
 * Shows a document as editable text or as a plain data view, tracks unsaved edits and writes them
 * back. Loading and saving are coroutines that do file work on the pool executor and return to the
 * viewer's dispatcher before touching the control. Each holds its own copy of alive_ and checks it
 * after coming back, since the control may be destroyed meanwhile. Edits reach the modified state
 * through the editor's contentsChanged signal, which loading_ mutes while a load fills the editor;
 * SaveIfNeeded consults that state before the user moves on.
 */
#include "viewer/DocViewerControl.h"

#include <QQuickWindow>
#include <QTextDocument>

#include <fstream>
#include <iterator>
#include <system_error>

#include "lib/utils/ui/MessageDialogs.h"
#include "lib/utils/ui/ResourceLoader.h"
#include "platform/core/Executor.h"
#include "platform/storage/TransactedFile.h"
#include "viewer/ViewerControlBase.h"
#include "viewer/helper/ViewerControlViewModelBase.h"

namespace Orvel::UI::Controls::ViewerControl {

namespace Rules = Orvel::UI::Viewer::Rules;
namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;
using Rivulo::Platform::Task;

namespace {

constexpr const char* kHelperMap = "Orvel.UI.Viewer.Helper/Resources";

QString Text(const char* key) { return Orvel::UI::ResourceLoader(QString::fromLatin1(kHelperMap)).GetString(QString::fromLatin1(key)); }

// The document's text; DocumentError for a rich format, a file over 32 MiB or one that cannot be read.
std::string ReadDocument(const std::filesystem::path& file) {
    if (!Rules::IsReadableDocument(file.string())) throw DocumentError("no reader for this document format");
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) throw DocumentError("the document cannot be read");
    if (size > Rules::kMaxDocumentBytes) throw DocumentError("the document is larger than 32 MiB");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw DocumentError("the document cannot be opened");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Checked again on the bytes actually read, because the file may have grown since its size was
    // taken.
    if (bytes.size() > Rules::kMaxDocumentBytes) throw DocumentError("the document is larger than 32 MiB");
    return Rules::DocumentText(bytes);
}

// Turns a missing view model into an exception, so the coroutines can use the pointer they get
// without further null checks.
VC::ViewerControlViewModelBase* Checked(VC::ViewerControlViewModelBase* viewModel) {
    if (viewModel == nullptr) throw std::logic_error("the document view has no view model");
    return viewModel;
}

}  // namespace

DocViewerControl::DocViewerControl(QQuickItem* parent) : UserControlBase(parent) {}

// Running coroutines share this flag and outlive the control; once it is false they end without
// using any member.
DocViewerControl::~DocViewerControl() { alive_->store(false); }

void DocViewerControl::SetContactEmail(const QString& value) {
    if (contactEmail_ == value) return;
    contactEmail_ = value;
    emit contactEmailChanged();
}

void DocViewerControl::SetEditorDocument(QQuickTextDocument* document) {
    if (editor_ == document) return;
    // Document() reads editor_, so the old document has to be disconnected before editor_ is
    // replaced. Otherwise its edits would still mark this control as modified.
    if (QTextDocument* old = Document()) disconnect(old, nullptr, this, nullptr);
    editor_ = document;
    if (QTextDocument* now = Document()) connect(now, &QTextDocument::contentsChanged, this, &DocViewerControl::OnContentChanged);
    emit editorDocumentChanged();
}

QTextDocument* DocViewerControl::Document() const { return editor_ ? editor_->textDocument() : nullptr; }

QString DocViewerControl::EditorText() const { return Document() != nullptr ? Document()->toPlainText() : QString(); }

// Applies a change to the state and notifies only when IsModified flips. Further edits of a text
// that is already modified therefore raise no signals.
void DocViewerControl::SetModified(std::function<void(Rules::ModifiedState&)> change) {
    const bool before = modified_.IsModified();
    change(modified_);
    if (modified_.IsModified() != before) {
        OnPropertyChanged("IsContentModified");
        emit isContentModifiedChanged();
    }
}

void DocViewerControl::OnContentChanged() {
    // setPlainText emits contentsChanged as well; without this check each load would count as an
    // edit by the user.
    if (loading_) return;
    SetModified([](Rules::ModifiedState& s) { s.Edited(); });
}

// A read-only view never has changes to save, which also covers the time of a load, when readOnly_
// is set.
bool DocViewerControl::HaveUnsavedChanges() const {
    return viewModel_ != nullptr && viewModel_->IsDoc() && viewModel_->IsDocEditable() && modified_.IsModified() && !readOnly_;
}

Orvel::UI::IMessageDialogPresenter& DocViewerControl::Dialogs() {
    // Made on first use instead of in the constructor, because an item has no window until it is
    // placed in a scene.
    if (!dialogs_) dialogs_ = std::make_shared<Orvel::UI::QmlMessageDialogPresenter>(window());
    return *dialogs_;
}

void DocViewerControl::ReportError(std::exception_ptr error) {
    if (viewModel_ != nullptr) viewModel_->OnError(error);
}

// Returns true once the text is in the editor, and false on failure, on cancellation or when the
// control has gone. The cancellation source is read again after the awaits, so it must live until
// the task ends.
Task<bool> DocViewerControl::LoadDocViewAsync(std::filesystem::path file, Rivulo::Platform::CancellationTokenSource* cancellation) {
    auto alive = alive_;
    auto* viewModel = Checked(viewModel_);
    editorVisible_ = true;
    dataVisible_ = false;
    // Editing stays locked until the text has arrived; the last lines of a successful load lift
    // this if the view model allows editing.
    readOnly_ = true;
    emit viewChanged();
    viewModel->SetCanDelete(false);
    const Rivulo::Platform::CancellationToken token = cancellation != nullptr ? cancellation->Token() : Rivulo::Platform::CancellationToken{};
    std::exception_ptr failure;
    std::string text;
    try {
        co_await Rivulo::Platform::ResumeOn(Rivulo::Platform::PoolExecutor());
        text = ReadDocument(file);
        // Cancellation is tested after the read and again after the thread switch, so a cancelled
        // load does not replace the editor's text.
        token.ThrowIfCancellationRequested();
        co_await Rivulo::Platform::ResumeOn(ViewerControlBase::Dispatcher());
        if (!alive->load()) co_return false;
        token.ThrowIfCancellationRequested();
        if (Document() == nullptr) throw DocumentError("the document view has no editor");
        loading_ = true;
        Document()->setPlainText(QString::fromStdString(text));
        loading_ = false;
        // The fresh text is the new baseline, so edits to the previous document no longer count.
        SetModified([](Rules::ModifiedState& s) { s.Reset(); });
    } catch (...) {
        // A catch block cannot contain co_await, so the exception is only noted here and handled
        // below.
        failure = std::current_exception();
    }
    if (failure) {
        // The failure may have been thrown on a pool thread, so the dispatcher comes first, before
        // any member is used.
        co_await Rivulo::Platform::ResumeOn(ViewerControlBase::Dispatcher());
        if (!alive->load()) co_return false;
        // Lowered here too, for the case that filling the editor threw while it was set.
        loading_ = false;
        viewModel->SetIsDocEditable(false);
        // A cancelled load ends silently; the user sees a message only for real failures.
        if (!(cancellation != nullptr && cancellation->IsCancellationRequested())) co_await ShowErrorMessage();
        co_return false;
    }
    readOnly_ = !viewModel->IsDocEditable();
    emit viewChanged();
    co_return true;
}

// Switches to the data view at once and fills in the text when it arrives. If the item has no
// text, dataText_ keeps its earlier value.
Task<void> DocViewerControl::LoadDataViewAsync(std::shared_ptr<VC::ViewerItem> item) {
    auto alive = alive_;
    dataVisible_ = true;
    editorVisible_ = false;
    emit viewChanged();
    if (!item || !item->Item()) co_return;
    auto reading = item->Item()->GetTextContentAsync();
    const std::optional<std::string> text = co_await reading;
    co_await Rivulo::Platform::ResumeOn(ViewerControlBase::Dispatcher());
    if (!alive->load() || !text) co_return;
    const std::string_view shown = Rules::DataViewText(*text);
    dataText_ = QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
    emit viewChanged();
}

// Tells the caller whether it may go on. True when there is nothing to save, after Save has
// finished, or for Don't save; false for Cancel or any other answer.
Task<bool> DocViewerControl::SaveIfNeeded() {
    if (!HaveUnsavedChanges()) co_return true;
    QString name;
    if (viewModel_->SelectedItem() && viewModel_->SelectedItem()->Item()) {
        name = QString::fromStdString(viewModel_->SelectedItem()->Item()->Name());
    }
    Orvel::UI::MessageDialogRequest request;
    request.Content = Text("SaveMessage").replace(QStringLiteral("{0}"), name);
    // The answer comes back as one of these ids and is compared as text below, while the two
    // indexes that follow are positions in this list.
    request.Commands = {{QStringLiteral("0"), Text("SaveButton")},
                        {QStringLiteral("1"), Text("DontSaveButton")},
                        {QStringLiteral("2"), Text("CancelButton")}};
    request.DefaultCommandIndex = 0;
    request.CancelCommandIndex = 2;
    auto asked = Dialogs().ShowAsync(std::move(request));
    const QString chosen = co_await asked;
    if (chosen == QLatin1String("0")) {
        co_await SaveAsync();
        co_return true;
    }
    co_return chosen == QLatin1String("1");
}

Task<void> DocViewerControl::SaveAsync() {
    // A second save while one is running returns at once, so two of them never write the same file
    // together.
    if (saving_) co_return;
    auto* viewModel = Checked(viewModel_);
    const VC::ViewerItemPtr selected = viewModel->SelectedItem();
    auto doc = selected ? std::dynamic_pointer_cast<IDocItem>(selected->Item()) : nullptr;
    saving_ = true;
    if (selected && selected->Item()) selected->Item()->SetRetrievingContent(true);
    auto alive = alive_;
    // The mark ties this save to the state at its start; SaveSucceeded gets it back to tell
    // whether edits came later.
    const std::uint64_t startedAt = modified_.BeginSave();
    std::exception_ptr failure;
    try {
        std::filesystem::path file;
        if (doc) file = co_await doc->GetContentAsync();
        co_await Rivulo::Platform::ResumeOn(ViewerControlBase::Dispatcher());
        // The path stays empty when the selected item is not an IDocItem; nothing is written then
        // and the modified state is left as it is.
        if (!file.empty() && alive->load()) {
            // The text is copied out while still on the dispatcher, because the editor's document
            // must not be read from a pool thread.
            const std::string text = EditorText().toStdString();
            co_await Rivulo::Platform::ResumeOn(Rivulo::Platform::PoolExecutor());
            Rivulo::Platform::WriteFileTransacted(file, std::string_view(text));
            auto saved = doc->SaveAsync(file);  // awaited tasks are named (GCC 12 and temporaries in co_await)
            co_await saved;
            co_await Rivulo::Platform::ResumeOn(ViewerControlBase::Dispatcher());
            // Only a save that got through clears the state, unless the text changed meanwhile.
            if (alive->load()) SetModified([startedAt](Rules::ModifiedState& s) { s.SaveSucceeded(startedAt); });
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Success and failure both pass through here, so saving_ and the item's retrieving mark are
    // reset in either case.
    co_await Rivulo::Platform::ResumeOn(ViewerControlBase::Dispatcher());
    if (!alive->load()) co_return;
    saving_ = false;
    if (selected && selected->Item()) selected->Item()->SetRetrievingContent(false);
    if (failure) co_await ShowErrorMessage();
}

void DocViewerControl::Save() {
    // The callback tests its own copy of the flag before using this, since the control may be gone
    // when an error arrives.
    Rivulo::Platform::FireAndForget(SaveAsync(), [alive = alive_, this](std::exception_ptr error) {
        if (alive->load()) ReportError(error);
    });
}

Task<void> DocViewerControl::ShowErrorMessage() {
    try {
        Orvel::UI::MessageDialogRequest request;
        request.Content = Text("DocumentError").replace(QStringLiteral("{0}"), contactEmail_);
        auto shown = Dialogs().ShowAsync(std::move(request));
        co_await shown;
    } catch (...) {
        // The message is all there is to say; a dialog that cannot show changes nothing.
    }
}

// Returns true when the key was handled. Ctrl+P and Ctrl+S count only without Shift or Alt, so
// Ctrl+Shift+S returns false, while Escape works with any modifiers.
bool DocViewerControl::onEditorKeyDown(int key, int modifiers) {
    const auto held = Qt::KeyboardModifiers(modifiers);
    const bool control = held.testFlag(Qt::ControlModifier);
    const bool others = held.testFlag(Qt::ShiftModifier) || held.testFlag(Qt::AltModifier);
    if (control && !others && key == Qt::Key_P) {
        if (viewModel_ != nullptr && viewModel_->PrintCommand() != nullptr) viewModel_->PrintCommand()->Execute();
        return true;
    }
    if (control && !others && key == Qt::Key_S) {
        Save();
        return true;
    }
    if (key == Qt::Key_Escape) {
        if (viewModel_ != nullptr) viewModel_->GoBack();
        return true;
    }
    return false;
}

void DocViewerControl::onUnloaded() {
    try {
        // Hides the editor once; a repeated call finds it hidden and emits nothing.
        if (!editorVisible_) return;
        editorVisible_ = false;
        emit viewChanged();
    } catch (...) {
        ReportError(std::current_exception());
    }
}

}  // namespace Orvel::UI::Controls::ViewerControl
