#pragma once

// Keeping the screen awake while a video plays or a slide show runs. The app fills this with the
// session's screen-saver inhibition; tests fake it. Called on the UI thread; Acquire and Release
// alternate (the view model holds at most one request).

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

class IDisplayRequest {
public:
    virtual ~IDisplayRequest() = default;
    virtual void RequestActive() = 0;
    virtual void RequestRelease() = 0;
};

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
