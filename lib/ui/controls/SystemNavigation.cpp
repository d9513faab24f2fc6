/*
 * Keeps one back button visibility for the whole process: setting it only replaces the value that
 * later reads return.
 */
#include "lib/ui/controls/SystemNavigation.h"

namespace Orvel::UI::UWP::Controls {

namespace {
// Collapsed until the first set.
Controls::AppViewBackButtonVisibility backButtonVisibility = Controls::AppViewBackButtonVisibility::Collapsed;
}

Controls::AppViewBackButtonVisibility SystemNavigationManager::AppViewBackButtonVisibility() {
    return backButtonVisibility;
}

void SystemNavigationManager::SetAppViewBackButtonVisibility(Controls::AppViewBackButtonVisibility value) {
    backButtonVisibility = value;
}

}  // namespace Orvel::UI::UWP::Controls
