#pragma once

// A request that keeps the screen on (no screen saver, no blanking) while it is active: the
// viewer's playback and the background manager's prevent-sleep hold one. RequestActive and
// RequestRelease pair up; the screen may go dark again once every activation was released, or when
// the request goes. A release with nothing active does nothing.
//
// Called on the UI thread.

namespace Rivulo::Platform {

class IDisplayRequest {
public:
    virtual ~IDisplayRequest() = default;
    virtual void RequestActive() = 0;
    virtual void RequestRelease() = 0;
};

}  // namespace Rivulo::Platform
