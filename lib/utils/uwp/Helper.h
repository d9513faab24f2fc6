#pragma once

// Which kind of device the app runs on. The answer comes from the device-family text, read at
// every call; on Linux that text is "Windows.Desktop", so the app behaves as on a desktop. Tests
// replace the text's source.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Orvel::Utils::UWP {

enum class DeviceFamilyType : uint32_t {
    None = 0,
    Unknown = 1,
    Desktop = 2,
    Mobile = 4,
    IoT = 8,
    SurfaceHub = 16,
    XBox = 32,
    Holographic = 64,
    All = 127,
};

constexpr DeviceFamilyType operator|(DeviceFamilyType a, DeviceFamilyType b) {
    return static_cast<DeviceFamilyType>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr DeviceFamilyType operator&(DeviceFamilyType a, DeviceFamilyType b) {
    return static_cast<DeviceFamilyType>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}
constexpr DeviceFamilyType operator~(DeviceFamilyType a) {
    return static_cast<DeviceFamilyType>(~static_cast<uint32_t>(a) & static_cast<uint32_t>(DeviceFamilyType::All));
}

class Helper {
public:
    // The device-family text; nullopt when the system has none.
    using DeviceFamilySource = std::function<std::optional<std::string>()>;

    static DeviceFamilyType GetDeviceFormFactorType();
    static bool IsMobile();
    static bool IsXBox();
    static bool IsDesktop();

    // The family a device-family text names (exact, case-sensitive); Unknown for none or any other.
    static DeviceFamilyType DeviceFamilyFromText(const std::optional<std::string_view>& text);

    // Replaces where the text comes from; an empty function restores this system's own text.
    static void SetDeviceFamilySource(DeviceFamilySource source);
    // This system's text: "Windows.Desktop".
    static std::optional<std::string> SystemDeviceFamily();
};

}  // namespace Orvel::Utils::UWP
