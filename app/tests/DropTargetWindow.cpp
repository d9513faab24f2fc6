// app_drop_target: a window of the walk's own that takes drops of files, as a file manager does:
// "drop-target: <url>" on standard output for each file dropped, "drop-target: shown" once it is
// up. It is placed at the position given (x y), 220 x 300, titled "Drop target".

#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickView>

#include <cstdlib>
#include <iostream>

class Printer : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE void print(const QString& line) { std::cout << "drop-target: " << line.toStdString() << std::endl; }
};

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    Printer printer;
    QQuickView view;
    view.rootContext()->setContextProperty(QStringLiteral("printer"), &printer);
    view.setTitle(QStringLiteral("Drop target"));
    view.setSource(QUrl(QStringLiteral("qrc:/DropTarget.qml")));
    if (view.status() != QQuickView::Ready) {
        return 1;
    }
    view.setPosition(argc > 2 ? std::atoi(argv[1]) : 1040, argc > 2 ? std::atoi(argv[2]) : 100);
    view.show();
    QObject::connect(&view, &QQuickWindow::frameSwapped, &printer, [&] { printer.print(QStringLiteral("shown")); },
                     Qt::SingleShotConnection);
    return app.exec();
}

#include "DropTargetWindow.moc"
