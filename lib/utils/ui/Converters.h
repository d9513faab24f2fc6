#pragma once

// The value converters and bind helpers for QML bindings: `Converters.timeSpanToString(ms)`.
// Each function applies the rule of lib/utils/ValueConverters.h; absent values are null or
// undefined. Time spans are milliseconds, as QML's media positions are.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace Orvel::UI::Converters {

class Converters : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Converters(QObject* parent = nullptr) : QObject(parent) {}

    // Absent or false: falseValue; true: trueValue.
    Q_INVOKABLE QVariant boolToValue(const QVariant& value, const QVariant& trueValue, const QVariant& falseValue) const;
    // Whether the value equals trueValue; absent: false.
    Q_INVOKABLE bool valueToBoolBack(const QVariant& value, const QVariant& trueValue) const;
    // Font.ExtraBold for true, Font.Normal otherwise.
    Q_INVOKABLE int boolToFontWeight(const QVariant& value) const;
    // The texts of two keys of a resource map (the app's default map when empty).
    Q_INVOKABLE QString boolToResource(const QVariant& value, const QString& resource, const QString& trueKey,
                                       const QString& falseKey) const;
    Q_INVOKABLE QString intToString(int value) const;
    // 0 for a text that is no 32-bit number.
    Q_INVOKABLE int stringToInt(const QString& text) const;
    // Visibility as a boolean: visible gives false, collapsed gives true; absent gives false.
    Q_INVOKABLE bool inverseVisibility(const QVariant& visible) const;
    Q_INVOKABLE bool nullToBool(const QVariant& value) const;
    // True for a list, array or model with at least one element.
    Q_INVOKABLE bool collectionToBool(const QVariant& value) const;
    Q_INVOKABLE QString timeSpanToString(double milliseconds) const;
    Q_INVOKABLE QString totalSecondsToString(double seconds) const;
    Q_INVOKABLE double timeSpanToDouble(const QVariant& milliseconds) const;
    // Whole seconds (truncated), as milliseconds.
    Q_INVOKABLE double doubleToTimeSpan(double seconds) const;
    Q_INVOKABLE bool valueToBool(const QVariant& value) const;
    Q_INVOKABLE bool nullableBoolToBool(const QVariant& value) const;
    // Byte counts in the UI's words.
    Q_INVOKABLE QString formatBytes(double count, bool kilobytes) const;

    // Bind helpers.
    Q_INVOKABLE bool doAnd(const QVariantList& values) const;
    Q_INVOKABLE bool doOr(const QVariantList& values) const;
    Q_INVOKABLE double getDoubleValue(bool condition, double ifTrue, double ifFalse) const;
    Q_INVOKABLE int getIntValue(bool condition, int ifTrue, int ifFalse) const;
    // {value, unit: "Auto" | "Pixel" | "Star"}; a negative or infinite value throws a JS error.
    Q_INVOKABLE QVariantMap getGridLength(double value, const QString& unit = QStringLiteral("Pixel")) const;
};

}  // namespace Orvel::UI::Converters
