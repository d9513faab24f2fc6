#pragma once

// A progress value drawn as an arc of a ring, with optional content inside the ring and around it.
// The geometry is ArcGeometry.h's; this class writes it into the template's parts, found by name
// (each may be missing): "Arc" (a PathArc: end point, radii, large-arc flag), "ProgressPath" (its
// ShapePath, which in Qt Shapes also holds the figure's start point: start, stroke width, stroke
// colour), "DirectionTransform" (a Scale: mirrored about the centre's vertical line for
// Counterclockwise, the arc itself always running clockwise), "InnerContent" and "OuterContent"
// (items sized to the squares inscribed in the inner and outer ellipses; innerContent and
// outerContent are placed in them, centred).
//
// Every property change, size change and the template's application redraw the whole geometry;
// before the template is applied nothing is drawn. direction: 0 Clockwise, 1 Counterclockwise;
// alignment: 0 Stretch, 1 Optimal. The class is SimpleArcProgressCore; SimpleArcProgress.qml is the
// template. UI thread only.

#include <QColor>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/controls/ArcGeometry.h"
#include "lib/ui/controls/TemplatedControl.h"

namespace Orvel::UI::UWP::Controls {

class SimpleArcProgress : public TemplatedControl {
    Q_OBJECT
    QML_NAMED_ELEMENT(SimpleArcProgressCore)
    Q_PROPERTY(double maxProgressValue READ MaxProgressValue WRITE SetMaxProgressValue NOTIFY changed)
    Q_PROPERTY(double progressValue READ ProgressValue WRITE SetProgressValue NOTIFY changed)
    Q_PROPERTY(double startAngle READ StartAngle WRITE SetStartAngle NOTIFY changed)
    Q_PROPERTY(int direction READ DirectionValue WRITE SetDirectionValue NOTIFY changed)
    Q_PROPERTY(int alignment READ AlignmentValue WRITE SetAlignmentValue NOTIFY changed)
    Q_PROPERTY(double thicknessValue READ ThicknessValue WRITE SetThicknessValue NOTIFY changed)
    Q_PROPERTY(double thicknessRate READ ThicknessRate WRITE SetThicknessRate NOTIFY changed)
    Q_PROPERTY(QColor fill READ Fill WRITE SetFill NOTIFY changed)
    Q_PROPERTY(QQuickItem* innerContent READ InnerContent WRITE SetInnerContent NOTIFY changed)
    Q_PROPERTY(QQuickItem* outerContent READ OuterContent WRITE SetOuterContent NOTIFY changed)

public:
    explicit SimpleArcProgress(QQuickItem* parent = nullptr);

    double MaxProgressValue() const { return in_.MaxProgressValue; }
    void SetMaxProgressValue(double value) { Set(in_.MaxProgressValue, value); }
    double ProgressValue() const { return in_.ProgressValue; }
    void SetProgressValue(double value) { Set(in_.ProgressValue, value); }
    double StartAngle() const { return in_.StartAngle; }
    void SetStartAngle(double value) { Set(in_.StartAngle, value); }
    ArcProgressDirection Direction() const { return direction_; }
    void SetDirection(ArcProgressDirection direction);
    ArcProgressAlignment Alignment() const { return in_.Alignment; }
    void SetAlignment(ArcProgressAlignment alignment);
    double ThicknessValue() const { return in_.ThicknessValue; }
    void SetThicknessValue(double value) { Set(in_.ThicknessValue, value); }
    double ThicknessRate() const { return in_.ThicknessRate; }
    void SetThicknessRate(double value) { Set(in_.ThicknessRate, value); }
    QColor Fill() const { return fill_; }
    void SetFill(const QColor& fill);
    QQuickItem* InnerContent() const { return innerContent_; }
    void SetInnerContent(QQuickItem* content);
    QQuickItem* OuterContent() const { return outerContent_; }
    void SetOuterContent(QQuickItem* content);

    int DirectionValue() const { return static_cast<int>(direction_); }
    void SetDirectionValue(int value) { SetDirection(value == 1 ? ArcProgressDirection::Counterclockwise : ArcProgressDirection::Clockwise); }
    int AlignmentValue() const { return static_cast<int>(in_.Alignment); }
    void SetAlignmentValue(int value) { SetAlignment(value == 0 ? ArcProgressAlignment::Stretch : ArcProgressAlignment::Optimal); }

    bool IsLoaded() const { return IsTemplateApplied(); }
    // The geometry last written (for a derived ring and for tests).
    const ArcLayout& Layout() const { return layout_; }

    // Redraws from scratch.
    void Update();

signals:
    void changed();

protected:
    void OnApplyTemplate() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

    virtual void PreUpdate(const ArcLayout& layout);
    virtual void Update(const ArcLayout& layout);
    virtual void PostUpdate(const ArcLayout& layout);

private:
    void Set(double& field, double value);
    void Place(QQuickItem* content, QQuickItem* area);

    ArcInputs in_;
    ArcProgressDirection direction_ = ArcProgressDirection::Clockwise;
    QColor fill_{Qt::black};
    QPointer<QQuickItem> innerContent_, outerContent_;
    QPointer<QObject> arc_, progressPath_, directionTransform_;
    QPointer<QQuickItem> innerArea_, outerArea_;
    ArcLayout layout_;
};

}  // namespace Orvel::UI::UWP::Controls
