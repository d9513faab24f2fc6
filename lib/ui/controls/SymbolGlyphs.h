#pragma once

// The glyph table for QML: `Text { font.family: SymbolGlyphs.fontFamily; text: SymbolGlyphs.glyph(0xE14C) }`.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace Orvel::UI::UWP::Controls {

class SymbolGlyphs : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString fontFamily READ FontFamily CONSTANT)

public:
    using QObject::QObject;
    static QString FontFamily();
    Q_INVOKABLE static QString glyph(int codePoint);
};

}  // namespace Orvel::UI::UWP::Controls
