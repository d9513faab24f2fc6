/*
 * Keeps the state of the shell's sub-panes and supplies its home command, which closes the current
 * pane before asking the navigator for the main page.
 */
#include "app/ViewModels/NavigationControlViewModel.h"

namespace Rivulo::ViewModels {

NavigationControlViewModel::NavigationControlViewModel(QObject* parent, std::shared_ptr<const ViewModelServices> services)
    : ViewModelBase(parent, services) {
    commonOperations_ = new CommonOperationsViewModel(this, ServicesPtr());
}

bool NavigationControlViewModel::CanGoBack() const {
    const auto& navigator = Services().Navigator;
    return navigator && navigator->CanGoBack();
}

Orvel::UI::RelayCommand* NavigationControlViewModel::GoHomeCommand() {
    // Created on first use and owned by this model, so later reads return the same object.
    if (goHomeCommand_ == nullptr) {
        goHomeCommand_ = new Orvel::UI::RelayCommand(
            Orvel::UI::RelayCommand::Action([this] {
                SetOpenedSubpane(openedSubpane_, false);
                if (const auto& navigator = Services().Navigator) {
                    navigator->Navigate(QStringLiteral("MainPage"), QVariant());
                }
            }),
            {}, this);
    }
    return goHomeCommand_;
}

// Both fields are set before the notifications, because listeners read them back. All the pane
// properties are announced, since opening one pane closes another.
void NavigationControlViewModel::SetOpenedSubpane(SubPaneType type, bool opened) {
    isSubPaneOpened_ = opened;
    openedSubpane_ = type;
    for (const char* name : Rules::SubPaneNotifications) {
        OnPropertyChanged(name);
    }
}

}  // namespace Rivulo::ViewModels
