// The promotion popup over three apps with logos served from loopback, in a window of its own under
// Xvfb, until the app's menu opens it: the real AppsPromotionManager (its server given by the local
// option "PromotionServerAddress"), control and view model. Saves the wide popup to the first path
// and, after the window is made narrower than the popup's common size, the narrow one to the second;
// (the selected app's detail alone), and after a back request the narrow list to the third; checks
// that each tile shows its logo's colour and the detail pane its wide logo; prints "SHOWN".
//
//   xvfb-run -a -s "-screen 0 1280x800x24" build/default/bin/ads_promotion_window wide.png narrow.png list.png

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>
#include <iostream>

#include "ads/promotion/ui/AppsPromotionManager.h"
#include "lib/utils/SettingsOption.h"
#include "lib/utils/bindable/QtDispatcher.h"
#include "platform/core/MainThread.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TempDir.h"

Q_IMPORT_QML_PLUGIN(Orvel_UIPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(AppPromotion_UWPPlugin)

namespace {

using namespace AppPromotion::UWP;

struct Logo {
    const char* name;
    QColor colour;
};
const Logo kApps[] = {{"Lumen", QColor(230, 60, 40)}, {"Tessa", QColor(40, 170, 80)}, {"Orbit", QColor(50, 90, 220)}};

void SavePicture(const std::filesystem::path& path, QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    painter.drawRect(QRect(QPoint(size.width() / 4, size.height() / 4), size / 2));
    image.save(QString::fromStdString(path.string()), "PNG");
}

QQuickItem* FindItem(QQuickItem* root, const QString& name) {
    if (root == nullptr) {
        return nullptr;
    }
    if (root->objectName() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = FindItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

bool Expect(const QImage& shot, QQuickItem* item, QPointF at, QColor colour, const char* what, bool report) {
    if (item == nullptr) {
        if (report) {
            std::cerr << "FAIL: " << what << " is missing" << std::endl;
        }
        return false;
    }
    const QPointF scene = item->mapToScene(at) * shot.devicePixelRatio();
    const QColor got = shot.pixelColor(scene.toPoint());
    if (got != colour) {
        if (report) {
            std::cerr << "FAIL: " << what << " is " << got.name().toStdString() << ", not " << colour.name().toStdString() << std::endl;
        }
        return false;
    }
    return true;
}

// Grabs the window until `check` holds on the picture (the logos come from the server and are
// drawn some frames later), 15 s at most; then `check` reports what the last picture lacks.
template <typename Check>
QImage ShotWhen(QQuickWindow* window, bool& ok, Check check) {
    QImage shot;
    if (!ok) {
        return window->grabWindow();
    }
    if (!QTest::qWaitFor([&] { return check(shot = window->grabWindow(), false); }, 15000)) {
        check(shot, true);
        ok = false;
    }
    return shot;
}

}  // namespace

int main(int argc, char** argv) {
    Rivulo::Testing::TempDir home("rivulo-promotion-window");
    setenv("RIVULO_HOME", home.Path().c_str(), 1);
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Universal"));
    auto dispatcher = std::make_shared<Orvel::UI::QtDispatcher>();
    Rivulo::Platform::ExecutorScope scope(*dispatcher);
    Rivulo::Platform::SetMainThreadDispatcher(dispatcher);

    Rivulo::Testing::ScriptedHttpServer server(home.Path(), nlohmann::json::object());
    nlohmann::json script;
    std::string list = "<Apps>";
    for (const Logo& logo : kApps) {
        const std::string folder = std::string("/promotion2/images/") + logo.name;
        SavePicture(home.Path() / (std::string(logo.name) + "-small.png"), {64, 64}, logo.colour);
        SavePicture(home.Path() / (std::string(logo.name) + "-wide.png"), {310, 150}, logo.colour);
        script[folder + "/SmallLogo.scale-100.png"] = {{{"file", (home.Path() / (std::string(logo.name) + "-small.png")).string()}}};
        script[folder + "/WideLogo.scale-100.png"] = {{{"file", (home.Path() / (std::string(logo.name) + "-wide.png")).string()}}};
        list += std::string("<Application Name='") + logo.name + "' AppType='Utilities' Publisher='Pellmark' PFN='pellmark." +
                logo.name + "' AffiliateLink=''><Description>" + logo.name +
                " keeps your things in order: quick to open, easy to search, and it never loses what you gave it."
                "</Description><Background r='" + QString::number(logo.colour.red(), 16).toStdString() + "' g='" +
                QString::number(logo.colour.green(), 16).toStdString() + "' b='" +
                QString::number(logo.colour.blue(), 16).toStdString() +
                "'/><Rating value='4.5' max='5'/><SupportedPlatforms><WinPC/><XBox/></SupportedPlatforms></Application>";
    }
    list += "<SelectedApplication>Tessa</SelectedApplication></Apps>";
    script["/promotion2/PromoApps.xml"] = {{{"raw", "<PromoApps default='" + server.Url("/promotion2/list.xml") + "'/>"}}};
    script["/promotion2/list.xml"] = {{{"raw", list}}};
    server.SetScript(script);
    Orvel::Utils::SettingsOption options;
    options.SetOption(server.Url(""), "PromotionServerAddress");

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Window\nimport QtQuick.Controls\n"
                      "Window { title: 'Rivulo promotion'; width: 900; height: 640; visible: true; color: '#dddddd'\n"
                      "  Label { x: 16; y: 12; text: 'Rivulo' } }",
                      QUrl("file:///PromotionWindow.qml"));
    auto* window = qobject_cast<QQuickWindow*>(component.create());
    if (window == nullptr) {
        std::cerr << component.errorString().toStdString() << std::endl;
        return 1;
    }
    QTest::qWaitForWindowExposed(window);
    window->requestActivate();

    AppsPromotionManager& manager = AppsPromotionManager::Instance();
    int shown = 0;
    manager.ContolShown.Add([&](auto&, auto&) { ++shown; });
    ShowPromotionOptions show;
    show.UserInitiated = true;
    show.IsTitleAllSmallCaps = true;
    PromotionDetailTheme theme;
    theme.SelectBackgroundColor = QColor(0xcc, 0xe4, 0xf7);
    theme.SelectionTextColor = QColor(Qt::black);
    show.ViewData = QVariant::fromValue(theme);
    auto task = manager.ShowPromotionControlAsync(show);
    if (!QTest::qWaitFor([&] { return task.IsCompleted(); }, 15000) || task.IsFaulted() || shown != 1) {
        std::cerr << "FAIL: the promotion did not show" << std::endl;
        return 2;
    }
    QPointer<PromotionDetailControl> control = window->contentItem()->findChild<PromotionDetailControl*>();
    bool ok = control != nullptr;
    const QImage wide = ShotWhen(window, ok, [&](const QImage& shot, bool report) {
        for (int i = 0; i < 3; ++i) {
            QQuickItem* tile = FindItem(control, QStringLiteral("navigate:%1").arg(i));
            if (!Expect(shot, tile ? FindItem(tile, QStringLiteral("TileLogo")) : nullptr, QPointF(8, 8), kApps[i].colour,
                        kApps[i].name, report)) {
                return false;
            }
        }
        return Expect(shot, FindItem(control, QStringLiteral("WideLogo")), QPointF(10, 10), kApps[1].colour,
                      "the detail's wide logo", report);
    });
    if (argc > 1) {
        wide.save(QString::fromLocal8Bit(argv[1]));
    }

    // Opened in a window narrower than the common size: the list alone fills it. (A resize of the
    // window closes an open popup, as on the desktop.) The closed control goes later: until it has,
    // it is still the window's first promotion control.
    if (control != nullptr) {
        control->Close();
    }
    ok = ok && QTest::qWaitFor([&] { return !manager.IsShowing() && control.isNull(); }, 5000);
    window->resize(480, 640);
    QTest::qWaitFor([&] { return window->width() == 480; }, 5000);
    // Without auto-close: PopupControl closes an auto-closing popup that opens narrow on the
    // desktop at its first size change.
    show.AutoClose = false;
    auto again = manager.ShowPromotionControlAsync(show);
    ok = ok && QTest::qWaitFor([&] { return again.IsCompleted(); }, 15000) && !again.IsFaulted();
    control = window->contentItem()->findChild<PromotionDetailControl*>();
    ok = ok && control != nullptr;
    // Narrow with an app selected: its detail alone; back goes to the list.
    const QImage narrow = ShotWhen(window, ok, [&](const QImage& shot, bool report) {
        if (control == nullptr || control->CurrentMode() != Orvel::UI::UWP::Controls::PopupMode::Narrow) {
            if (report) {
                std::cerr << "FAIL: the popup is not narrow" << std::endl;
            }
            return false;
        }
        return Expect(shot, FindItem(control, QStringLiteral("WideLogo")), QPointF(10, 10), kApps[1].colour,
                      "the narrow detail's wide logo", report);
    });
    if (argc > 2) {
        narrow.save(QString::fromLocal8Bit(argv[2]));
    }
    Orvel::UI::UWP::Controls::BackRequestedEventArgs back;
    manager.OnBackRequested(nullptr, back);
    ok = ok && back.Handled;
    const QImage listShot = ShotWhen(window, ok, [&](const QImage& shot, bool report) {
        QQuickItem* first = control != nullptr && control->IsOpen() ? FindItem(control, QStringLiteral("navigate:0")) : nullptr;
        return Expect(shot, first ? FindItem(first, QStringLiteral("TileLogo")) : nullptr, QPointF(8, 8), kApps[0].colour,
                      "the narrow list's tile", report);
    });
    if (argc > 3) {
        listShot.save(QString::fromLocal8Bit(argv[3]));
    }
    std::cout << (ok ? "SHOWN" : "FAILED") << std::endl;
    if (control != nullptr && control->IsOpen()) {
        control->Close();
    }
    QCoreApplication::processEvents();
    delete window;
    return ok ? 0 : 3;
}
