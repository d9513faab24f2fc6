// A window with the real BannerControl showing a picture banner served from loopback at scale 2:
// the banner control's look under Xvfb until the pages host it. Once a frame with the banner's
// picture is on screen it writes the window's picture to the path given as the first argument and
// prints "SHOWN". It then stays up for the seconds given as the second argument, or with "-" until
// its standard input ends (so a screenshot of the screen is taken while it is up), then exits.
//
//   xvfb-run -a -s "-screen 0 1280x800x24" build/default/bin/ads_banner_window shot.png 5

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <unistd.h>

#include "ads/banners/ui/EasyBannerControl.h"
#include "ads/banners/ui/IAdsViewModel.h"
#include "ads/banners/ui/StaticPictureBanner.h"
#include "lib/utils/bindable/QtDispatcher.h"
#include "platform/core/MainThread.h"
#include "platform/storage/SettingsContainer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TempDir.h"

Q_IMPORT_QML_PLUGIN(Orvel_UniversalBanner_UWPPlugin)

namespace {

using namespace Orvel::UniversalBanner::UWP;

class PreviewViewModel : public QObject, public IAdsViewModel {
    Q_OBJECT
    Q_INTERFACES(Orvel::UniversalBanner::UWP::IAdsViewModel)
};

// Four bands of colour, so that the scaled copy can be checked band by band.
QImage Picture() {
    QImage image(320, 50, QImage::Format_RGB32);
    QPainter painter(&image);
    const QColor colours[] = {QColor(230, 40, 40), QColor(40, 200, 60), QColor(40, 80, 230), QColor(240, 200, 30)};
    for (int i = 0; i < 4; ++i) {
        painter.fillRect(i * 80, 0, 80, 50, colours[i]);
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    Rivulo::Testing::TempDir home("rivulo-banner-window");
    setenv("RIVULO_HOME", home.Path().c_str(), 1);
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    auto dispatcher = std::make_shared<Orvel::UI::QtDispatcher>();
    Rivulo::Platform::ExecutorScope scope(*dispatcher);
    Rivulo::Platform::SetMainThreadDispatcher(dispatcher);

    const auto png = home.Path() / "banner.png";
    Picture().save(QString::fromStdString(png.string()), "PNG");
    Rivulo::Testing::ScriptedHttpServer server(home.Path(), nlohmann::json::object());
    const std::string list =
        "<Banners><Banner type=\"StaticPicture\" share=\"1\" max_refresh_count=\"100\"><AdditionalInfo>"
        "<Resource width=\"320\" height=\"50\" scale_x=\"2\" scale_y=\"2\" src=\"" + server.Url("/banner.png") +
        "\" pfn=\"Maker.Rivulo_1\" affiliatelink=\"\"/></AdditionalInfo></Banner></Banners>";
    server.SetScript({{"/rivulo/Banner/BannersW10_v3.xml", {{{"raw", list}}}}, {"/banner.png", {{{"file", png.string()}}}}});

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    PreviewViewModel viewModel;
    engine.rootContext()->setContextProperty("adsModel", &viewModel);
    engine.rootContext()->setContextProperty("listUrl", QString::fromStdString(server.Url("/rivulo/Banner/BannersW10_v3.xml")));
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import QtQuick.Window
import Orvel.UniversalBanner.UWP
Window {
    title: "Rivulo banner"
    width: 760; height: 180; visible: true; color: "#1e1e1e"
    BannerControl { objectName: "banner"; x: 40; y: 40; width: 700; height: 100
                    policyUrl: listUrl; dataContext: adsModel }
}
)", QUrl("file:///BannerWindow.qml"));
    auto* window = qobject_cast<QQuickWindow*>(component.create());
    if (window == nullptr) {
        std::cerr << component.errorString().toStdString() << std::endl;
        return 1;
    }
    auto* control = window->findChild<BannerControl*>("banner");
    control->ErrorHandler.Add([](const ErrorEventArgs& e) {
        try {
            std::rethrow_exception(e.Ex);
        } catch (const std::exception& ex) {
            std::cerr << "banner error: " << ex.what() << std::endl;
        }
    });
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool untilInputEnds = argc > 2 && std::strcmp(argv[2], "-") == 0;
    const int hold = argc > 2 && !untilInputEnds ? std::atoi(argv[2]) : 0;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    input.setEnabled(false);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            app.quit();
        }
    });
    const auto shown = [&] {
        if (!out.isEmpty()) {
            window->grabWindow().save(out);
        }
        std::cout << "SHOWN" << std::endl;
        if (untilInputEnds) {
            input.setEnabled(true);
        } else {
            QTimer::singleShot(hold * 1000, &app, &QGuiApplication::quit);
        }
    };
    // The picture is set before the frames are counted, and at most one frame was under way then:
    // the second frame shown from now on holds it. Each frame asks for the next.
    int frames = 0;
    const auto countFrames = [&] {
        QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] {
            if (++frames < 2) {
                window->update();
            } else if (frames == 2) {
                shown();
            }
        }, Qt::QueuedConnection);
        window->update();
    };
    bool found = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* manager = control->Manager();
        auto* banner = manager ? dynamic_cast<StaticPictureBanner*>(manager->CurrentBanner().get()) : nullptr;
        if (banner != nullptr && banner->PictureLoaded().IsCompleted() && !banner->Picture()->Source().isNull()) {
            poll.stop();
            found = true;
            countFrames();
        }
    });
    QTimer::singleShot(30000, &app, [&] {
        if (frames < 2) {
            std::cerr << (found ? "no frame with the banner" : "no banner") << " in 30 s" << std::endl;
            app.exit(2);
        }
    });
    poll.start(50);
    int code = app.exec();
    delete window;
    // The banner's cancelled refresh resumes through posted work: let it run before the exit.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return code;
}

#include "BannerWindow.moc"
