/*
 * Forwards QML's conversions to the shared rules and formatting helpers and turns the results into
 * types QML can hold; only the brush creator needs the QML engine.
 */
#include "app/Views/Controls/ViewConverters.h"

#include <QColor>
#include <QJSEngine>

#include "app/Views/Rules/FileTreeRules.h"
#include "app/Views/Rules/ControlRules.h"
#include "app/shell/common/Utils.h"
#include "lib/utils/ui/UITools.h"

namespace Rivulo::Views::Controls::Qml {

QString ViewConverters::fileSize(const QVariant& bytes) {
    const qint64 count = bytes.isValid() && !bytes.isNull() ? bytes.toLongLong() : 0;
    return Orvel::UI::UITools::FormatBytes(static_cast<int64_t>(count), false);
}

double ViewConverters::progressToWidth(double percent, double width) { return ProgressToWidth(percent, width); }

QJSValue ViewConverters::brushCreator(QObject* object, const QString& property) {
    // The engine is looked up through this object, so an instance that belongs to no engine gives
    // undefined, just as a null object does.
    QJSEngine* engine = qjsEngine(this);
    if (engine == nullptr || object == nullptr) {
        return QJSValue(QJSValue::UndefinedValue);
    }
    // The closure keeps the object, not its colour, so a later change shows at the next run. A
    // value without an alpha part `a` is not taken as a colour.
    QJSValue make = engine->evaluate(QStringLiteral(
        "(function(object, property) { return function() {"
        " const c = object[property]; return (c !== undefined && c !== null && c.a !== undefined) ? c : undefined } })"));
    return make.call({engine->newQObject(object), QJSValue(property)});
}

int ViewConverters::chartPoolSize(double width, double stepX) { return ChartPoolSize(width, stepX).value_or(-1); }

QString ViewConverters::formatSpeed(int bytesPerSecond) { return Common::Utils::FormatSpeed(bytesPerSecond); }

QString ViewConverters::toggleVisualState(int state, bool pointerOver) {
    return QString::fromStdString(ToggleVisualState(state, pointerOver));
}

}  // namespace Rivulo::Views::Controls::Qml
