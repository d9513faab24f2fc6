#pragma once

// The preference controls' rules for QML, as the singleton PreferenceEditing (over
// app/Views/Rules/PreferenceRules.h): clamping typed values, the speed control's unlimited value
// and the digit control's empty text. UI thread only.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace Rivulo::Views::PreferencesControls::Qml {

class PreferenceEditing : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int speedMaxValue READ SpeedMaxValue CONSTANT)
    Q_PROPERTY(int speedInfinityTextBox READ SpeedInfinityTextBox CONSTANT)

public:
    using QObject::QObject;
    static int SpeedMaxValue();
    static int SpeedInfinityTextBox();

    // The typed text as a number: the default when it does not parse.
    Q_INVOKABLE static int parse(const QString& text, int defaultValue);
    Q_INVOKABLE static int clampSliderEdit(int value, int minValue, int maxValue);
    Q_INVOKABLE static int clampSpeedEdit(int value);
    Q_INVOKABLE static int speedValueOfEdit(int editValue);
    Q_INVOKABLE static int speedEditNumber(int value);
    // null: the text is committed as it is; else { value, renotifyOnly }.
    Q_INVOKABLE static QVariant digitCommit(const QString& text, int value, int defaultValue);
};

}  // namespace Rivulo::Views::PreferencesControls::Qml
