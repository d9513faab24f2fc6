/*
 * Turns plain values into what the viewer's QML shows: slider positions, band widths, equalizer
 * lists and time texts. Most methods hand their arguments to a function in Rules and repack the
 * result as a QVariant type or QString that QML can read. The methods keep no state and can be
 * called in any order. Input that doesn't fit leads to a defined fallback, such as a map marked
 * not valid or a time of zero, rather than an error.
 */
#include "viewer/ViewerConverters.h"

#include <cmath>
#include <optional>

#include <QCoreApplication>

#include "viewer/rules/EqualizerPresets.h"
#include "viewer/rules/PlayerBarRules.h"
#include "viewer/rules/ViewerLayouts.h"
#include "viewer/rules/ViewerPanels.h"

namespace Orvel::UI::Viewer {

QVariantMap ViewerConverters::seekBand(double seekerWidth, double thumbWidth, double played, double offset,
                                       double progress) const {
    const auto band = Rules::UpdateProgress(seekerWidth, thumbWidth, played, offset, progress);
    // Without a band the map holds nothing but valid, so the layout has to test that before it
    // reads the widths.
    if (!band) return {{QStringLiteral("valid"), false}};
    return {{QStringLiteral("valid"), true},
            {QStringLiteral("offsetWidth"), band->OffsetRectWidth},
            {QStringLiteral("progressWidth"), band->ProgressRectWidth}};
}

double ViewerConverters::volumeToDouble(double volume) const { return Rules::VolumeToDouble(volume); }
double ViewerConverters::volumeFromDouble(double value) const { return Rules::VolumeFromDouble(value); }
QString ViewerConverters::volumeToString(double volume) const { return QString::fromStdString(Rules::VolumeToString(volume)); }

QVariant ViewerConverters::commandBarConvert(const QVariant& value, double delta) const {
    if (value.typeId() == QMetaType::Double) return value.toDouble() + delta;
    return value;
}

// Only 0 (Visible) and 1 (Collapsed) become a visibility; a number such as 2 leaves it empty for
// the rule to decide. The type is checked before converting because false and an empty value would
// both convert to 0 and pass for Visible.
bool ViewerConverters::visibilityToBool(const QVariant& value) const {
    std::optional<Orvel::UI::Visibility> visibility;
    const int type = value.typeId();
    // QML hands an enumeration's value over as a number; a bool is none.
    if (type == QMetaType::Int || type == QMetaType::Double || type == QMetaType::LongLong) {
        const double number = value.toDouble();
        if (number == Visible) visibility = Orvel::UI::Visibility::Visible;
        else if (number == Collapsed) visibility = Orvel::UI::Visibility::Collapsed;
    }
    return Rules::VisibilityToBool(visibility);
}

QVariantList ViewerConverters::equalizerBands() const {
    QVariantList bands;
    for (const auto& band : Rules::EqualizerBands()) {
        bands.append(QVariantMap{{QStringLiteral("header"), QString::fromUtf8(band.Header)}, {QStringLiteral("freq"), band.Freq}});
    }
    return bands;
}

QVariantList ViewerConverters::equalizerPresets() const {
    QVariantList presets;
    for (Rules::PresetEQ preset : Rules::PresetOrder()) {
        // Built from pointer and length, so the name need not end in a null character.
        const QString key = QString::fromUtf8(Rules::PresetName(preset).data(), static_cast<qsizetype>(Rules::PresetName(preset).size()));
        const std::string headerKey = Rules::PresetHeaderKey(preset);
        QString header = QCoreApplication::translate("Orvel.UI.Viewer.UWP/Resources", headerKey.c_str());
        // Qt hands the key back when there is no translation; the preset's own name is then shown
        // in place of the raw resource key.
        if (header.isEmpty() || header == QLatin1String(headerKey.c_str())) header = key;
        presets.append(QVariantMap{{QStringLiteral("key"), key}, {QStringLiteral("header"), header}});
    }
    return presets;
}

QString ViewerConverters::timeText(double seconds) const {
    // NaN, infinite and negative positions count as 0, which also keeps NaN and infinity away from
    // a cast that is undefined for them. Fractions are cut off, not rounded.
    const long long total = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    // For 3725.9 the total is 3725, giving h = 1, m = 62 % 60 = 2 and s = 5, shown as "1:02:05".
    // The leading unit is not padded: 65 seconds read "1:05".
    const long long h = total / 3600, m = (total / 60) % 60, s = total % 60;
    if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

}  // namespace Orvel::UI::Viewer
