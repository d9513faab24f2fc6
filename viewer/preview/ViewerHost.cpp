// The viewer control's test host: a window holding ViewerControl over the real view model, which
// plays a video file through the real controller into the control's MediaPlayerElement. The host
// drives the window with input events (mouse clicks, keys, the wheel) delivered through the window,
// as the windowing system's are, checks what the control did, and asks for screenshots: it prints
// "SHOT <name>" and goes on once the file "<name>.taken" exists in the shot folder (the script
// takes the picture with import). It prints "PASS <what>" or "FAIL <what>" per check and exits 0
// when every check passed.
//
//   viewer_host <video> <shot folder>

#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QVideoSink>
#include <QWheelEvent>
#include <QtQml/qqmlextensionplugin.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "viewer/ViewerControl.h"
#include "viewer/ViewerSinks.h"
#include "viewer/equalizer/EqualizerEffect.h"
#include "viewer/helper/ViewerControlViewModel.h"
#include "viewer/helper/ViewerEntries.h"
#include "viewer/tests/support/FakeItems.h"

Q_IMPORT_QML_PLUGIN(Orvel_UI_ViewerPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UIPlugin)

namespace {

namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;
using Orvel::UI::Controls::ViewerControl::ViewerControl;
using Orvel::UI::Viewer::Testing::FakeVideoItem;
using Orvel::UI::Viewer::Testing::MemoryStream;

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double Seconds(std::chrono::nanoseconds span) { return std::chrono::duration<double>(span).count(); }

int failures = 0;
void Check(bool ok, const std::string& what) {
    std::cout << (ok ? "PASS " : "FAIL ") << what << std::endl;
    if (!ok) ++failures;
}

// Runs the event loop until `done` holds or the time is over.
bool WaitFor(const std::function<bool()>& done, int milliseconds = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QTest::qWait(20);
    }
    return true;
}

std::string shots;
std::function<std::string()> describe;
void Shot(const std::string& name) {
    QTest::qWait(400);  // a few frames on the screen
    if (describe) std::cout << "state before " << name << ": " << describe() << std::endl;
    std::cout << "SHOT " << name << std::endl;
    const QString taken = QString::fromStdString(shots + "/" + name + ".taken");
    if (!WaitFor([&] { return QFile::exists(taken); }, 20000)) Check(false, "screenshot " + name + " taken");
}

