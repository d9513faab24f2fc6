#pragma once

// Sending the playing media to another device. A source of devices (ICastingDeviceSource) lists
// what can take a stream and opens connections to it; the picker shows its devices and reports the
// user's choice or the dismissal. This desktop has no casting service: there is no source, so
// IsCastingSupported is false and the viewer offers no cast button. Tests give a source of their
// own. The picker's events come on whatever thread the source uses; their handlers marshal.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Task.h"

namespace Rivulo::Platform::Casting {

struct CastingDevice {
    std::string Id;
    std::string FriendlyName;
    bool operator==(const CastingDevice&) const = default;
};

enum class CastingConnectionErrorStatus { Succeeded = 0, DeviceDidNotRespond = 1, DeviceError = 2, DeviceLocked = 3,
                                          ProtectedPlaybackFailed = 4, InvalidCastingSource = 5, Unknown = 6 };

// What is cast: the player's stream, named by the caller.
struct CastingSource {
    std::string Description;
};

class ICastingConnection {
public:
    virtual ~ICastingConnection() = default;
    virtual Task<CastingConnectionErrorStatus> RequestStartCastingAsync(CastingSource source) = 0;
    virtual Task<void> DisconnectAsync() = 0;
};

class ICastingDeviceSource {
public:
    virtual ~ICastingDeviceSource() = default;
    virtual std::vector<CastingDevice> Devices(bool supportsVideo) = 0;
    virtual std::unique_ptr<ICastingConnection> CreateCastingConnection(const CastingDevice& device) = 0;
    // The picker is on screen (a real source shows its list here).
    virtual void ShowPicker(const std::vector<CastingDevice>& devices) = 0;
};

// The desktop's source: none here.
std::shared_ptr<ICastingDeviceSource> SystemCastingSource();
bool IsCastingSupported(const ICastingDeviceSource* source);

struct CastingDevicePickerFilter {
    bool SupportsVideo = false;
    bool SupportsAudio = true;
    bool SupportsPictures = false;
};

class CastingDevicePicker {
public:
    using SelectedHandler = std::function<void(const CastingDevice&)>;
    using DismissedHandler = std::function<void()>;

    explicit CastingDevicePicker(std::shared_ptr<ICastingDeviceSource> source) : source_(std::move(source)) {}

    CastingDevicePickerFilter Filter;
    void SetCastingDeviceSelected(SelectedHandler handler);
    void SetCastingDevicePickerDismissed(DismissedHandler handler);
    void Show();
    // The user's answer, as the source reports it.
    void Select(const CastingDevice& device);
    void Dismiss();
    ICastingDeviceSource& Source() const { return *source_; }

private:
    std::shared_ptr<ICastingDeviceSource> source_;
    std::mutex mutex_;
    SelectedHandler selected_;
    DismissedHandler dismissed_;
};

}  // namespace Rivulo::Platform::Casting
