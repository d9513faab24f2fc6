#pragma once

// Keeping the screen awake while a video plays or a slide show runs: the platform's display
// request (the session's screen-saver inhibition in the app; tests fake it). The view model holds
// at most one activation.

#include "platform/power/IDisplayRequest.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

using IDisplayRequest = Rivulo::Platform::IDisplayRequest;

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
