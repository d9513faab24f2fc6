/*
 * Carries out menu steps that wait for something or reach outside the shell. The methods that take
 * a QObject cast it to a view model, hold it in a QPointer and start a coroutine without waiting
 * for its end. The coroutines catch their own failures and hand them to the view model if it still
 * exists, while the handlers given to FireAndForget do nothing.
 */
#include "app/Views/ShellActions.h"

#include <QPointer>
#include <QUrl>

#include "ads/analytics/AppAnalytics.h"
#include "app/ViewModels/ViewModelBase.h"
#include "app/shell/BrandLoader.h"
#include "lib/utils/ui/UITools.h"
#include "platform/core/Task.h"

namespace Rivulo::Views {

namespace {

// The step's own names keep what the coroutine needs (no temporaries as await operands).
Platform::Task<void> PromptThenRun(QPointer<ViewModels::ViewModelBase> viewModel, std::string operation, QJSValue then) {
    try {
        Platform::Task<void> prompt = viewModel->AskUserPlayVideoAdAsync();
        co_await prompt;
    } catch (...) {
        if (viewModel) {
            viewModel->OnError(std::current_exception(), false, operation);
        }
        co_return;
    }
    // The view model can be destroyed during the prompt, which clears the QPointer; the step is
    // then dropped, although a call that had no view model from the start runs it at once.
    if (viewModel && then.isCallable()) {
        then.call();
    }
}

Platform::Task<void> Launch(QPointer<ViewModels::ViewModelBase> viewModel, QUrl link) {
    try {
        auto launcher = Orvel::UI::UITools::UriLauncher();
        if (launcher) {
            Platform::Task<bool> launched = launcher->LaunchUriAsync(link);
            co_await launched;
        }
    } catch (...) {
        if (viewModel) {
            viewModel->OnError(std::current_exception(), false, "AppendCommonItems");
        }
    }
}

}  // namespace

QString ShellActions::ReviewLink() {
    return QStringLiteral("ms-windows-store:REVIEW?PFN=") + QString::fromStdString(BrandLoader::CurrentPackageFamilyName());
}

void ShellActions::afterVideoAd(QObject* viewModel, const QString& operation, QJSValue then) {
    QPointer<ViewModels::ViewModelBase> model = qobject_cast<ViewModels::ViewModelBase*>(viewModel);
    // The cast gives null for a null object and for one of another type, so both cases skip the
    // prompt.
    if (!model) {
        if (then.isCallable()) {
            then.call();
        }
        return;
    }
    Platform::FireAndForget(PromptThenRun(model, operation.toStdString(), std::move(then)), [](std::exception_ptr) {});
}

void ShellActions::trackHamburger(const QString& action) {
    Orvel::Analytics::AppAnalytics::TrackEvent(Orvel::Analytics::EventLevel::Info, "Hamburger", action.toStdString());
}

void ShellActions::rate(QObject* viewModel) {
    QPointer<ViewModels::ViewModelBase> model = qobject_cast<ViewModels::ViewModelBase*>(viewModel);
    Platform::FireAndForget(Launch(model, QUrl(ReviewLink())), [](std::exception_ptr) {});
}

}  // namespace Rivulo::Views
