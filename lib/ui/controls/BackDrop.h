#pragma once

// A blurred, tinted copy of what lies behind the control, inside the window. BackDrop.qml is the
// template: a ShaderEffectSource of backdropSource cut to the control (sourceRect), a Gaussian blur
// of blurAmount (its standard deviation, in pixels, edges clamped), then one shader that sets the
// saturation (saturationIntensity: 0 grey, 1 as is) and blends effectColor over it in soft-light
// mode. Effects need a GPU scene graph: on the software renderer the template shows nothing.
//
// effectColor is white until tintColor or tintAlpha first changes; from then on it is tintColor's
// red, green and blue with tintAlpha (clamped to 0…255) as its alpha, whichever of the two changed.
//
// backdropSource, when not set, is the sibling painted just below the control (the page content it
// lies over); none without one. A source that contains the control would capture the control's own
// output: it is refused (the effective source is none). UI thread only.

#include <QColor>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/controls/TemplatedControl.h"

namespace Orvel::UI::UWP::Controls {

// TintAlpha's rule: the value clamped to a byte (the plain cast would turn 256 into 0).
int ClampTintAlpha(int value);
// The effect's colour for a tint colour and alpha.
QColor BackDropEffectColor(const QColor& tint, int alpha);

class BackDrop : public TemplatedControl {
    Q_OBJECT
    QML_NAMED_ELEMENT(BackDropCore)
    Q_PROPERTY(double blurAmount READ BlurAmount WRITE SetBlurAmount NOTIFY blurAmountChanged)
    Q_PROPERTY(QColor tintColor READ TintColor WRITE SetTintColor NOTIFY tintColorChanged)
    Q_PROPERTY(int tintAlpha READ TintAlpha WRITE SetTintAlpha NOTIFY tintAlphaChanged)
    Q_PROPERTY(double saturationIntensity READ SaturationIntensity WRITE SetSaturationIntensity NOTIFY saturationIntensityChanged)
    Q_PROPERTY(QColor effectColor READ EffectColor NOTIFY effectColorChanged)
    Q_PROPERTY(QQuickItem* backdropSource READ BackdropSource WRITE SetBackdropSource NOTIFY backdropSourceChanged)
    Q_PROPERTY(QRectF sourceRect READ SourceRect NOTIFY sourceRectChanged)

public:
    explicit BackDrop(QQuickItem* parent = nullptr);

    double BlurAmount() const { return blurAmount_; }
    void SetBlurAmount(double value);
    QColor TintColor() const { return tintColor_; }
    void SetTintColor(const QColor& value);
    int TintAlpha() const { return tintAlpha_; }
    void SetTintAlpha(int value);
    double SaturationIntensity() const { return saturation_; }
    void SetSaturationIntensity(double value);
    QColor EffectColor() const { return effectColor_; }

    // The effective source (the set one, else the sibling below), or null.
    QQuickItem* BackdropSource() const { return source_; }
    void SetBackdropSource(QQuickItem* source);
    // The control's rectangle in the source's coordinates (empty without a source).
    QRectF SourceRect() const { return sourceRect_; }

signals:
    void blurAmountChanged();
    void tintColorChanged();
    void tintAlphaChanged();
    void saturationIntensityChanged();
    void effectColorChanged();
    void backdropSourceChanged();
    void sourceRectChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void UpdateEffectColor();
    void ResolveSource();
    void UpdateSourceRect();

    double blurAmount_ = 0;
    QColor tintColor_ = Qt::transparent;
    int tintAlpha_ = 255;
    double saturation_ = 1;
    QColor effectColor_ = QColor(255, 255, 255, 255);
    QPointer<QQuickItem> explicitSource_;
    bool sourceSet_ = false;
    QPointer<QQuickItem> source_;
    QMetaObject::Connection sourceMoves_[4];
    QRectF sourceRect_;
};

}  // namespace Orvel::UI::UWP::Controls
