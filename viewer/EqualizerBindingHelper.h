#pragma once

// Attached properties that bind an element's size limits and margin to a path of its data context,
// given as text: `EqualizerBindingHelper.minWidthBindingPath: "equalizerMinWidth"` binds the
// element's Layout.minimumWidth, one way, to the data context's equalizerMinWidth, and follows it.
// Targets: minWidth → Layout.minimumWidth, maxWidth → Layout.maximumWidth, minHeight →
// Layout.minimumHeight, maxHeight → Layout.maximumHeight, margin ({left, top, right, bottom}) →
// Layout's four margins (a popup's own four: its distance to the window's edges). The data context is the `dataContext` of the nearest owner (QObject
// parents) that has one; the path may be dotted ("a.b"). A value that is not text does nothing; an
// earlier binding is replaced only by a later text value. UI thread only.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <vector>

namespace Orvel::UI::Controls {

class EqualizerBindingHelperAttached : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant minWidthBindingPath READ MinWidthBindingPath WRITE SetMinWidthBindingPath NOTIFY pathsChanged)
    Q_PROPERTY(QVariant maxWidthBindingPath READ MaxWidthBindingPath WRITE SetMaxWidthBindingPath NOTIFY pathsChanged)
    Q_PROPERTY(QVariant minHeightBindingPath READ MinHeightBindingPath WRITE SetMinHeightBindingPath NOTIFY pathsChanged)
    Q_PROPERTY(QVariant maxHeightBindingPath READ MaxHeightBindingPath WRITE SetMaxHeightBindingPath NOTIFY pathsChanged)
    Q_PROPERTY(QVariant marginBindingPath READ MarginBindingPath WRITE SetMarginBindingPath NOTIFY pathsChanged)

public:
    enum Target { MinWidth, MaxWidth, MinHeight, MaxHeight, Margin, TargetCount };

    explicit EqualizerBindingHelperAttached(QObject* element);

    QVariant MinWidthBindingPath() const { return paths_[MinWidth]; }
    void SetMinWidthBindingPath(const QVariant& value) { SetPath(MinWidth, value); }
    QVariant MaxWidthBindingPath() const { return paths_[MaxWidth]; }
    void SetMaxWidthBindingPath(const QVariant& value) { SetPath(MaxWidth, value); }
    QVariant MinHeightBindingPath() const { return paths_[MinHeight]; }
    void SetMinHeightBindingPath(const QVariant& value) { SetPath(MinHeight, value); }
    QVariant MaxHeightBindingPath() const { return paths_[MaxHeight]; }
    void SetMaxHeightBindingPath(const QVariant& value) { SetPath(MaxHeight, value); }
    QVariant MarginBindingPath() const { return paths_[Margin]; }
    void SetMarginBindingPath(const QVariant& value) { SetPath(Margin, value); }

    // The path bound to a target (empty: none).
    QString BoundPath(Target target) const { return bound_[target]; }

signals:
    void pathsChanged();

private slots:
    void Rebind();

private:
    void SetPath(Target target, const QVariant& value);
    void Apply(Target target, const QVariant& value);
    QObject* DataContextOwner() const;

    QObject* element_;
    std::array<QVariant, TargetCount> paths_;
    std::array<QString, TargetCount> bound_;
    std::vector<QMetaObject::Connection> connections_;
};

class EqualizerBindingHelper : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("EqualizerBindingHelper only has attached properties.")
    QML_ATTACHED(EqualizerBindingHelperAttached)

public:
    using QObject::QObject;
    static EqualizerBindingHelperAttached* qmlAttachedProperties(QObject* element) {
        return new EqualizerBindingHelperAttached(element);
    }
};

}  // namespace Orvel::UI::Controls
