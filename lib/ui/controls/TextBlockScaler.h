#pragma once

// TextBlockScaler shrinks the font of a wrapping Text in its content, one pixel at a time from
// `maxFontSize`, until the text fits the scaler's size strictly in both directions. The Text is the
// content itself when it wraps, otherwise the first descendant marked `TextBlockScaler.isScalable`.
// The search runs when the scaler's size or the text changes (never on its own font change); a
// Text with lineHeightMode FixedHeight gets a line height of the size + 2. When nothing fits the
// smallest size above `minFontSize` stays; with max <= min the font is left alone. UI thread only.

#include <QPointer>
#include <QQuickItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace Orvel::UI::UWP::Controls {

// Strictly smaller in both directions.
bool IsFit(QSizeF desired, QSizeF available);
// The sizes from max down (min excluded): each is applied and measured until one fits; the last
// one tried, or none when max <= min.
std::optional<double> ScaleFont(double maxFontSize, double minFontSize, QSizeF available,
                                const std::function<QSizeF(double)>& applyAndMeasure);

class TextBlockScalerAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool isScalable READ IsScalable WRITE SetIsScalable NOTIFY isScalableChanged)

public:
    explicit TextBlockScalerAttached(QObject* object) : QObject(object) {}
    bool IsScalable() const { return scalable_; }
    void SetIsScalable(bool value);

signals:
    void isScalableChanged();

private:
    bool scalable_ = false;
};

class TextBlockScaler : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    QML_ATTACHED(Orvel::UI::UWP::Controls::TextBlockScalerAttached)
    Q_PROPERTY(QQuickItem* content READ Content WRITE SetContent NOTIFY contentChanged)
    Q_PROPERTY(double maxFontSize READ MaxFontSize WRITE SetMaxFontSize NOTIFY maxFontSizeChanged)
    Q_PROPERTY(double minFontSize READ MinFontSize WRITE SetMinFontSize NOTIFY minFontSizeChanged)
    Q_CLASSINFO("DefaultProperty", "content")

public:
    explicit TextBlockScaler(QQuickItem* parent = nullptr);
    static TextBlockScalerAttached* qmlAttachedProperties(QObject* object) { return new TextBlockScalerAttached(object); }
    static bool GetIsScalable(QObject* object);

    QQuickItem* Content() const { return content_; }
    void SetContent(QQuickItem* value);
    double MaxFontSize() const { return maxFontSize_; }
    void SetMaxFontSize(double value);
    double MinFontSize() const { return minFontSize_; }
    void SetMinFontSize(double value);
    QQuickItem* TextBlock() const { return textBlock_; }

signals:
    void contentChanged();
    void maxFontSizeChanged();
    void minFontSizeChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

private slots:
    void onTextChanged() { polish(); }

private:
    void FindTextBlock();
    void AdjustTextBlockFont();

    QPointer<QQuickItem> content_;
    QPointer<QQuickItem> textBlock_;
    double maxFontSize_ = 48;
    double minFontSize_ = 10;
};

}  // namespace Orvel::UI::UWP::Controls
