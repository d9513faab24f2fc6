#include "app/Views/Controls/LayoutLog.h"

#include <QQuickWindow>

#include <vector>

#include "platform/core/Log.h"

namespace Rivulo::Views {
namespace {

const Platform::Logger kLog("views");

void Walk(const QString& page, QQuickItem* root, QQuickItem* skip) {
    std::vector<QQuickItem*> pending{root};
    while (!pending.empty()) {
        QQuickItem* item = pending.back();
        pending.pop_back();
        if (item == skip || !item->isVisible() || item->opacity() <= 0) {
            continue;
        }
        if (!item->objectName().isEmpty() && item != root) {
            const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            const QVariant text = item->property("text");
            kLog.Write("{} {} {} {} {} {} {}", page.toStdString(), item->objectName().toStdString(), qRound(r.x()),
                       qRound(r.y()), qRound(r.width()), qRound(r.height()),
                       text.canConvert<QString>() ? text.toString().toStdString() : std::string());
        }
        const QList<QQuickItem*> children = item->childItems();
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