QPoint CentreOf(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

void Wheel(QQuickWindow* window, QPoint at, int delta) {
    QWheelEvent event(at, window->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(window, &event);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: viewer_host <video> <shot folder>" << std::endl;
        return 2;
    }
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Universal"));
    shots = argv[2];
    Tonwell::RegisterEqualizerEffect();

    auto viewModel = Orvel::UI::Viewer::CreateViewerViewModel();
    viewModel->ErrorOccured.Add([](VC::ViewerControlViewModelBase&, const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::cerr << "view model error: " << e.what() << std::endl;
        }
    });

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import QtQuick.Window
import QtQuick.Controls.Universal
import Orvel.UI.Viewer
Window {
    title: "Rivulo viewer host"
    width: 960; height: 540; visible: true; color: "#202020"
    Universal.theme: Universal.Dark
    ViewerControl { objectName: "viewer"; anchors.fill: parent }
}
)",
                      QUrl("file:///ViewerHost.qml"));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    if (!window) {
        std::cerr << component.errorString().toStdString() << std::endl;
        return 1;
    }
    auto* control = window->findChild<ViewerControl*>("viewer");
    if (control == nullptr) {
        std::cerr << "no viewer control in the window" << std::endl;
        return 1;
    }
    control->SetDataContext(viewModel.get());
    window->requestActivate();
    QTest::qWaitForWindowExposed(window.get());

    auto item = std::make_shared<FakeVideoItem>(argv[1]);
    item->streams.PushResult(std::make_shared<MemoryStream>(ReadFile(argv[1])));
    item->subtitles.PushResult(std::nullopt);
    item->contentType = "video/x-matroska";
    viewModel->LoadVideos({std::make_shared<VC::VideoItem>(item)}, 0);

    describe = [&] {
        return std::string("overlay ") + (viewModel->IsInfoVisible() ? "shown" : "hidden") + ", " +
               (viewModel->IsPausedOrStopped() ? "paused" : "playing");
    };
    auto* element = control->findChild<QQuickItem*>("mediaPlayerElement");
    auto* sink = element != nullptr ? element->property("videoSink").value<QVideoSink*>() : nullptr;
    int frames = 0;
    if (sink != nullptr) QObject::connect(sink, &QVideoSink::videoFrameChanged, [&](const QVideoFrame&) { ++frames; });
    Check(WaitFor([&] { return frames > 25 && Seconds(viewModel->SeekerPosition()) > 1.5; }, 20000),
          "the video plays into the control's picture");
    std::cout << "frames " << frames << ", position " << Seconds(viewModel->SeekerPosition()) << " s of "
              << Seconds(viewModel->NaturalDuration()) << " s, player loaded " << viewModel->IsMediaPlayerLoaded()
              << ", paused " << viewModel->IsPausedOrStopped() << std::endl;

    // The overlay comes with the items; a click on the picture hides it and the next one shows it
    // (each after the double-tap window).
    Check(viewModel->IsInfoVisible(), "the overlay shows when the video is loaded");
    const QPoint picture = CentreOf(control) - QPoint(0, 100);
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, picture);
    Check(WaitFor([&] { return !viewModel->IsInfoVisible(); }, 2000), "a click hides the overlay");
    QTest::qWait(300);  // no double tap
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, picture);
    Check(WaitFor([&] { return viewModel->IsInfoVisible(); }, 2000), "the next click shows it again");
    Shot("playing");

    // Space pauses and plays.
    QTest::keyClick(window.get(), Qt::Key_Space);
    Check(WaitFor([&] { return !!viewModel->IsPausedOrStopped(); }, 3000), "Space pauses");
    const double paused = Seconds(viewModel->SeekerPosition());
    QTest::qWait(500);
    Check(std::abs(Seconds(viewModel->SeekerPosition()) - paused) < 0.05, "the position stays while paused");

    // The wheel over the picture: one notch down from full volume is 0.9.
    viewModel->SetVolume(1.0);
    Wheel(window.get(), CentreOf(control) - QPoint(0, 100), -120);
    Check(std::abs(viewModel->Volume() - 0.9) < 1e-6, "one wheel notch down gives volume 0.9");

    // Alt+Enter: full screen over the screen's geometry; Escape hides the overlay, then leaves.
    const QRect normal = window->geometry();
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::AltModifier);
    Check(WaitFor([&] { return window->geometry() == window->screen()->geometry(); }, 3000),
          "full screen covers the screen");
    viewModel->ShowInfo(true);  // the overlay hides itself 4 s after the last sign of the user
    Shot("fullscreen");
    QTest::keyClick(window.get(), Qt::Key_Escape);
    Check(!viewModel->IsInfoVisible() && control->IsFullScreen(), "the first Escape hides the overlay only");
    QTest::keyClick(window.get(), Qt::Key_Escape);
    Check(WaitFor([&] { return window->geometry() == normal; }, 3000) && !control->IsFullScreen(),
          "the second Escape returns to the old geometry");

    // Mini mode from its button: 480 x 270 on top, and back.
    viewModel->ShowInfo(true);
    QTest::qWait(100);
    auto* mini = control->findChild<QQuickItem*>("MiniModeButton1");
    Check(mini != nullptr && mini->isVisible(), "the mini mode button is offered on xcb");
    if (mini != nullptr) QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, CentreOf(mini));
    Check(WaitFor([&] { return window->geometry().size() == QSize(480, 270); }, 3000) && control->IsMiniMode(),
          "mini mode is 480 x 270");
    Check(window->flags().testFlag(Qt::WindowStaysOnTopHint), "mini mode stays on top");
    Shot("mini");
    viewModel->ShowInfo(false);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    Check(WaitFor([&] { return window->geometry() == normal; }, 3000) && !control->IsMiniMode() &&
              !window->flags().testFlag(Qt::WindowStaysOnTopHint),
          "Escape leaves mini mode for the old geometry and flags");

    // Playing again from the keyboard (the buttons clicked left the keys with the viewer).
    QTest::keyClick(window.get(), Qt::Key_Space);
    Check(WaitFor([&] { return !viewModel->IsPausedOrStopped(); }, 3000), "Space plays again");

    window.reset();
    viewModel.reset();
    std::cout << (failures == 0 ? "ALL PASSED" : "SOME FAILED") << std::endl;
    return failures == 0 ? 0 : 1;
}
