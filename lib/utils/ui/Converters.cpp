/*
 * Carries QML values to the typed conversion rules and back. Arguments are first brought into the
 * form a rule expects: null and undefined become an empty optional, milliseconds become TimeSpan
 * units, and doubles are limited before a cast to an integer. The results return as types QML can
 * bind to. The object keeps no state, so calls may come in any order.
 */
#include "lib/utils/ui/Converters.h"

#include <QAbstractItemModel>
#include <QJSEngine>
#include <QJSValue>
#include <QQmlEngine>

#include <cmath>

#include "lib/utils/Exceptions.h"
#include "lib/utils/ValueConverters.h"
#include "lib/utils/ui/ResourceLoader.h"
#include "lib/utils/ui/UITools.h"

namespace Orvel::UI::Converters {

namespace {

bool Absent(const QVariant& value) { return !value.isValid() || value.isNull(); }

// Keeps absent apart from false, so that the called rule can decide what a missing value means.
std::optional<bool> AsBool(const QVariant& value) {
    if (Absent(value)) {
        return std::nullopt;
    }
    return value.toBool();
}

TimeSpan FromMilliseconds(double ms) {
    // A TimeSpan unit is a ten-thousandth of a millisecond, so 1.5 ms becomes 15000. The limit of
    // 9.2e14 gives 9.2e18, just inside int64_t; beyond it, and for NaN or infinity, the result is
    // zero, as the cast would be undefined.
    if (!std::isfinite(ms) || std::fabs(ms) > 9.2e14) {
        return TimeSpan(0);
    }
    return TimeSpan(static_cast<int64_t>(std::trunc(ms * 10000.0)));
}

void ThrowToJs(const QObject* self, const QString& message) {
    // An object that belongs to no engine, such as one made in C++, raises nothing, and its caller
    // sees just the fallback result. The error takes effect in JS once the invoked method returns,
    // so callers must return right after this.
    if (QJSEngine* engine = qjsEngine(self)) {
        engine->throwError(QJSValue::RangeError, message);
    }
}

}  // namespace

QVariant Converters::boolToValue(const QVariant& value, const QVariant& trueValue, const QVariant& falseValue) const {
    return BoolToValue<QVariant>(AsBool(value), trueValue, falseValue);
}

bool Converters::valueToBoolBack(const QVariant& value, const QVariant& trueValue) const {
    // An absent value gives false even when trueValue is absent too.
    return !Absent(value) && value == trueValue;
}

int Converters::boolToFontWeight(const QVariant& value) const {
    return BoolToValue<int>(AsBool(value), ExtraBoldWeight, NormalWeight);
}

QString Converters::boolToResource(const QVariant& value, const QString& resource, const QString& trueKey,
                                   const QString& falseKey) const {
    ResourceLoader loader(resource.isEmpty() ? QString::fromLatin1(ResourceLoader::DefaultMap) : resource);
    // An absent value picks falseKey, like false. An empty key gives an empty text without a
    // lookup.
    const QString& key = AsBool(value).value_or(false) ? trueKey : falseKey;
    return key.isEmpty() ? QString() : loader.GetString(key);
}

QString Converters::intToString(int value) const { return QString::fromStdString(IntToString(value)); }

int Converters::stringToInt(const QString& text) const { return StringToInt(text.toStdString()); }

bool Converters::inverseVisibility(const QVariant& visible) const {
    std::optional<Visibility> value;
    if (!Absent(visible)) {
        value = visible.toBool() ? Visibility::Visible : Visibility::Collapsed;
    }
    return InverseVisibility(value) == Visibility::Visible;
}

bool Converters::nullToBool(const QVariant& value) const { return !Absent(value); }

bool Converters::collectionToBool(const QVariant& value) const {
    if (Absent(value)) {
        return false;
    }
    // JS arrays are asked for their length directly. Any other JS value falls through to the model
    // and list tests below.
    if (value.canConvert<QJSValue>()) {
        QJSValue js = value.value<QJSValue>();
        if (js.isArray()) {
            return js.property(QStringLiteral("length")).toInt() > 0;
        }
    }
    if (auto* model = qobject_cast<QAbstractItemModel*>(value.value<QObject*>())) {
        // rowCount() without a parent counts top-level rows, so a tree model is judged by its
        // roots.
        return model->rowCount() > 0;
    }
    // Strings are shut out by type, so "abc" is not treated as a list and gives false.
    if (value.canConvert<QVariantList>() && value.metaType().id() != QMetaType::QString) {
        return !value.value<QVariantList>().isEmpty();
    }
    return false;
}

QString Converters::timeSpanToString(double milliseconds) const {
    return QString::fromStdString(TimeSpanToString(FromMilliseconds(milliseconds)));
}

QString Converters::totalSecondsToString(double seconds) const {
    return QString::fromStdString(TotalSecondsToString(seconds));
}

double Converters::timeSpanToDouble(const QVariant& milliseconds) const {
    if (Absent(milliseconds)) {
        return TimeSpanToDouble(std::nullopt);
    }
    return TimeSpanToDouble(FromMilliseconds(milliseconds.toDouble()));
}

double Converters::doubleToTimeSpan(double seconds) const {
    // Converts units back to milliseconds: 2.7 s is cut to 2 s, which is 20000000 units and gives
    // 2000.
    return static_cast<double>(DoubleToTimeSpan(seconds).count()) / 10000.0;
}

bool Converters::valueToBool(const QVariant& value) const {
    if (Absent(value)) {
        return false;
    }
    // A real boolean is returned as it is. Other types go through the numeric rule, where text
    // that is no number counts as 0.
    if (value.metaType().id() == QMetaType::Bool) {
        return value.toBool();
    }
    return ValueToBool(value.toDouble());
}

bool Converters::nullableBoolToBool(const QVariant& value) const { return NullableBoolToBool(AsBool(value)); }

QString Converters::formatBytes(double count, bool kilobytes) const {
    // NaN, infinity and negative counts become 0. The cap of 1.8e19 lies below 2^64 (about
    // 1.845e19), which keeps the cast defined for huge finite counts.
    const double clamped = std::isfinite(count) && count > 0 ? count : 0;
    return UITools::FormatBytes(static_cast<uint64_t>(std::min(clamped, 1.8e19)), kilobytes);
}

// An empty list gives true, the neutral value of "and"; a null or undefined entry counts as false.
bool Converters::doAnd(const QVariantList& values) const {
    for (const QVariant& value : values) {
        if (!value.toBool()) {
            return false;
        }
    }
    return true;
}

// An empty list gives false, the counterpart of doAnd.
bool Converters::doOr(const QVariantList& values) const {
    for (const QVariant& value : values) {
        if (value.toBool()) {
            return true;
        }
    }
    return false;
}

double Converters::getDoubleValue(bool condition, double ifTrue, double ifFalse) const {
    return BindHelpers::NumberBindHelper::GetDoubleValue(condition, ifTrue, ifFalse);
}

int Converters::getIntValue(bool condition, int ifTrue, int ifFalse) const {
    return BindHelpers::NumberBindHelper::GetIntValue(condition, ifTrue, ifFalse);
}

QVariantMap Converters::getGridLength(double value, const QString& unit) const {
    using BindHelpers::GridUnitType;
    // Pixel stands for any unit text other than exactly "Auto" or "Star"; the comparison is
    // case-sensitive.
    GridUnitType type = GridUnitType::Pixel;
    if (unit == QLatin1String("Auto")) {
        type = GridUnitType::Auto;
    } else if (unit == QLatin1String("Star")) {
        type = GridUnitType::Star;
    }
    // A C++ exception must not pass through the QML engine, so it is turned into a JS RangeError
    // that names the parameter. The empty map merely satisfies the return type.
    try {
        const BindHelpers::GridLength length = BindHelpers::GridBindHelper::GetGridLength(value, type);
        return QVariantMap{{QStringLiteral("value"), length.Value}, {QStringLiteral("unit"), unit}};
    } catch (const Orvel::Utils::ArgumentException& e) {
        ThrowToJs(this, QString::fromStdString(e.ParamName() + ": " + e.what()));
        return {};
    }
}

}  // namespace Orvel::UI::Converters
