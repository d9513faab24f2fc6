/*
 * Draws a progress arc by copying a computed layout into the parts of a QML template. Setters
 * store an input, signal the change and call Update(), which recomputes the layout from all inputs
 * and runs PreUpdate, Update(layout) and PostUpdate in that order. Template parts and content
 * items are held in QPointers, so one that has been destroyed reads as null and is skipped.
 */
#include "lib/ui/controls/SimpleArcProgress.h"

#include <QVector3D>

#include <cmath>
#include <tuple>

namespace Orvel::UI::UWP::Controls {

SimpleArcProgress::SimpleArcProgress(QQuickItem* parent) : TemplatedControl(parent) {}

// The numeric setters pass a reference to their field of in_. An equal value returns early, which
// avoids a needless signal and redraw.
void SimpleArcProgress::Set(double& field, double value) {
    if (field == value) {
        return;
    }
    field = value;
    emit changed();
    Update();
}

void SimpleArcProgress::SetDirection(ArcProgressDirection direction) {
    if (direction == direction_) {
        return;
    }
    direction_ = direction;
    emit changed();
    Update();
}

void SimpleArcProgress::SetAlignment(ArcProgressAlignment alignment) {
    if (alignment == in_.Alignment) {
        return;
    }
    in_.Alignment = alignment;
    emit changed();
    Update();
}

void SimpleArcProgress::SetFill(const QColor& fill) {
    if (fill == fill_) {
        return;
    }
    fill_ = fill;
    emit changed();
    Update();
}

void SimpleArcProgress::SetInnerContent(QQuickItem* content) {
    if (content == innerContent_) {
        return;
    }
    innerContent_ = content;
    // Before the template is applied the area is null and this does nothing; OnApplyTemplate
    // places the content then.
    Place(content, innerArea_);
    emit changed();
    Update();
}

void SimpleArcProgress::SetOuterContent(QQuickItem* content) {
    if (content == outerContent_) {
        return;
    }
    outerContent_ = content;
    Place(content, outerArea_);
    emit changed();
    Update();
}

void SimpleArcProgress::Place(QQuickItem* content, QQuickItem* area) {
    if (content != nullptr && area != nullptr) {
        content->setParentItem(area);
        // Content 40 wide in an area 100 wide goes to x 30; content 140 wide goes to x -20 and
        // overhangs both sides equally.
        content->setPosition(QPointF((area->width() - content->width()) / 2, (area->height() - content->height()) / 2));
    }
}

void SimpleArcProgress::OnApplyTemplate() {
    arc_ = GetTemplateChild(QStringLiteral("Arc"));
    progressPath_ = GetTemplateChild(QStringLiteral("ProgressPath"));
    directionTransform_ = GetTemplateChild(QStringLiteral("DirectionTransform"));
    innerArea_ = GetTemplateChild<QQuickItem>(QStringLiteral("InnerContent"));
    outerArea_ = GetTemplateChild<QQuickItem>(QStringLiteral("OuterContent"));
    if (arc_ != nullptr) {
        // Set once here, as the redraw does not write the arc's direction; PreUpdate turns the
        // figure by mirroring it.
        arc_->setProperty("direction", 0);  // PathArc.Clockwise
    }
    Place(innerContent_, innerArea_);
    Place(outerContent_, outerArea_);
    Update();
}

void SimpleArcProgress::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    TemplatedControl::geometryChange(newGeometry, oldGeometry);
    // A mere move needs no redraw, since the layout is computed from the size.
    if (newGeometry.size() != oldGeometry.size()) {
        Update();
    }
}

void SimpleArcProgress::Update() {
    // Setters called before the template is applied stop here with their values stored.
    if (!IsLoaded() || std::isnan(width()) || std::isnan(height())) {
        return;
    }
    in_.Size = size();
    layout_ = ComputeArc(in_);
    PreUpdate(layout_);
    Update(layout_);
    PostUpdate(layout_);
}

// Has to run before Update(layout): it restores the fill colour, which that step replaces with
// transparent when there is no arc.
void SimpleArcProgress::PreUpdate(const ArcLayout& layout) {
    if (progressPath_ != nullptr) {
        progressPath_->setProperty("strokeWidth", layout.Thickness);
        if (fill_.isValid()) {
            progressPath_->setProperty("strokeColor", fill_);
        }
    }
    if (directionTransform_ != nullptr) {
        directionTransform_->setProperty("origin", QVector3D(layout.Center.x(), layout.Center.y(), 0));
        // Scaling by -1 about the centre moves a point 30 to its right to 30 to its left.
        directionTransform_->setProperty("xScale", direction_ == ArcProgressDirection::Counterclockwise ? -1.0 : 1.0);
    }
}

// Shares its name with the public Update(); a derived class that overrides this one hides the
// other unless it brings it in with a using declaration.
void SimpleArcProgress::Update(const ArcLayout& layout) {
    if (arc_ == nullptr || progressPath_ == nullptr || !layout.DrawsArc) {
        // No arc: nothing stroked rather than a stale arc (a stroke of width 0 would still draw a
        // hairline).
        if (arc_ != nullptr && progressPath_ != nullptr) {
            progressPath_->setProperty("strokeColor", QColor(Qt::transparent));
        }
        return;
    }
    // The start point belongs to the path and the end point to the arc, so both parts must be
    // written for one figure.
    progressPath_->setProperty("startX", layout.Start.x());
    progressPath_->setProperty("startY", layout.Start.y());
    arc_->setProperty("radiusX", layout.ArcSize.width());
    arc_->setProperty("radiusY", layout.ArcSize.height());
    arc_->setProperty("x", layout.End.x());
    arc_->setProperty("y", layout.End.y());
    arc_->setProperty("useLargeArc", layout.LargeArc);
}

void SimpleArcProgress::PostUpdate(const ArcLayout& layout) {
    for (auto [area, size, content] : {std::tuple{innerArea_.data(), layout.InnerContentSize, innerContent_.data()},
                                       std::tuple{outerArea_.data(), layout.OuterContentSize, outerContent_.data()}}) {
        if (area != nullptr) {
            area->setSize(size);
            // With the centre at 50, 50 and a size of 40 by 40, the area goes to 30, 30.
            area->setPosition(QPointF(layout.Center.x() - size.width() / 2, layout.Center.y() - size.height() / 2));
            // Centring is computed once and not bound, so it is repeated after each resize of the
            // area.
            Place(content, area);
        }
    }
}

}  // namespace Orvel::UI::UWP::Controls
