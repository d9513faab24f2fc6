/*
 * Resolves text paths against the data context of the element's nearest owner and writes the
 * results to the element's layout properties, one way. Setting a path leads to Rebind, which drops
 * its connections, walks the bound paths again and connects the notify signals it meets back to
 * itself. A change at any watched step therefore repeats the whole walk rather than updating a
 * single target.
 */
#include "viewer/EqualizerBindingHelper.h"

#include <QMetaProperty>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QStringList>
#include <QVariantMap>

namespace Orvel::UI::Controls {

namespace {
// Indexed by Target, so the order must match the enum's first four values; Margin never reaches
// this table.
constexpr const char* kTargets[] = {"Layout.minimumWidth", "Layout.maximumWidth", "Layout.minimumHeight",
                                    "Layout.maximumHeight"};
constexpr const char* kMargins[][2] = {{"left", "Layout.leftMargin"},
                                       {"top", "Layout.topMargin"},
                                       {"right", "Layout.rightMargin"},
                                       {"bottom", "Layout.bottomMargin"}};
}  // namespace

EqualizerBindingHelperAttached::EqualizerBindingHelperAttached(QObject* element) : QObject(element), element_(element) {}

void EqualizerBindingHelperAttached::SetPath(Target target, const QVariant& value) {
    paths_[target] = value;
    emit pathsChanged();
    if (value.typeId() != QMetaType::QString) return;
    // An empty string unbinds the target: Rebind skips it, and the element keeps the value last
    // written.
    bound_[target] = value.toString();
    Rebind();
    // The owners' data context may come once the element's tree is complete.
    QMetaObject::invokeMethod(this, &EqualizerBindingHelperAttached::Rebind, Qt::QueuedConnection);
}

// The search starts at the parent, so a dataContext property on the element itself is not used.
QObject* EqualizerBindingHelperAttached::DataContextOwner() const {
    for (QObject* o = element_->parent(); o != nullptr; o = o->parent()) {
        if (o->metaObject()->indexOfProperty("dataContext") >= 0) return o;
    }
    return nullptr;
}

void EqualizerBindingHelperAttached::Rebind() {
    // Without this, each pass would add duplicate connections and one change would start several
    // walks.
    for (const auto& c : connections_) disconnect(c);
    connections_.clear();
    QObject* owner = DataContextOwner();
    if (owner == nullptr) return;
    const QMetaObject* meta = owner->metaObject();
    const QMetaProperty context = meta->property(meta->indexOfProperty("dataContext"));
    // The signals are known only at run time, so connect needs the slot as a QMetaMethod. It is
    // looked up by its text signature, which must stay in step with the slot's declaration.
    const QMetaMethod rebind = metaObject()->method(metaObject()->indexOfSlot("Rebind()"));
    // Connected before the source is checked, so a context that is still null is picked up once it
    // is set.
    if (context.hasNotifySignal()) connections_.push_back(connect(owner, context.notifySignal(), this, rebind));
    QObject* source = context.read(owner).value<QObject*>();
    for (int t = 0; t < TargetCount; ++t) {
        if (bound_[t].isEmpty() || source == nullptr) continue;
        // Walks the path, following every step's changes.
        QObject* step = source;
        QVariant value;
        const QStringList names = bound_[t].split(QLatin1Char('.'));
        // For "a.b", the first round watches and reads a and steps into its object; the second
        // watches and reads b, whose value is applied. If a is null the walk ends and nothing is
        // written, but the watch on a remains.
        for (int i = 0; i < names.size() && step != nullptr; ++i) {
            const int index = step->metaObject()->indexOfProperty(names[i].toUtf8().constData());
            if (index < 0) {
                step = nullptr;
                break;
            }
            const QMetaProperty property = step->metaObject()->property(index);
            if (property.hasNotifySignal()) connections_.push_back(connect(step, property.notifySignal(), this, rebind));
            value = property.read(step);
            // The last value is not turned into an object, so a non-null step after the loop means
            // that the path was resolved.
            if (i + 1 < names.size()) step = value.value<QObject*>();
        }
        if (step != nullptr) Apply(static_cast<Target>(t), value);
    }
}

void EqualizerBindingHelperAttached::Apply(Target target, const QVariant& value) {
    QQmlContext* context = qmlContext(element_);
    if (target == Margin) {
        // A popup keeps its margin to the window's edges; other elements their layout's margins.
        const bool popup = element_->inherits("QQuickPopup");
        const QVariantMap margin = value.toMap();
        for (const auto& [side, name] : kMargins) {
            const QString property = popup ? QString::fromLatin1(side) + QStringLiteral("Margin") : QString::fromLatin1(name);
            // A side missing from the map is written as 0: {left: 8} gives 8, 0, 0, 0.
            QQmlProperty(element_, property, context).write(margin.value(QString::fromLatin1(side), 0.0));
        }
        return;
    }
    QQmlProperty(element_, QString::fromLatin1(kTargets[target]), context).write(value);
}

}  // namespace Orvel::UI::Controls
