/*
 * Tells which family of device the app runs on by mapping a text to an enum value. The text comes
 * from a replaceable function, kept in one process-wide state behind a mutex, or from
 * SystemDeviceFamily when none is set. No answer is kept, so a new source counts from the next
 * query on.
 */
#include "lib/utils/uwp/Helper.h"

#include <mutex>
#include <utility>

namespace Orvel::Utils::UWP {

namespace {

struct SourceState {
    std::mutex mutex;
    Helper::DeviceFamilySource source;
};

// Never destroyed: the device family may be asked from threads running at exit.
SourceState& State() {
    static SourceState* state = new SourceState();
    return *state;
}

}  // namespace

std::optional<std::string> Helper::SystemDeviceFamily() { return std::string("Windows.Desktop"); }

void Helper::SetDeviceFamilySource(DeviceFamilySource source) {
    std::lock_guard lock(State().mutex);
    State().source = std::move(source);
}

DeviceFamilyType Helper::DeviceFamilyFromText(const std::optional<std::string_view>& text) {
    if (!text) {
        return DeviceFamilyType::Unknown;
    }
    static constexpr std::pair<std::string_view, DeviceFamilyType> table[] = {
        {"Windows.Mobile", DeviceFamilyType::Mobile},
        {"Windows.Desktop", DeviceFamilyType::Desktop},
        {"Windows.Xbox", DeviceFamilyType::XBox},
        {"Windows.Universal", DeviceFamilyType::IoT},
        {"Windows.Team", DeviceFamilyType::SurfaceHub},
        {"Windows.Holographic", DeviceFamilyType::Holographic},
    };
    for (const auto& [name, family] : table) {
        if (*text == name) {
            return family;
        }
    }
    return DeviceFamilyType::Unknown;
}

DeviceFamilyType Helper::GetDeviceFormFactorType() {
    DeviceFamilySource source;
    {
        // The source is copied under the lock and called after its release, so a slow source holds
        // up no other thread, and one that itself calls SetDeviceFamilySource does not deadlock.
        std::lock_guard lock(State().mutex);
        source = State().source;
    }
    std::optional<std::string> text = source ? source() : SystemDeviceFamily();
    // The view points into the local text, which outlives the call.
    return DeviceFamilyFromText(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

bool Helper::IsMobile() { return GetDeviceFormFactorType() == DeviceFamilyType::Mobile; }
bool Helper::IsXBox() { return GetDeviceFormFactorType() == DeviceFamilyType::XBox; }
bool Helper::IsDesktop() { return GetDeviceFormFactorType() == DeviceFamilyType::Desktop; }

}  // namespace Orvel::Utils::UWP
