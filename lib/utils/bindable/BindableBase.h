#pragma once

// Base of objects that announce changes of their properties: view models, list items, settings
// objects bound in QML.
//
// Callers name properties as the C++ code does ("Label", "IsDhtEnabled"). A change emits the
// NOTIFY signal of the Q_PROPERTY of that name with its first letter lowered ("label"), so QML
// bindings refresh, and then raises PropertyChanged with the name as given. Notifications run
// synchronously on the thread that made the change; objects bound to the UI change on the UI thread.

#include <QObject>

#include <string_view>
#include <utility>

#include "lib/utils/Event.h"
#include "lib/utils/PropertyChanged.h"

namespace Orvel::UI {

namespace Detail {
// Emits the NOTIFY signal of the Q_PROPERTY named like the C++ property with its first letter
// lowered, when the object's class has one. Shared with the other bindable bases (UserControlBase).
void EmitPropertyNotify(QObject* object, std::string_view propertyName);
}  // namespace Detail

class BindableBase : public QObject {
    Q_OBJECT

public:
    explicit BindableBase(QObject* parent = nullptr);
    ~BindableBase() override;

    // Equal values (two NaNs and two absent values count as equal): nothing stored, no
    // notification, false. Otherwise the value is stored first, then announced, and the result is
    // true.
    template <typename T, typename U>
    bool SetProperty(T& field, U&& value, std::string_view propertyName) {
        if (Orvel::Utils::ValuesEqual<T>(field, value)) {
            return false;
        }
        field = std::forward<U>(value);
        OnPropertyChanged(propertyName);
        return true;
    }

    // Emits the NOTIFY signal (when the class has such a property) and raises PropertyChanged.
    void OnPropertyChanged(std::string_view propertyName);

    Orvel::Utils::Event<BindableBase, Orvel::Utils::PropertyChangedEventArgs> PropertyChanged;
};

}  // namespace Orvel::UI
