/*
 * Translates between Qt's types and the plain flyout rules, keeping nothing between calls: strings
 * and Qt keys go in, and indexes, flags and state names come out.
 */
#include "app/Views/Controls/FlyoutTables.h"

#include "app/Views/Rules/FlyoutRules.h"
#include "lib/utils/ui/UITools.h"

namespace Rivulo::Views {

int FlyoutTables::backgroundIndexOf(const QString& elementName) {
    return Rules::BackgroundIndexOf(elementName.toStdString());
}

bool FlyoutTables::choosesBackground(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Return:
        case Qt::Key_Enter: return Rules::ChoosesBackground(Rules::Key::Enter);
        case Qt::Key_Space: return Rules::ChoosesBackground(Rules::Key::Space);
        default: return false;  // no gamepad reaches Qt
    }
}

// An empty text is passed on as U+0000, because at(0) needs at least one character; of a longer
// text only the first UTF-16 unit counts.
int FlyoutTables::speedBars(const QString& icon) {
    return Rules::SpeedBarsOf(icon.isEmpty() ? U'\0' : static_cast<char32_t>(icon.at(0).unicode()));
}

QString FlyoutTables::infoPairState(bool isCompact, bool hasDashLine) {
    const std::string_view name = Rules::InfoPairStateName(Rules::InfoPairStateOf(isCompact, hasDashLine));
    // The size is passed along because a string_view need not end in a null character.
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

void FlyoutTables::setRTLFlowIfNeed(QQuickItem* flyout) {
    if (flyout != nullptr) {
        Orvel::UI::UITools::SetRTLFlowIfNeed(flyout);
    }
}

}  // namespace Rivulo::Views
