#pragma once

// The system back button and back requests, as state: a Linux window has no system back button,
// so its visibility is only kept for the controls that save and restore it. Back requests come
// from keys (Backspace, Escape, Qt::Key_Back) and the mouse back button, which the controls
// handle themselves. UI thread only.

namespace Orvel::UI::UWP::Controls {

enum class AppViewBackButtonVisibility : int { Visible = 0, Collapsed = 1, Disabled = 2 };

struct BackRequestedEventArgs {
    bool Handled = false;
};

class SystemNavigationManager {
public:
    static Controls::AppViewBackButtonVisibility AppViewBackButtonVisibility();
    static void SetAppViewBackButtonVisibility(Controls::AppViewBackButtonVisibility value);
};

}  // namespace Orvel::UI::UWP::Controls
