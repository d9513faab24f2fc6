#pragma once

// One entry of the hamburger menu, a list item for HamburgerMenuListView's model. Label, SubLabel,
// RightLabel, IsSelected, Margin and CompactIconFontSize announce a change (only a differing value
// is stored and announced); Symbol and Command do not. symbolAsChar is the symbol's code point as
// one UTF-16 unit, the glyph a text in the symbol font shows. Margin is left, top, right, bottom
// (QML: a rect, margin.x = left, .y = top, .width = right, .height = bottom); it starts at (-2, 0, 0, 0). UI thread.

#include <QChar>
#include <QMarginsF>
#include <QRectF>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "lib/utils/bindable/BindableBase.h"
#include "lib/utils/bindable/RelayCommand.h"

namespace Orvel::UI::UWP::Controls {

class HamburgerMenuItem : public Orvel::UI::BindableBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString label READ Label WRITE SetLabel NOTIFY labelChanged)
    Q_PROPERTY(QString subLabel READ SubLabel WRITE SetSubLabel NOTIFY subLabelChanged)
    Q_PROPERTY(QString rightLabel READ RightLabel WRITE SetRightLabel NOTIFY rightLabelChanged)
    Q_PROPERTY(int symbol READ Symbol WRITE SetSymbol NOTIFY symbolChanged)
    Q_PROPERTY(QString symbolAsChar READ SymbolAsString NOTIFY symbolChanged)
    Q_PROPERTY(bool isSelected READ IsSelected WRITE SetIsSelected NOTIFY isSelectedChanged)
    Q_PROPERTY(Orvel::UI::RelayCommand* command READ Command WRITE SetCommand)
    Q_PROPERTY(QRectF margin READ MarginRect WRITE SetMarginRect NOTIFY marginChanged)
    Q_PROPERTY(double compactIconFontSize READ CompactIconFontSize WRITE SetCompactIconFontSize NOTIFY compactIconFontSizeChanged)

public:
    explicit HamburgerMenuItem(QObject* parent = nullptr);

    QString Label() const { return label_; }
    void SetLabel(const QString& value) { SetProperty(label_, value, "Label"); }
    QString SubLabel() const { return subLabel_; }
    void SetSubLabel(const QString& value) { SetProperty(subLabel_, value, "SubLabel"); }
    QString RightLabel() const { return rightLabel_; }
    void SetRightLabel(const QString& value) { SetProperty(rightLabel_, value, "RightLabel"); }
    int Symbol() const { return symbol_; }
    void SetSymbol(int value) {
        if (symbol_ != value) {
            symbol_ = value;
            emit symbolChanged();  // for QML bindings only: no PropertyChanged
        }
    }
    QChar SymbolAsChar() const { return QChar(static_cast<char16_t>(symbol_)); }
    bool IsSelected() const { return isSelected_; }
    void SetIsSelected(bool value) { SetProperty(isSelected_, value, "IsSelected"); }
    Orvel::UI::RelayCommand* Command() const { return command_; }
    void SetCommand(Orvel::UI::RelayCommand* value) { command_ = value; }
    QMarginsF Margin() const { return margin_; }
    void SetMargin(const QMarginsF& value) { SetProperty(margin_, value, "Margin"); }
    double CompactIconFontSize() const { return compactIconFontSize_; }
    void SetCompactIconFontSize(double value) { SetProperty(compactIconFontSize_, value, "CompactIconFontSize"); }

signals:
    void labelChanged();
    void symbolChanged();
    void subLabelChanged();
    void rightLabelChanged();
    void isSelectedChanged();
    void marginChanged();
    void compactIconFontSizeChanged();

private:
    QString SymbolAsString() const { return QString(SymbolAsChar()); }
    // QML has no margins type: a rect whose x, y, width, height are left, top, right, bottom.
    QRectF MarginRect() const { return {margin_.left(), margin_.top(), margin_.right(), margin_.bottom()}; }
    void SetMarginRect(const QRectF& r) { SetMargin(QMarginsF(r.x(), r.y(), r.width(), r.height())); }

    QString label_, subLabel_, rightLabel_;
    int symbol_ = 0;
    bool isSelected_ = false;
    QPointer<Orvel::UI::RelayCommand> command_;
    QMarginsF margin_{-2, 0, 0, 0};
    double compactIconFontSize_ = 16;
};

}  // namespace Orvel::UI::UWP::Controls
