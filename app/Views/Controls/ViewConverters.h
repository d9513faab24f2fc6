#pragma once

// The views' converters and small rules for QML, as the singleton ViewConverters:
//   fileSize(bytes)                 the byte count as text (an empty value is 0 bytes)
//   progressToWidth(percent, width) width × percent / 100
//   brushCreator(object, property)  a chart's brush creator: a function that reads the colour
//                                   property each time it runs (undefined when it holds none)
//   chartPoolSize(width, stepX)     points a running chart keeps; -1: keep the pool
//   formatSpeed(bytesPerSecond)     the speed as text
//   toggleVisualState(state, over)  the file tree check box's state name under a mouse pointer
// UI thread only.

#include <QJSValue>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace Rivulo::Views::Controls::Qml {

class ViewConverters : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE static QString fileSize(const QVariant& bytes);
    Q_INVOKABLE static double progressToWidth(double percent, double width);
    Q_INVOKABLE QJSValue brushCreator(QObject* object, const QString& property);
    Q_INVOKABLE static int chartPoolSize(double width, double stepX);
    Q_INVOKABLE static QString formatSpeed(int bytesPerSecond);
    Q_INVOKABLE static QString toggleVisualState(int state, bool pointerOver);
};

}  // namespace Rivulo::Views::Controls::Qml
