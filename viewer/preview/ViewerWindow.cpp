// A window of the Orvel.UI.Viewer module until a page hosts its controls: MediaPlayerElement
// playing a video through the real controller and QtVideoSink, with an external SRT drawn by the
// subtitle effect, beside ViewerImage showing a decoded picture of four colours. Once the video
// has shown frames past the subtitle's start it prints "SHOWN", stays up for the seconds given,
// then exits.
//
//   viewer_window <video> <srt> <picture> [seconds]

#include <QGuiApplication>
#include <QImage>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QVideoSink>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "platform/media/PropertySet.h"
#include "viewer/ViewerImage.h"
#include "viewer/helper/ImageDecoding.h"
#include "viewer/helper/MediaPlayerController.h"
#include "viewer/helper/QtSinks.h"

Q_IMPORT_QML_PLUGIN(Orvel_UI_ViewerPlugin)

namespace {

using namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl;
namespace Media = Rivulo::Platform::Media;

class Owner final : public IMediaPlayerControllerOwner {
public:
    void MessageUserInstallVideoCodec(const CodecPrompt&) override { std::cerr << "video codec asked for" << std::endl; }
    void MessageUserInstallAudioCodec(const CodecPrompt&) override {}
    void OnError(std::exception_ptr) override { std::cerr << "player error" << std::endl; }
};

std::vector<std::uint8_t> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: viewer_window <video> <srt> <picture> [seconds]" << std::endl;
        return 2;
    }
    QGuiApplication app(argc, argv);
    const std::string video = argv[1];
    std::vector<std::uint8_t> srt = ReadFile(argv[2]);
    std::vector<std::uint8_t> pictureBytes = ReadFile(argv[3]);
    const int hold = argc > 4 ? std::atoi(argv[4]) : 0;

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import QtQuick.Window
import Orvel.UI.Viewer
Window {
    title: "Rivulo viewer"
    width: 1240; height: 400; visible: true; color: "#202020"
    MediaPlayerElement { objectName: "player"; x: 20; y: 20; width: 640; height: 360 }
    ViewerImage { objectName: "picture"; x: 680; y: 20; width: 540; height: 360 }
}
)",
                      QUrl("file:///ViewerWindow.qml"));
    auto* window = qobject_cast<QQuickWindow*>(component.create());
    if (window == nullptr) {
        std::cerr << component.errorString().toStdString() << std::endl;
        return 1;
    }
    auto* element = window->findChild<QQuickItem*>("player");
    auto* picture = window->findChild<Orvel::UI::Viewer::ViewerImage*>("picture");
    auto* target = element->property("videoSink").value<QVideoSink*>();
    if (target == nullptr || picture == nullptr) {
        std::cerr << "the window has no video sink or picture" << std::endl;
        return 1;
    }

    const QByteArray encoded(reinterpret_cast<const char*>(pictureBytes.data()), static_cast<qsizetype>(pictureBytes.size()));
    picture->SetImage(Orvel::UI::Viewer::Helper::Imaging::DecodePicture(encoded, QSizeF(picture->width(), picture->height()),
                                                                        1.0f, false));

    Owner owner;
    auto sink = std::make_shared<Orvel::UI::Viewer::Helper::QtVideoSink>(target);
    MediaPlayerController controller(&owner, [&] { return MediaPlayerController::Sinks{sink, nullptr}; });
    Media::Ref<Media::IPropertySet> set;
    Media::CreatePropertySet(set.Put());
    controller.Load();
    controller.MediaOpened.Add([&](IMediaPlayerController&, const PlayerEventArgs&) {
        // The subtitle effect exists from the open on; its track is added on the UI thread.
        QMetaObject::invokeMethod(&app, [&] {
            if (!controller.SetSubtitlesSource(srt)) std::cerr << "subtitles refused" << std::endl;
            controller.SetSelectedSubtitlesTrackIndex(0);
        });
    });
    controller.UnsupportedSource.Add([&](IMediaPlayerController&, const PlayerEventArgs&) {
        std::cerr << "the video cannot be played" << std::endl;
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(1); });
    });
    controller.AddVideoEffect(MediaPlayerController::kSubtitleEffectClassId, false, set.Get());
    controller.SetSource(video);
    controller.Play();

    // Frames past the subtitle's start (0.5 s) with the track selected, then a little more for the screen.
    int frames = 0;
    QObject::connect(target, &QVideoSink::videoFrameChanged, [&](const QVideoFrame&) { ++frames; });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (controller.SelectedSubtitlesTrackIndex() != 0 || controller.Position() < std::chrono::seconds(2)) return;
        if (target->videoFrame().size().isEmpty() || frames < 25) return;
        poll.stop();
        QTimer::singleShot(300, [&] {
            std::cout << "SHOWN" << std::endl;
            QTimer::singleShot(hold * 1000, &app, &QGuiApplication::quit);
        });
    });
    poll.start(50);
    QTimer::singleShot(30000, [] {
        std::cerr << "nothing shown in 30 s" << std::endl;
        QCoreApplication::exit(1);
    });
    int code = app.exec();
    controller.Unload();
    return code;
}
