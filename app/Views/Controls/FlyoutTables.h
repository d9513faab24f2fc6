#pragma once

// The flyouts' and panels' tables (app/Views/Rules/FlyoutRules.h) for QML, as the singleton
// FlyoutTables: the background tile of an element name, the keys that choose a tile (Qt keys),
// the speed icon's bars, the label-value row's state, and the right-to-left flow of a flyout.
// UI thread only.

#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace Rivulo::Views {

class FlyoutTables : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static int backgroundIndexOf(const QString& elementName);
    Q_INVOKABLE static bool choosesBackground(int qtKey);
    // The bars (1…4) of the view model's speed icon (a one-character text).
    Q_INVOKABLE static int speedBars(const QString& icon);
    Q_INVOKABLE static QString infoPairState(bool isCompact, bool hasDashLine);
    // Mirrors the flyout for a right-to-left interface language (UITools::SetRTLFlowIfNeed).
    Q_INVOKABLE static void setRTLFlowIfNeed(QQuickItem* flyout);
};

}  // namespace Rivulo::Views
