/*
 * Announces a property change twice over: first through the Qt NOTIFY signal of the matching
 * property, then through the PropertyChanged event. The signal is looked up by name in a table
 * cached per class and shared by all threads. Callers must store the new value first, because a
 * signal with an argument reads the property while it is being emitted.
 */
#include "lib/utils/bindable/BindableBase.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QVariant>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace Orvel::UI {

namespace {

struct Notifier {
    int property = -1;  // index in the meta-object
    int signal = -1;    // method index of the NOTIFY signal
};

using NotifierMap = std::unordered_map<std::string, Notifier>;

// The NOTIFY signals of a class by property name, built once per class.
const NotifierMap& NotifiersOf(const QMetaObject* meta) {
    static std::shared_mutex mutex;
    static auto* classes = new std::unordered_map<const QMetaObject*, NotifierMap>();
    {
        std::shared_lock lock(mutex);
        auto it = classes->find(meta);
        if (it != classes->end()) {
            // The reference outlives the lock: entries are never erased, and an unordered_map
            // keeps its elements in place when it grows.
            return it->second;
        }
    }
    NotifierMap map;
    for (int i = 0; i < meta->propertyCount(); ++i) {
        QMetaProperty property = meta->property(i);
        if (property.hasNotifySignal()) {
            map.emplace(property.name(), Notifier{i, property.notifySignalIndex()});
        }
    }
    std::unique_lock lock(mutex);
    return classes->emplace(meta, std::move(map)).first->second;  // a racing builder's map is kept
}

// Lets a name such as "Title" find the Qt property "title". Only the first ASCII letter changes.
std::string LowerFirst(std::string_view name) {
    std::string lowered(name);
    if (!lowered.empty() && lowered[0] >= 'A' && lowered[0] <= 'Z') {
        lowered[0] = static_cast<char>(lowered[0] - 'A' + 'a');
    }
    return lowered;
}

void EmitNotify(QObject* object, const QMetaObject* meta, const Notifier& notifier) {
    QMetaMethod signal = meta->method(notifier.signal);
    if (signal.parameterCount() == 0) {
        // A direct call runs the connected handlers' dispatch on the calling thread, before this
        // returns.
        signal.invoke(object, Qt::DirectConnection);
        return;
    }
    // A NOTIFY signal with the new value as its argument.
    QVariant value = meta->property(notifier.property).read(object);
    QMetaType type = signal.parameterMetaType(0);
    // The value must have exactly the parameter's type, as the signal receives it by raw pointer.
    // When the conversion fails, no signal is emitted.
    if (value.metaType() != type && !value.convert(type)) {
        return;
    }
    signal.invoke(object, Qt::DirectConnection, QGenericArgument(type.name(), value.constData()));
}

}  // namespace

void Detail::EmitPropertyNotify(QObject* object, std::string_view propertyName) {
    // metaObject() is virtual, so properties declared in the derived class are found too.
    const QMetaObject* meta = object->metaObject();
    const NotifierMap& notifiers = NotifiersOf(meta);
    auto it = notifiers.find(LowerFirst(propertyName));
    if (it != notifiers.end()) {
        EmitNotify(object, meta, it->second);
    }
}

BindableBase::BindableBase(QObject* parent) : QObject(parent) {}

BindableBase::~BindableBase() = default;

void BindableBase::OnPropertyChanged(std::string_view propertyName) {
    Detail::EmitPropertyNotify(this, propertyName);
    // Raised even when no NOTIFY signal matches the name. The arguments get their own copy of the
    // name.
    PropertyChanged.RaiseWith(*this, [&] { return Orvel::Utils::PropertyChangedEventArgs{std::string(propertyName)}; });
}

}  // namespace Orvel::UI
