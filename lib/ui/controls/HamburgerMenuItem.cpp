/*
 * Hands the parent to BindableBase; members keep their in-class initial values.
 */
#include "lib/ui/controls/HamburgerMenuItem.h"

namespace Orvel::UI::UWP::Controls {

HamburgerMenuItem::HamburgerMenuItem(QObject* parent) : BindableBase(parent) {}

}  // namespace Orvel::UI::UWP::Controls
