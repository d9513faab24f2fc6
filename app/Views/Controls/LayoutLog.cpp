/*
 * Logs the on-screen rectangles of a page in three passes: the page's own named items, its open
 * named popups, then whatever the window's overlay holds. write() chooses the starting points and
 * Walk() descends from each, and both emit the same seven fields with scene coordinates rounded to
 * whole numbers. A null page or a disabled "views" logger ends the call before any tree is
 * visited.
 */
#include "app/Views/Controls/LayoutLog.h"

#include <QQuickWindow>

#include <vector>

#include "platform/core/Log.h"

namespace Rivulo::Views {
namespace {

const Platform::Logger kLog("views");

// Depth-first walk with its own stack instead of recursion, so a parent is logged before its
// children.
void Walk(const QString& page, QQuickItem* root, QQuickItem* skip) {
    std::vector<QQuickItem*> pending{root};
    while (!pending.empty()) {
        QQuickItem* item = pending.back();
        pending.pop_back();
        // Skipping here also drops the whole subtree, because the children are pushed further
        // down: a named button inside a fully transparent panel is not logged.
        if (item == skip || !item->isVisible() || item->opacity() <= 0) {
            continue;
        }
        // The root gives no line of its own; its name already leads the lines as the page field.
        if (!item->objectName().isEmpty() && item != root) {
            const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            // A row of Qt's file picker shows its file's name.
            QVariant text = item->property("text");
            if (text.toString().isEmpty() && item->property("fileName").isValid()) {
                text = item->property("fileName");
            }
            kLog.Write("{} {} {} {} {} {} {}", page.toStdString(), item->objectName().toStdString(), qRound(r.x()),
                       qRound(r.y()), qRound(r.width()), qRound(r.height()),
                       text.canConvert<QString>() ? text.toString().toStdString() : std::string());
        }
        const QList<QQuickItem*> children = item->childItems();
        // Pushed last to first, since the stack pops from the back: children A, B, C go in as C,
        // B, A and are visited A, B, C.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            pending.push_back(*it);
        }
    }
}

}  // namespace

bool LayoutLog::Enabled() { return kLog.Enabled(); }

void LayoutLog::write(QQuickItem* page) {
    if (page == nullptr || !Enabled()) {
        return;
    }
    const QString name = page->objectName().isEmpty() ? QStringLiteral("Page") : page->objectName();
    Walk(name, page, nullptr);
    // Named popups of the page (dialogs, menus, flyouts) by their own rectangle: their items
    // carry no name of theirs.
    for (QObject* object : page->findChildren<QObject*>()) {
        if (!object->inherits("QQuickPopup") || object->objectName().isEmpty() || !object->property("opened").toBool()) {
            continue;
        }
        // A popup is not a QQuickItem and its x and y are relative to its parent item, so without
        // that parent there is nothing to map from.
        auto* parent = object->property("parent").value<QQuickItem*>();
        if (parent == nullptr) {
            continue;
        }
        const QRectF r = parent->mapRectToScene(QRectF(object->property("x").toReal(), object->property("y").toReal(),
                                                       object->property("width").toReal(),
                                                       object->property("height").toReal()));
        kLog.Write("{} {} {} {} {} {} {}", name.toStdString(), object->objectName().toStdString(), qRound(r.x()),
                   qRound(r.y()), qRound(r.width()), qRound(r.height()), std::string());
    }
    if (QQuickWindow* window = page->window()) {
        // The overlay (popups, dialogs, menus) is a child of the window's content item.
        for (QQuickItem* child : window->contentItem()->childItems()) {
            if (QString::fromLatin1(child->metaObject()->className()).contains(QLatin1String("Overlay"))) {
                Walk(name, child, nullptr);
            }
        }
    }
}

}  // namespace Rivulo::Views
