#pragma once

// Base of the objects that keep options in the app's settings: typed reads and writes of one value
// by key, in the local and in the roaming container, taken from the containers at every call (no
// cache here). Reads never fail: a missing entry, a stored value of another type or any failure on
// the way yields the given default, and the stored value stays as it is. Writes never report a
// failure; a write that fails leaves the container as it was.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/utils/PropertyChanged.h"
#include "platform/storage/SettingsContainer.h"

namespace Orvel::Utils {

using TimeSpan = Rivulo::Platform::TimeSpan;

template <typename T>
concept OptionValue = std::same_as<T, bool> || std::same_as<T, int32_t> || std::same_as<T, double> ||
                      std::same_as<T, std::string> || std::same_as<T, TimeSpan>;

class SettingsOption {
public:
    using Container = Rivulo::Platform::SettingsContainer;

    SettingsOption() = default;
    virtual ~SettingsOption() = default;
    SettingsOption(const SettingsOption&) = delete;
    SettingsOption& operator=(const SettingsOption&) = delete;

    // The containers the options live in; by default the app's local and roaming settings.
    // A derived class redirects its options by overriding them.
    virtual Container LocalSettings() const { return Container::Local(); }
    virtual Container RoamingSettings() const { return Container::Roaming(); }

    template <OptionValue T>
    T GetOption(T defaultValue, std::string_view key) const {
        return Pick(Read(false, key), std::move(defaultValue));
    }
    std::string GetOption(const char* defaultValue, std::string_view key) const {
        return GetOption(std::string(defaultValue), key);
    }

    template <OptionValue T>
    void SetOption(T value, std::string_view key) {
        Write(false, key, Rivulo::Platform::SettingValue(std::move(value)));
    }
    void SetOption(const char* value, std::string_view key) { SetOption(std::string(value), key); }

    // As GetOption and SetOption on the roaming container; an empty key reads the default and writes
    // nothing, without touching the container.
    template <OptionValue T>
    T GetRoamingOption(T defaultValue, std::string_view key) const {
        if (key.empty()) {
            return defaultValue;
        }
        return Pick(Read(true, key), std::move(defaultValue));
    }
    std::string GetRoamingOption(const char* defaultValue, std::string_view key) const {
        return GetRoamingOption(std::string(defaultValue), key);
    }

    template <OptionValue T>
    void SetRoamingOption(T value, std::string_view key) {
        if (!key.empty()) {
            Write(true, key, Rivulo::Platform::SettingValue(std::move(value)));
        }
    }
    void SetRoamingOption(const char* value, std::string_view key) { SetRoamingOption(std::string(value), key); }

    // Equal values: nothing stored, no event, false. Otherwise the value is stored, then
    // PropertyChanged is raised with the name, and the result is true.
    template <typename T, typename U>
    bool SetProperty(T& field, U&& value, std::string_view propertyName) {
        if (ValuesEqual<T>(field, value)) {
            return false;
        }
        field = std::forward<U>(value);
        OnPropertyChanged(propertyName);
        return true;
    }

    void OnPropertyChanged(std::string_view propertyName) {
        PropertyChanged.RaiseWith(*this, [&] { return PropertyChangedEventArgs{std::string(propertyName)}; });
    }

    Event<SettingsOption, PropertyChangedEventArgs> PropertyChanged;

private:
    template <typename T>
    static T Pick(const std::optional<Rivulo::Platform::SettingValue>& stored, T defaultValue) {
        if (stored) {
            if (const T* value = std::get_if<T>(&*stored)) {
                return *value;
            }
        }
        return defaultValue;
    }

    std::optional<Rivulo::Platform::SettingValue> Read(bool roaming, std::string_view key) const noexcept;
    void Write(bool roaming, std::string_view key, Rivulo::Platform::SettingValue value) noexcept;
};

}  // namespace Orvel::Utils
