// rivulo_views_gallery: a window of the views' controls for looking at them and driving them by
// hand or by xdotool under Xvfb. Every named item of the window (and of an open popup) is printed
// as "views: Gallery <name> <x> <y> <w> <h> <text>" after the window is shown and on each call of
// gallery.log(); what the dialogs' commands do is printed as "command: <name>". "ready" follows
// the first layout log. RIVULO_THEME=light|dark picks the theme.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QTranslator>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/Views/Controls/HierarchyTreeControlCore.h"
#include "lib/ui/hierarchy/HierarchyControl.h"
#include "lib/ui/hierarchy/core/HierarchyHelper.h"
#include "lib/utils/bindable/RelayCommand.h"

Q_IMPORT_QML_PLUGIN(Rivulo_Views_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_Views_BaseControlsPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_Views_PreferencesControlsPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UIPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_ChartPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_InteractionsPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_HierarchyPlugin)

namespace {

using namespace Orvel::UI::UWP::Hierarchy;
using Node = HierarchyNode<HierarchySeparator>;

class Gallery : public QObject {
    Q_OBJECT
public:
    explicit Gallery(QQuickWindow* window) : window_(window) {}

    Q_INVOKABLE void log() {
        Walk(window_->contentItem());
        std::fflush(stdout);
    }

private:
    void Walk(QQuickItem* item) {
        if (!item->isVisible()) {
            return;
        }
        if (!item->objectName().isEmpty()) {
            const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            const QString text = item->property("text").toString();
            std::printf("views: Gallery %s %d %d %d %d %s\n", item->objectName().toUtf8().constData(), int(r.x()), int(r.y()),
                        int(r.width()), int(r.height()), text.toUtf8().constData());
        }
        for (QQuickItem* child : item->childItems()) {
            Walk(child);
        }
    }
    QQuickWindow* window_;
};

}  // namespace

int main(int argc, char** argv) {
    QQuickStyle::setStyle(QStringLiteral("Universal"));
    QGuiApplication app(argc, argv);
    // The app's default texts ("Resources"), as the shell installs them.
    QTranslator texts;
    if (texts.load(QStringLiteral(":/i18n/rivulo_en.qm"))) {
        QCoreApplication::installTranslator(&texts);
    }
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    const bool dark = qgetenv("RIVULO_THEME") == "dark";
    engine.rootContext()->setContextProperty(QStringLiteral("galleryDark"), dark);

    auto printer = [](const char* name) {
        return new Orvel::UI::RelayCommand([name] {
            std::printf("command: %s\n", name);
            std::fflush(stdout);
        });
    };
    engine.rootContext()->setContextProperty(QStringLiteral("removeTorrent"), printer("RemoveTorrent"));
    engine.rootContext()->setContextProperty(QStringLiteral("removeWithContent"), printer("RemoveTorrentWithContent"));
    engine.rootContext()->setContextProperty(QStringLiteral("removeContent"), printer("RemoveContent"));
    engine.rootContext()->setContextProperty(QStringLiteral("pickFolder"), printer("PickFolder"));

    engine.load(QUrl(QStringLiteral("qrc:/gallery/Gallery.qml")));
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    Gallery gallery(window);
    window->setProperty("gallery", QVariant::fromValue<QObject*>(&gallery));

    // A torrent's folder tree: a folder of five files among others.
    std::vector<std::string> paths{"alpha\\docs\\guide.pdf", "alpha\\docs\\notes.txt", "alpha\\one.bin", "alpha\\two.bin",
                                   "alpha\\three.bin", "alpha\\four.bin", "alpha\\five.bin", "readme.txt"};
    CollectionPtr tree = HierarchyHelper::CreateHierarchy<Node>(paths, [](const std::string& p) { return p; });
    if (auto* control = window->findChild<Orvel::UI::UWP::Controls::HierarchyControlCore*>(QStringLiteral("HierarchyView"))) {
        control->SetHierarchySource(tree);
    }
    if (auto* view = window->findChild<QQuickItem*>(QStringLiteral("FilesTreeItemView"))) {
        if (auto* core = qobject_cast<Rivulo::Views::Controls::Qml::HierarchyTreeControlCore*>(
                view->property("core").value<QObject*>())) {
            core->SetToggleMode(false);
            core->setExpanded(core->FindContainerFromItem(HierarchyHelper::FindHierarchyNode<Node>(tree, "alpha").get()), true);
        }
    }
    QTimer::singleShot(500, &gallery, [&] {
        gallery.log();
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}

#include "ViewsGallery.moc"
