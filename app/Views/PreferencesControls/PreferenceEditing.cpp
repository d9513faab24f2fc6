/*
 * Hands the preference controls' questions from QML to the shared rules, converting only the
 * strings and results on the way, so limits and clamping are changed in the rules and not here.
 */
#include "app/Views/PreferencesControls/PreferenceEditing.h"

#include <QVariantMap>

#include "app/Views/Rules/PreferenceRules.h"
#include "lib/utils/ValueConverters.h"

namespace Rivulo::Views::PreferencesControls::Qml {

int PreferenceEditing::SpeedMaxValue() { return SpeedLimits::MaxValue; }
int PreferenceEditing::SpeedInfinityTextBox() { return SpeedLimits::InfinityTextBox; }

int PreferenceEditing::parse(const QString& text, int defaultValue) {
    return Orvel::UI::Converters::StringToInt(text.toStdString(), defaultValue);
}

int PreferenceEditing::clampSliderEdit(int value, int minValue, int maxValue) {
    return ClampSliderEdit(value, minValue, maxValue);
}

int PreferenceEditing::clampSpeedEdit(int value) { return ClampSpeedEdit(value); }
int PreferenceEditing::speedValueOfEdit(int editValue) { return SpeedValueOfEdit(editValue); }
int PreferenceEditing::speedEditNumber(int value) { return SpeedEditNumber(value); }

QVariant PreferenceEditing::digitCommit(const QString& text, int value, int defaultValue) {
    // The optional becomes a variant: empty when the rule has nothing to replace, else a map. QML
    // reads the map by its key names, so these must stay the same as in the controls.
    const auto commit = DigitControlCommit(text.toStdString(), value, defaultValue);
    if (!commit) {
        return {};
    }
    return QVariantMap{{QStringLiteral("value"), commit->Value}, {QStringLiteral("renotifyOnly"), commit->RenotifyOnly}};
}

}  // namespace Rivulo::Views::PreferencesControls::Qml
