/*
 * Carries the untyped reads and writes beneath the header's typed options, turning exceptions into
 * an absent value or a dropped write.
 */
#include "lib/utils/SettingsOption.h"

namespace Orvel::Utils {

std::optional<Rivulo::Platform::SettingValue> SettingsOption::Read(bool roaming, std::string_view key) const noexcept {
    try {
        // The overridable container getters are called inside the try block, since an exception
        // leaving this noexcept function would end the program.
        Container container = roaming ? RoamingSettings() : LocalSettings();
        return container.TryGetValue(key);
    } catch (...) {
        return std::nullopt;
    }
}

void SettingsOption::Write(bool roaming, std::string_view key, Rivulo::Platform::SettingValue value) noexcept {
    try {
        Container container = roaming ? RoamingSettings() : LocalSettings();
        container.SetValue(key, std::move(value));
    } catch (...) {
        // Option writes report nothing; the container keeps its previous state.
    }
}

}  // namespace Orvel::Utils
