#pragma once

// The property-change notification contract shared by SettingsOption and BindableBase.

#include <cmath>
#include <optional>
#include <string>
#include <type_traits>

#include "lib/utils/Event.h"

namespace Orvel::Utils {

struct PropertyChangedEventArgs {
    std::string PropertyName;
};

namespace Detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace Detail

// The equality SetProperty uses: the values' own equality, except that two NaNs are equal (so a
// two-way binding of a NaN cannot loop) and two absent optionals are equal.
template <typename T>
bool ValuesEqual(const T& a, const T& b) {
    if constexpr (std::is_floating_point_v<T>) {
        return a == b || (std::isnan(a) && std::isnan(b));
    } else if constexpr (Detail::IsOptional<T>::value) {
        return a.has_value() == b.has_value() && (!a.has_value() || ValuesEqual(*a, *b));
    } else {
        return a == b;
    }
}

}  // namespace Orvel::Utils
