/*
 * Finds the item that focus should go to and moves it there. Next and Previous ask Qt's tab chain;
 * the four side directions walk the window's item tree and score the candidates by geometry.
 * TryMoveFocus is that search plus the focus change, and the methods taking a number cast it and
 * run the same code. Nothing is stored between calls.
 */
#include "lib/ui/controls/FocusManager.h"

#include <QGuiApplication>
#include <QQuickWindow>

#include <cmath>
#include <limits>
#include <vector>

namespace Orvel::UI::UWP::Controls {

FocusManager::FocusManager(QObject* parent) : QObject(parent) {}

QQuickItem* FocusManager::GetFocusedElement(QQuickWindow* window) {
    if (window == nullptr) {
        window = qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow());
    }
    return window != nullptr ? window->activeFocusItem() : nullptr;
}

bool FocusManager::IsFocusable(const QQuickItem* item) {
    return item != nullptr && item->isVisible() && item->isEnabled() && item->activeFocusOnTab();
}

QQuickItem* FocusManager::FindNextFocusableElement(Direction direction, QQuickItem* from) {
    if (from == nullptr) {
        from = GetFocusedElement();
    }
    if (from == nullptr || from->window() == nullptr) {
        return nullptr;
    }
    if (direction == Direction::Next || direction == Direction::Previous) {
        QQuickItem* next = from->nextItemInFocusChain(direction == Direction::Next);
        // Qt hands back the starting item when the chain holds nothing else, which counts here as
        // no target.
        return next != from ? next : nullptr;
    }
    if (direction == Direction::None) {
        return nullptr;
    }
    // Scene coordinates make items under different parents comparable.
    const QRectF origin = from->mapRectToScene(from->boundingRect());
    QQuickItem* best = nullptr;
    double bestScore = std::numeric_limits<double>::infinity();
    std::vector<QQuickItem*> pending{from->window()->contentItem()};
    while (!pending.empty()) {
        QQuickItem* item = pending.back();
        pending.pop_back();
        if (!item->isVisible() || !item->isEnabled()) {
            continue;  // nothing below it can take focus either
        }
        // Children are queued before the item itself is judged, so a container that cannot take
        // focus still has its contents searched.
        for (QQuickItem* child : item->childItems()) {
            pending.push_back(child);
        }
        if (item == from || !IsFocusable(item)) {
            continue;
        }
        const QRectF rect = item->mapRectToScene(item->boundingRect());
        double gap = 0;
        double across = 0;
        constexpr double tolerance = 0.5;
        switch (direction) {
        case Direction::Up:
            gap = origin.top() - rect.bottom();
            across = std::abs(rect.center().x() - origin.center().x());
            break;
        case Direction::Down:
            gap = rect.top() - origin.bottom();
            across = std::abs(rect.center().x() - origin.center().x());
            break;
        case Direction::Left:
            gap = origin.left() - rect.right();
            across = std::abs(rect.center().y() - origin.center().y());
            break;
        case Direction::Right:
            gap = rect.left() - origin.right();
            across = std::abs(rect.center().y() - origin.center().y());
            break;
        default:
            break;
        }
        // With the origin's bottom at 100, an item below starting at 99.7 has a gap of -0.3 and
        // stays in; one starting at 99 is dropped.
        if (gap < -tolerance) {
            continue;
        }
        // An item 10 below but 30 off centre scores 70 and loses to one 50 straight below, which
        // scores 50. On a tie the first one visited stays.
        const double score = std::max(gap, 0.0) + 2 * across;
        if (score < bestScore) {
            bestScore = score;
            best = item;
        }
    }
    return best;
}

bool FocusManager::TryMoveFocus(Direction direction, QQuickItem* from, Qt::FocusReason reason) {
    QQuickItem* next = FindNextFocusableElement(direction, from);
    if (next == nullptr) {
        return false;
    }
    next->forceActiveFocus(reason);
    // Read back from the item, so finding a target alone does not count as success.
    return next->hasActiveFocus();
}

bool FocusManager::tryMoveFocus(int direction, QQuickItem* from) {
    return TryMoveFocus(static_cast<Direction>(direction), from);
}

QQuickItem* FocusManager::findNextFocusableElement(int direction, QQuickItem* from) {
    return FindNextFocusableElement(static_cast<Direction>(direction), from);
}

}  // namespace Orvel::UI::UWP::Controls
