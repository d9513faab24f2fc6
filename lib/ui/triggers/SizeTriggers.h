#pragma once

// Triggers on sizes: of the window (WindowSizeTrigger), of one item (ControlSizeTrigger), of the
// screen's diagonal (DiagonalSizeTrigger). A size trigger with both minima below 0 is never active;
// a size equal to a minimum reaches it. The window trigger reads the window at its first
// activation and follows its size; the item trigger follows the item it was given last (a second
// item replaces the first one's subscription). A screen that reports no physical size counts as
// 7 inches. UI thread only.

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/triggers/StateTriggerBase.h"

namespace Orvel::UI::UWP::CustomTriggers {

// Whether a size reaches the minima (a minimum below 0 is not set).
bool SizeReaches(double minWidth, double minHeight, double width, double height);
// The diagonal in inches of a screen of that physical size in millimetres; 7 for none.
double DiagonalInches(double widthMm, double heightMm);

class WindowSizeTrigger : public CustomStateTriggerBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double minWidth READ MinWidth WRITE SetMinWidth NOTIFY minimaChanged)
    Q_PROPERTY(double minHeight READ MinHeight WRITE SetMinHeight NOTIFY minimaChanged)

public:
    explicit WindowSizeTrigger(QObject* parent = nullptr) : CustomStateTriggerBase(parent) {}
    double MinWidth() const { return minWidth_; }
    void SetMinWidth(double value);
    double MinHeight() const { return minHeight_; }
    void SetMinHeight(double value);

    void HandleSize(double width, double height);
    void HandleCurrentWindowSize();

signals:
    void minimaChanged();

protected:
    void OnWindow(QQuickWindow* window) override;

private:
    void UpdateTrigger() { SetActiveImpl(SizeReaches(minWidth_, minHeight_, width_, height_)); }

    double minWidth_ = -1;
    double minHeight_ = -1;
    double width_ = 0;
    double height_ = 0;
};

class ControlSizeTrigger : public CustomStateTriggerBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double minWidth READ MinWidth WRITE SetMinWidth NOTIFY minimaChanged)
    Q_PROPERTY(double minHeight READ MinHeight WRITE SetMinHeight NOTIFY minimaChanged)
    Q_PROPERTY(QQuickItem* targetElement READ TargetElement WRITE SetTargetElement NOTIFY targetElementChanged)

public:
    explicit ControlSizeTrigger(QObject* parent = nullptr) : CustomStateTriggerBase(parent) {}
    double MinWidth() const { return minWidth_; }
    void SetMinWidth(double value);
    double MinHeight() const { return minHeight_; }
    void SetMinHeight(double value);
    QQuickItem* TargetElement() const { return target_; }
    void SetTargetElement(QQuickItem* value);

    void HandleSize(double width, double height);

signals:
    void minimaChanged();
    void targetElementChanged();

private:
    void UpdateTrigger() { SetActiveImpl(target_ != nullptr && SizeReaches(minWidth_, minHeight_, width_, height_)); }

    double minWidth_ = -1;
    double minHeight_ = -1;
    double width_ = 0;
    double height_ = 0;
    QPointer<QQuickItem> target_;
};

class DiagonalSizeTrigger : public CustomStateTriggerBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double minDiagonalSizeInInches READ MinDiagonalSizeInInches WRITE SetMinDiagonalSizeInInches NOTIFY minDiagonalSizeInInchesChanged)

public:
    explicit DiagonalSizeTrigger(QObject* parent = nullptr) : CustomStateTriggerBase(parent) {}
    double MinDiagonalSizeInInches() const { return minDiagonal_; }
    void SetMinDiagonalSizeInInches(double value);

    // The diagonal of the screen of the window (of the primary screen without one).
    double GetCurrentDiagonalSizeInInches() const;
    void UpdateTrigger() { SetActiveImpl(GetCurrentDiagonalSizeInInches() >= minDiagonal_); }

signals:
    void minDiagonalSizeInInchesChanged();

protected:
    void OnWindow(QQuickWindow* window) override;

private:
    double minDiagonal_ = 0;
};

}  // namespace Orvel::UI::UWP::CustomTriggers
