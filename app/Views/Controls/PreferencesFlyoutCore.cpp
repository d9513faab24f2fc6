/*
 * Runs the flyout's two commands: a plain reset, and a removal of all files that first asks in a
 * message dialog. The removal is a coroutine that may outlive both this object and the view model,
 * so it keeps weak handles to them and checks these after each wait. The asking flag spans the
 * dialog and the removal.
 */
#include "app/Views/Controls/PreferencesFlyoutCore.h"

#include <exception>

#include "app/Views/Rules/FlyoutRules.h"

namespace Rivulo::Views {

namespace {

QString Text(std::string_view key) {
    // GetString takes a C string and a string_view need not end in a null character, hence the
    // copy.
    return ViewModels::ViewModelBase::GetString(std::string(key).c_str());
}
QString Latin1(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

void PreferencesFlyoutCore::SetViewModel(ViewModels::PreferencesViewModel* viewModel) {
    if (viewModel_ == viewModel) {
        return;
    }
    viewModel_ = viewModel;
    emit viewModelChanged();
}

void PreferencesFlyoutCore::SetAsking(bool asking) {
    if (asking_ != asking) {
        asking_ = asking;
        emit askingChanged();
    }
}

void PreferencesFlyoutCore::onReset() {
    if (viewModel_) {
        viewModel_->Reset();
    }
}

void PreferencesFlyoutCore::onRemoveAllFiles() { Platform::FireAndForget(RemoveAllFilesAsync()); }

Platform::Task<void> PreferencesFlyoutCore::RemoveAllFilesAsync() {
    // The flag is set before the first co_await, so a second request on the UI thread returns
    // here, without a removeAllFinished signal.
    if (!viewModel_ || asking_) {
        co_return;
    }
    // Everything needed after the wait is taken into locals now. A view model set while the dialog
    // is open does not redirect the removal, since the link stays with the one that asked.
    QPointer<PreferencesFlyoutCore> self(this);
    const ViewModels::UiLink link = viewModel_->Link();
    auto dialogs = viewModel_->Services().Dialogs;
    QString chosen;
    SetAsking(true);
    try {
        if (!dialogs) {
            // Thrown inside the try, so a missing presenter is reported like a failed dialog and
            // the asking flag is still cleared below.
            throw std::runtime_error("no message dialogs");
        }
        const Rules::RemoveAllDialogPlan plan = Rules::RemoveAllDialog();
        Orvel::UI::MessageDialogRequest request;
        request.Content = Text(plan.ContentKey);
        request.Title = Text(plan.TitleKey);
        for (const Rules::DialogCommand& command : plan.Commands) {
            request.Commands.push_back({Latin1(command.Id), Text(command.LabelKey)});
        }
        request.DefaultCommandIndex = plan.DefaultCommandIndex;
        request.CancelCommandIndex = plan.CancelCommandIndex;
        chosen = co_await dialogs->ShowAsync(std::move(request));
        if (Rules::RemovesAllFiles(chosen.toStdString())) {
            auto* vm = static_cast<ViewModels::PreferencesViewModel*>(link.Get());
            if (vm != nullptr) {
                co_await vm->RemoveAllFiles();
            }
        }
    } catch (...) {
        if (auto* vm = link.Get()) {
            vm->OnError(std::current_exception(), false, "OnRemoveAllFiles");
        }
    }
    // Members may be touched only through self from here on, as this object may have been
    // destroyed during a wait.
    if (self) {
        self->SetAsking(false);
        emit self->removeAllFinished(chosen);
    }
}

}  // namespace Rivulo::Views
