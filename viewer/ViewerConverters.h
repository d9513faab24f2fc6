#pragma once

// The viewer layout's value converters (QML singleton ViewerConverters; Orvel.UI has its own
// Converters, and one name in two imports would be ambiguous). Each is a rule of viewer/rules
// applied to QML values. UI thread.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace Orvel::UI::Viewer {

class ViewerConverters : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // A visibility as the layout passes one: ViewerConverters.Visible or .Collapsed.
    enum Visibility { Visible = 0, Collapsed = 1 };
    Q_ENUM(Visibility)

    explicit ViewerConverters(QObject* parent = nullptr) : QObject(parent) {}

    // VisibilityToBoolConverter: true for Visible; false for Collapsed and for anything that is no
    // visibility (null, a bool, text). Converting back updates nothing (undefined).
    Q_INVOKABLE bool visibilityToBool(const QVariant& value) const;
    Q_INVOKABLE QVariant visibilityToBoolBack(const QVariant&) const { return {}; }

    // The seek bar's downloaded band: {valid, offsetWidth, progressWidth}; valid false leaves it.
    Q_INVOKABLE QVariantMap seekBand(double seekerWidth, double thumbWidth, double played, double offset, double progress) const;
    // The volume (0 … 1) as the slider's 0 … 100, back, and as a whole percentage.
    Q_INVOKABLE double volumeToDouble(double volume) const;
    Q_INVOKABLE double volumeFromDouble(double value) const;
    Q_INVOKABLE QString volumeToString(double volume) const;
    // CommandBarConverter: a number plus delta; anything else passes unchanged.
    Q_INVOKABLE QVariant commandBarConvert(const QVariant& value, double delta) const;
    // The ten bands ({header, freq}) and the presets in the list's order ({key, header}).
    Q_INVOKABLE QVariantList equalizerBands() const;
    Q_INVOKABLE QVariantList equalizerPresets() const;
    // "m:ss" or "h:mm:ss" of a position in seconds.
    Q_INVOKABLE QString timeText(double seconds) const;
};

}  // namespace Orvel::UI::Viewer
