#pragma once

// The app's local and roaming settings: containers of typed values by text key, with named
// sub-containers. Each root container is one JSON file (the local one in the local folder, the
// roaming one in the roaming folder, both named "settings.json") in which every value keeps its
// type, so a value written as an integer reads back only as an integer.
//
// Each file has one process-wide in-memory store under a lock; reads come from memory and never
// wait for a write to reach the disk. A write goes through the transacted whole-file write and
// returns once the file is on disk; if the write fails, memory stays as it was and the call throws
// (every write gathered into that one fails alike). Writers that arrive while a write runs are
// gathered into the next one. A file that cannot be parsed is moved
// aside to "settings.json.corrupt" and the container starts empty. Linux has no roaming: the
// roaming container is a second, separate store on this device.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Rivulo::Platform {

// A time span in 100-nanosecond ticks.
using TimeSpan = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;

// The types a setting can have. Texts are UTF-8.
using SettingValue = std::variant<bool, int32_t, double, std::string, TimeSpan>;

namespace Detail {
class SettingsStore;
}

class SettingsContainer {
public:
    // The app's local settings (this device only) and roaming settings. Both resolve the folder
    // anew at every call, so they follow RIVULO_HOME. Nothing is read or created until used.
    static SettingsContainer Local();
    static SettingsContainer Roaming();
    // The root container kept in the given file (the same store for the same path).
    static SettingsContainer FromFile(const std::filesystem::path& file);

    // Sub-containers nest at most this deep.
    static constexpr size_t MaxDepth = 32;

    // The container's name; empty for a root.
    std::string_view Name() const noexcept;
    const std::filesystem::path& FilePath() const noexcept;

    std::optional<SettingValue> TryGetValue(std::string_view key) const;
    bool HasValue(std::string_view key) const;
    // The keys of this container's values, in byte order.
    std::vector<std::string> Keys() const;

    // Creates or replaces the value. StorageError when the key or a text is not UTF-8 or the file
    // cannot be written; the container is then unchanged.
    void SetValue(std::string_view key, SettingValue value);
    // Removes the value; false when there was none. StorageError when the file cannot be written.
    bool RemoveValue(std::string_view key);

    // The sub-container of that name, created (and saved) when missing.
    SettingsContainer CreateContainer(std::string_view name) const;
    bool HasContainer(std::string_view name) const;
    std::vector<std::string> ContainerNames() const;

private:
    SettingsContainer(std::shared_ptr<Detail::SettingsStore> store, std::vector<std::string> path);

    std::shared_ptr<Detail::SettingsStore> store_;
    std::vector<std::string> path_;  // names from the root down to this container
};

}  // namespace Rivulo::Platform
