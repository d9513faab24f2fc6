// The viewer control's test host: a window holding ViewerControl over the real view model: a video
// played through the real controller into the control's MediaPlayerElement, a list of pictures,
// or a piece of music with the equalizer's flyout. The host
// drives the window with input events (mouse clicks, keys, the wheel) delivered through the window,
// as the windowing system's are, checks what the control did, and asks for screenshots: it prints
// "SHOT <name>" and goes on once the file "<name>.taken" exists in the shot folder (the script
// takes the picture with import). It prints "PASS <what>" or "FAIL <what>" per check and exits 0
// when every check passed.
//
//   viewer_host video <file> <shot folder>
//   viewer_host pictures <shot folder> <picture>...
//   viewer_host audio <file> <shot folder>
//   viewer_host document <file> <shot folder>
//   viewer_host resume <file> <shot folder>   (Escape saves the position, a new viewer resumes)
//   viewer_host contrast <music> <shot folder> (high contrast from a portal on the host's own bus)
//   viewer_host movie <shot folder>     (the tests' DownloadingMovie, still downloading)
//   viewer_host layouts <file> <shot folder>  (playlist, a subtitle file picked in the dialog as
//                                              another arrives in its folder,
//                                              compact and mini layouts; "CLICK <name> <x> <y>"
//                                              asks the script to click there with xdotool)
//   viewer_host bench <jpeg> <count>    (flips through count copies; prints the times)

#include <QDBusVariant>
#include <QFile>
#include <QPdfDocument>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVideoSink>
#include <QWheelEvent>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/appearance/HighContrast.h"
#include "platform/core/Executor.h"
#include "tests/support/dbus/PrivateBus.h"
#include "viewer/DocViewerControl.h"
#include "viewer/ViewerControl.h"
#include "viewer/ViewerSinks.h"
#include "viewer/equalizer/EqualizerEffect.h"
#include "viewer/helper/ViewerControlViewModel.h"
#include "viewer/helper/ImageItem.h"
#include "viewer/helper/ViewerEntries.h"
#include "viewer/tests/support/FakeItems.h"
#ifdef RIVULO_VIEWER_FIXTURES
#include "viewer/tests/support/DownloadingMovie.h"
#endif

Q_IMPORT_QML_PLUGIN(Orvel_UI_ViewerPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UIPlugin)

namespace {

namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;
using Orvel::UI::Controls::ViewerControl::ViewerControl;
using Orvel::UI::Viewer::Testing::FakeAudioItem;
using Orvel::UI::Viewer::Testing::FakeImageItem;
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

// Asks the script for a click of the windowing system (xdotool) at a point of the window.
void ClickByScript(const std::string& name, QPoint at) {
    std::cout << "CLICK " << name << " " << at.x() << " " << at.y() << std::endl;
    const QString taken = QString::fromStdString(shots + "/" + name + ".taken");
    if (!WaitFor([&] { return QFile::exists(taken); }, 20000)) Check(false, "the script clicked " + name);
}

// The first button with this text below root.
QQuickItem* FindButton(QQuickItem* root, const QString& text) {
    for (QQuickItem* child : root->childItems()) {
        if (child->inherits("QQuickAbstractButton") && child->isVisible() && child->property("text").toString() == text) return child;
        if (QQuickItem* deeper = FindButton(child, text)) return deeper;
    }
    return nullptr;
}

// The file dialog's row showing this file, looked up afresh each time: the dialog's list fills on a
// thread of its own, first with the process's working folder and then with the folder asked for,
// and every refill replaces its row items (one kept across a wait may be gone).
QQuickItem* FileDialogRow(QQuickItem* root, const QString& fileName) {
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName().startsWith(QLatin1String("fileDialogDelegate")) && child->isVisible() && child->width() > 0 &&
            child->property("fileName").toString() == fileName)
            return child;
        if (QQuickItem* deeper = FileDialogRow(child, fileName)) return deeper;
    }
    return nullptr;
}

QPoint CentreOf(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

void Wheel(QQuickWindow* window, QPoint at, int delta) {
    QWheelEvent event(at, window->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(window, &event);
}

struct Host {
    std::unique_ptr<VC::ViewerControlViewModel> viewModel;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    ViewerControl* control = nullptr;
};

// `beforeBinding` runs on the control before it gets its view model (and so before it loads).
bool MakeHost(Host& host, const std::function<void(ViewerControl*)>& beforeBinding = {}) {
    host.viewModel = Orvel::UI::Viewer::CreateViewerViewModel();
    host.viewModel->ErrorOccured.Add([](VC::ViewerControlViewModelBase&, const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::cerr << "view model error: " << e.what() << std::endl;
        }
    });
    host.engine = std::make_unique<QQmlEngine>();
    host.engine->addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(host.engine.get());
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
    host.window.reset(qobject_cast<QQuickWindow*>(component.create()));
    if (!host.window) {
        std::cerr << component.errorString().toStdString() << std::endl;
        return false;
    }
    host.control = host.window->findChild<ViewerControl*>("viewer");
    if (host.control == nullptr) {
        std::cerr << "no viewer control in the window" << std::endl;
        return false;
    }
    if (beforeBinding) beforeBinding(host.control);
    host.control->SetDataContext(host.viewModel.get());
    host.window->requestActivate();
    return QTest::qWaitForWindowExposed(host.window.get());
}

void PlayVideo(Host& host, const char* file) {
    auto& viewModel = host.viewModel;
    auto& window = host.window;
    ViewerControl* control = host.control;
    auto item = std::make_shared<FakeVideoItem>(file);
    item->streams.PushResult(std::make_shared<MemoryStream>(ReadFile(file)));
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
    viewModel->ShowInfo(true);  // again: on a loaded machine the shot may outlast those 4 s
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

}

// Selects a field's text and types another, then leaves it (as a user does with the keyboard).
void Retype(QQuickWindow* window, QQuickItem* field, const QString& text) {
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, CentreOf(field));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    for (QChar c : text) QTest::keyClick(window, c.toLatin1());
    QTest::keyClick(window, Qt::Key_Tab);
}

// In the open print dialog: wider top and bottom margins typed in (more pages), then pages 2-3.
void ChooseMarginsAndPages(Host& host, QObject* model, const std::function<QQuickItem*(const char*)>& find) {
    const int before = model->property("pageCount").toInt();
    auto* top = find("Margin_top");
    auto* bottom = find("Margin_bottom");
    auto* range = find("PageRangeBox");
    Check(top != nullptr && bottom != nullptr && range != nullptr, "the dialog has margin and page fields");
    if (top == nullptr || bottom == nullptr || range == nullptr) return;
    Retype(host.window.get(), top, "40");
    Retype(host.window.get(), bottom, "40");
    const QVariantMap margins = model->property("margins").toMap();
    std::cout << "PAGES " << before << " with the first margins, " << model->property("pageCount").toInt() << " with 40 mm" << std::endl;
    Check(margins["top"].toDouble() == 40 && margins["bottom"].toDouble() == 40 && model->property("pageCount").toInt() > before,
          "typed margins paginate again into more pages");
    QTest::mouseClick(host.window.get(), Qt::LeftButton, Qt::NoModifier, CentreOf(range));
    for (char c : std::string("2-3")) QTest::keyClick(host.window.get(), c);
    Check(model->property("pageRange").toString() == "2-3" && model->property("printPageCount").toInt() == 2,
          "the typed page range chooses two pages");
}

// High contrast from a desktop portal (python-dbusmock on a bus of the host's own, never the
// desktop's): music with its tags and the overlay shown has no info header and an opaque, edged
// panel; the portal's change back brings the header.
void ShowContrast(const char* file) {
    Rivulo::Testing::PrivateBus bus;
    namespace P = Rivulo::Platform;
    const bool portal = bus.IsUp() &&
                        bus.StartMock({P::PortalSetting::PortalService, P::PortalSetting::PortalPath, P::PortalSetting::SettingsInterface},
                                      P::PortalSetting::PortalService) &&
                        bus.AddMethod(P::PortalSetting::PortalService, P::PortalSetting::PortalPath, QString(), "Read", "ss", "v",
                                      "ret = dbus.UInt32(1 if args[1] == 'contrast' else 0, variant_level=2)");
    Check(portal, "a portal answers on the host's own bus");
    if (!portal) return;
    P::HighContrast contrast(bus.Connection());
    contrast.Start();
    Host host;
    if (!MakeHost(host, [&](ViewerControl* control) { control->SetHighContrast(&contrast); })) return Check(false, "the viewer opens");
    auto item = std::make_shared<FakeAudioItem>(file);
    item->streams.PushResult(std::make_shared<MemoryStream>(ReadFile(file)));
    item->covers.PushResult(QImage());
    item->contentType = "audio/mpeg";
    item->title = "Tone";
    item->artist = "The Loopback Band";
    item->album = "Local Sessions";
    host.viewModel->LoadAudios({std::make_shared<VC::AudioItem>(item)}, 0);
    Check(WaitFor([&] { return host.viewModel->NaturalDuration() > std::chrono::seconds(1); }, 20000), "the music plays");
    host.viewModel->ShowInfo(true);
    auto* header = host.control->findChild<QQuickItem*>("InfoHeader");
    auto* panel = host.control->findChild<QQuickItem*>("InfoPanel");
    if (header == nullptr || panel == nullptr) return Check(false, "the overlay has its header and panel");
    QTest::qWait(300);
    Check(host.control->IsContrastModeEnabled() && !header->isVisible() && panel->property("color").value<QColor>() == QColor(Qt::black),
          "high contrast: no info header, an opaque panel");
    Shot("contrast");
    bus.EmitSignal(P::PortalSetting::PortalService, P::PortalSetting::PortalPath, P::PortalSetting::SettingsInterface, "SettingChanged",
                   "ssv",
                   {QStringLiteral("org.freedesktop.appearance"), QStringLiteral("contrast"),
                    QVariant::fromValue(QDBusVariant(QVariant::fromValue(0u)))});
    Check(WaitFor([&] { return !host.control->IsContrastModeEnabled() && header->isVisible(); }, 5000),
          "the portal's change back brings the header");
    Shot("contrast-off");
    host.window.reset();
    host.viewModel.reset();
}

// The play position: a video played to 8 s, Escape pressed (it hides the overlay and saves 3 s
// back), the viewer closed; a new viewer over a new view model opens the same file at that place.
void ResumeVideo(Host& host, const char* file) {
    auto open = [&](Host& h) {
        auto item = std::make_shared<FakeVideoItem>(file);
        item->streams.PushResult(std::make_shared<MemoryStream>(ReadFile(file)));
        item->subtitles.PushResult(std::nullopt);
        item->contentType = "video/x-matroska";
        h.viewModel->LoadVideos({std::make_shared<VC::VideoItem>(item)}, 0);
        return std::filesystem::path(file).filename().string();
    };
    const std::string name = open(host);
    auto position = [](Host& h) { return h.viewModel->Controller() != nullptr ? Seconds(h.viewModel->Controller()->Position()) : 0.0; };
    Check(WaitFor([&] { return position(host) > 1.0; }, 20000), "the video plays");
    host.viewModel->SetSeekerPosition(std::chrono::seconds(8));
    Check(WaitFor([&] { return position(host) >= 8.0; }, 10000), "it plays past 8 s after a seek");
    host.viewModel->ShowInfo(true);
    host.control->forceActiveFocus();
    const double pressed = position(host);
    QTest::keyClick(host.window.get(), Qt::Key_Escape);
    const double saved = Seconds(host.viewModel->Settings().LoadPosition(name));
    std::cout << "ESCAPE at " << pressed << " s saved " << saved << " s" << std::endl;
    Check(!host.viewModel->IsInfoVisible() && saved > pressed - 3.3 && saved < pressed - 2.7, "Escape saves the position 3 s back");
    host.window.reset();
    host.viewModel.reset();

    Host again;
    if (!MakeHost(again)) return Check(false, "a second viewer opens");
    open(again);
    Check(WaitFor([&] { return position(again) >= saved - 0.1; }, 20000), "the file opens again where it was left");
    std::cout << "RESUMED at " << position(again) << " s (saved " << saved << " s)" << std::endl;
    Check(position(again) < saved + 3, "and not from further on");
    again.viewModel->ShowInfo(true);
    QTest::qWait(300);
    Shot("resumed");
    again.window.reset();
    again.viewModel.reset();
}

// Ctrl+P on a picture or a document opens the print dialog with the pages in its preview; printed
// to "Save as PDF" (never a real printer) into the shot folder as <what>.pdf. With `choosePages`
// the margins and the pages are typed in first, and the PDF is read back.
void PrintWithCtrlP(Host& host, const std::string& what, bool choosePages = false) {
    QTest::keyClick(host.window.get(), Qt::Key_P, Qt::ControlModifier);
    auto* dialog = host.control->findChild<QObject*>("PrintDialog");
    auto* model = dialog != nullptr ? dialog->property("model").value<QObject*>() : nullptr;
    Check(model != nullptr && WaitFor([&] { return model->property("isOpen").toBool(); }, 5000),
          "Ctrl+P opens the print dialog");
    if (model == nullptr || !model->property("isOpen").toBool()) return;
    // The popup's items sit in the window's overlay; QObject-wise they are the dialog's.
    auto find = [&](const char* name) {
        auto* item = dialog->findChild<QQuickItem*>(name);
        if (item == nullptr) item = host.window->contentItem()->findChild<QQuickItem*>(name);
        return item;
    };
    auto* preview = find("PrintPreview");
    Check(preview != nullptr && WaitFor([&] { return preview->property("hasPage").toBool(); }, 3000) &&
              (choosePages ? model->property("pageCount").toInt() > 1 : model->property("pageCount").toInt() == 1),
          "the preview shows the " + what + "'s first page of its " + model->property("pageCount").toString().toStdString());
    const QStringList printers = model->property("printers").toStringList();
    Check(!printers.isEmpty() && printers.back() == "Save as PDF", "\"Save as PDF\" is offered");
    model->setProperty("printerIndex", printers.size() - 1);
    const QString pdfPath = QString::fromStdString(shots + "/" + what + ".pdf");
    model->setProperty("pdfPath", pdfPath);
    if (choosePages) ChooseMarginsAndPages(host, model, find);
    Shot("print-" + what);
    auto* print = find("PrintButton");
    if (print != nullptr) QTest::mouseClick(host.window.get(), Qt::LeftButton, Qt::NoModifier, CentreOf(print));
    Check(WaitFor([&] { return !model->property("isOpen").toBool(); }, 5000), "Print closes the dialog");
    QFile pdf(pdfPath);
    Check(pdf.open(QIODevice::ReadOnly) && pdf.read(5) == "%PDF-", "the " + what + " was printed to PDF");
    if (!choosePages) return;
    pdf.close();
    QPdfDocument read;
    Check(read.load(pdfPath) == QPdfDocument::Error::None && read.pageCount() == 2, "the PDF holds the two pages chosen");
    if (read.pageCount() != 2) return;
    // The PDF's text comes back with blanks between the glyphs: compared without any.
    auto compact = [](QString text) { return text.remove(QRegularExpression("\\s+")); };
    const QString first = compact(read.getAllText(0).text()), second = compact(read.getAllText(1).text());
    std::cout << "PDF page 1 starts " << first.left(30).toStdString() << ", page 2 starts " << second.left(30).toStdString() << std::endl;
    Check(!first.contains("Rivulonotes") && first.startsWith("Line"), "the PDF starts at the document's second page");
    Check(second.startsWith("Line") && !second.contains("Line200"), "and ends before its last one");
}

// Pictures: the first shown fitted, Right steps to the next one.
void ShowPictures(Host& host, const std::vector<std::string>& files) {
    std::vector<VC::ViewerItemPtr> entries;
    for (const std::string& file : files) {
        auto image = std::make_shared<VC::ImageItem>(std::make_shared<FakeImageItem>(file, ReadFile(file)));
        QQuickWindow* window = host.window.get();
        image->SetWindowBounds([window] { return QSizeF(window->size()); });
        entries.push_back(image);
    }
    host.viewModel->LoadImages(entries, 0);
    auto shown = [&](std::size_t i) {
        auto* image = dynamic_cast<VC::ImageItem*>(entries[i].get());
        return host.viewModel->SelectedIndex() == static_cast<int>(i) && !image->FullImage().isNull();
    };
    Check(WaitFor([&] { return shown(0); }), "the first picture is decoded for the window");
    Shot("pictures");
    host.control->forceActiveFocus();
    host.viewModel->ShowInfo(false);
    QTest::keyClick(host.window.get(), Qt::Key_Right);
    Check(WaitFor([&] { return shown(1); }), "Right steps to the next picture");
    Shot("pictures-next");
    PrintWithCtrlP(host, "picture");
}

// Music with the equalizer: its button opens the flyout; a click on a band's slider makes the
// user's own curve once the 50 ms are over.
void PlayAudio(Host& host, const char* file) {
    auto item = std::make_shared<FakeAudioItem>(file);
    item->streams.PushResult(std::make_shared<MemoryStream>(ReadFile(file)));
    item->covers.PushResult(QImage());
    item->contentType = "audio/mpeg";
    item->title = "Tone";
    item->artist = "The Loopback Band";
    item->album = "Local Sessions";
    host.viewModel->LoadAudios({std::make_shared<VC::AudioItem>(item)}, 0);
    Check(WaitFor([&] { return host.viewModel->NaturalDuration() > std::chrono::seconds(1); }, 20000), "the music plays");
    host.viewModel->ShowInfo(true);
    // The info header: the title, then artist | album.
    auto shown = [&](const char* name) {
        auto* part = host.control->findChild<QQuickItem*>(name);
        return part != nullptr && part->isVisible() ? part->property("text").toString().toStdString() : std::string("(hidden)");
    };
    Check(WaitFor([&] { return shown("InfoHeader") != "(hidden)"; }, 3000), "the info header shows with the overlay");
    std::cout << "HEADER " << shown("InfoHeaderTitle") << " / " << shown("InfoHeaderArtist") << " " << shown("InfoHeaderSeparator") << " "
              << shown("InfoHeaderAlbum") << std::endl;
    Check(shown("InfoHeaderTitle") == "Tone" && shown("InfoHeaderArtist") == "The Loopback Band" && shown("InfoHeaderSeparator") == "|" && shown("InfoHeaderAlbum") == "Local Sessions",
          "the header shows the artist and the album with the separator");
    Shot("audio-info");
    auto* button = host.control->findChild<QQuickItem*>("EqualizerButton");
    Check(button != nullptr && button->isVisible(), "the equalizer button is offered for music");
    if (button == nullptr) return;
    QTest::qWait(200);
    QTest::mouseClick(host.window.get(), Qt::LeftButton, Qt::NoModifier, CentreOf(button));
    auto* flyout = host.control->findChild<QObject*>("EqualizerFlyout");
    Check(WaitFor([&] { return flyout != nullptr && flyout->property("opened").toBool(); }, 3000), "a click opens the equalizer");
    auto* equalizer = host.control->findChild<QQuickItem*>("EqualizerFull");
    QQuickItem* slider = nullptr;
    std::function<void(QQuickItem*)> find = [&](QQuickItem* item) {
        for (QQuickItem* child : item->childItems()) {
            if (slider == nullptr && child->objectName() == QLatin1String("BandSlider") && child->isVisible()) slider = child;
            find(child);
        }
    };
    if (equalizer != nullptr) find(equalizer);
    Check(slider != nullptr, "the equalizer shows its bands");
    if (slider != nullptr) {
        // Near the top of the first band: a gain well above 0.
        const QPoint top = slider->mapToScene(QPointF(slider->width() / 2, slider->height() * 0.15)).toPoint();
        QTest::mouseClick(host.window.get(), Qt::LeftButton, Qt::NoModifier, top);
        Check(WaitFor([&] { return host.viewModel->EqualizerPreset() == Orvel::UI::Viewer::Rules::PresetEQ::Custom; }, 3000) &&
                  host.viewModel->GetCustomGain()[0] > 3,
              "a click on the 60 Hz band sets the user's curve");
    }
    Shot("equalizer");

    // The compact layout's equalizer: its bands lying; a click near the right end of the 170 Hz band.
    QTest::keyClick(host.window.get(), Qt::Key_Escape);
    WaitFor([&] { return !flyout->property("visible").toBool(); }, 2000);
    host.control->SetIsCompact(true);
    QTest::qWait(200);
    auto* compactButton = host.control->findChild<QQuickItem*>("CompactEqualizerButton");
    Check(compactButton != nullptr && compactButton->isVisible(), "the compact layout offers the equalizer");
    if (compactButton == nullptr) return;
    QTest::mouseClick(host.window.get(), Qt::LeftButton, Qt::NoModifier, CentreOf(compactButton));
    auto* compactFlyout = host.control->findChild<QObject*>("CompactEqualizerFlyout");
    Check(WaitFor([&] { return compactFlyout->property("opened").toBool(); }, 3000), "a click opens the compact equalizer");
    auto* compact = host.control->findChild<QQuickItem*>("EqualizerCompact");
    std::vector<QQuickItem*> lying;
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        for (QQuickItem* child : item->childItems()) {
            if (child->objectName() == QLatin1String("BandSlider") && child->isVisible()) lying.push_back(child);
            collect(child);
        }
    };
    if (compact != nullptr) collect(compact);
    Check(lying.size() == 10 && lying[1]->width() > lying[1]->height(), "the compact equalizer shows ten lying bands");
    if (lying.size() > 1) {
        const QPoint right = lying[1]->mapToScene(QPointF(lying[1]->width() * 0.9, lying[1]->height() / 2)).toPoint();
        QTest::mouseClick(host.window.get(), Qt::LeftButton, Qt::NoModifier, right);
        Check(WaitFor([&] { return host.viewModel->GetCustomGain()[1] > 3; }, 3000), "a click on its 170 Hz band raises it");
    }
    Shot("compact-equalizer");
}

// A text document: shown editable, typed into from the keyboard, saved with Ctrl+S.
void ShowDocument(Host& host, const char* file) {
    auto item = std::make_shared<Orvel::UI::Viewer::Testing::FakeDocItem>(file);
    host.viewModel->SetIsDocEditable(true);
    host.viewModel->LoadDoc(std::make_shared<VC::DocItem>(item));
    Orvel::UI::Controls::ViewerControl::DocViewerControl* view = nullptr;
    Check(WaitFor([&] {
              view = host.control->DocViewer();
              return view != nullptr && !view->EditorText().isEmpty() && !view->IsReadOnly();
          }),
          "the document is shown for editing");
    if (view == nullptr) return;
    auto* editor = view->findChild<QQuickItem*>("RichTextEditor");
    if (editor != nullptr) {
        editor->forceActiveFocus();
        QTest::keyClick(host.window.get(), Qt::Key_End, Qt::ControlModifier);
        for (char c : std::string("Typed in the viewer.")) QTest::keyClick(host.window.get(), c);
    }
    Check(view->IsContentModified() && view->EditorText().endsWith(QStringLiteral("Typed in the viewer.")),
          "typing changes the document");
    Shot("document");
    QTest::keyClick(host.window.get(), Qt::Key_S, Qt::ControlModifier);
    Check(WaitFor([&] { return !view->IsContentModified(); }), "Ctrl+S saves it");
    Check(ReadFile(file).size() == static_cast<std::size_t>(view->EditorText().toUtf8().size()) && item->saved == file,
          "the file holds the saved text");
    if (editor != nullptr) editor->forceActiveFocus();
    // Room for the whole dialog.
    host.window->resize(1200, 760);
    QTest::qWait(200);
    PrintWithCtrlP(host, "document", true);
}

// Flipping through pictures: the time from SelectNextItem to the next picture drawn (its decoded
// image set and a frame of the window swapped after it), over `count` entries of one JPEG.
void FlipPictures(Host& host, const char* file, int count) {
    const std::vector<std::uint8_t> bytes = ReadFile(file);
    std::vector<VC::ViewerItemPtr> entries;
    QQuickWindow* window = host.window.get();
    for (int i = 0; i < count; ++i) {
        auto image = std::make_shared<VC::ImageItem>(
            std::make_shared<FakeImageItem>("/pictures/" + std::to_string(i) + ".jpg", bytes));
        image->SetWindowBounds([window] { return QSizeF(window->size()); });
        entries.push_back(image);
    }
    int swapped = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, [&] { ++swapped; });
    host.viewModel->LoadImages(entries, 0);
    host.viewModel->ShowInfo(false);
    auto shown = [&](int i) { return !dynamic_cast<VC::ImageItem*>(entries[static_cast<std::size_t>(i)].get())->FullImage().isNull(); };
    if (!WaitFor([&] { return shown(0); }, 30000)) {
        Check(false, "the first picture is shown");
        return;
    }
    std::vector<double> times;
    for (int i = 1; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        host.viewModel->SelectNextItem();
        if (!WaitFor([&] { return shown(i); }, 30000)) break;
        const int before = swapped;
        if (!WaitFor([&] { return swapped > before; }, 5000)) break;
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    Check(static_cast<int>(times.size()) == count - 1, "every picture was drawn");
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double p95 = times[std::min(times.size() - 1, times.size() * 95 / 100)];
    std::cout << "FLIP pictures " << times.size() << " median_ms " << median << " p95_ms " << p95 << " max_ms " << times.back()
              << std::endl;
}


// Two entries of one video: the playlist popup plays the second; a subtitle file is picked in the
// layout's file dialog (clicked by the script with xdotool) and drawn; the compact and mini layouts
// take the overlay's place.
void ShowLayouts(Host& host, const char* file) {
    auto& viewModel = host.viewModel;
    QQuickWindow* window = host.window.get();
    ViewerControl* control = host.control;
    std::vector<VC::ViewerItemPtr> entries;
    for (const char* name : {"/videos/First talk.mkv", "/videos/Second talk.mkv"}) {
        auto item = std::make_shared<FakeVideoItem>(name);
        item->streams.PushResult(std::make_shared<MemoryStream>(ReadFile(file)));
        item->streams.PushResult(std::make_shared<MemoryStream>(ReadFile(file)));
        item->subtitles.PushResult(std::nullopt);
        item->subtitles.PushResult(std::nullopt);
        item->contentType = "video/x-matroska";
        entries.push_back(std::make_shared<VC::VideoItem>(item));
    }
    viewModel->Settings().SetDisableSubtitles(false);
    viewModel->LoadVideos(entries, 0);
    auto seconds = [&] { return Seconds(viewModel->SeekerPosition()); };
    Check(WaitFor([&] { return seconds() > 0.5; }, 20000), "the first video plays");

    // The playlist from its button; a click on the second entry plays it.
    viewModel->ShowInfo(true);
    QTest::qWait(200);
    auto* playlistButton = control->findChild<QQuickItem*>("PlaylistButton");
    Check(playlistButton != nullptr && playlistButton->isVisible(), "the playlist button is offered");
    if (playlistButton == nullptr) return;
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, CentreOf(playlistButton));
    auto* popup = control->findChild<QObject*>("PlaylistPopup");
    Check(WaitFor([&] { return popup->property("opened").toBool(); }, 3000) && viewModel->IsPlaylistVisible(),
          "a click opens the playlist");
    QQuickItem* second = nullptr;
    WaitFor([&] { return (second = FindButton(window->contentItem(), "Second talk.mkv")) != nullptr && second->width() > 0; }, 3000);
    Shot("playlist");
    Check(second != nullptr, "the playlist lists the second video");
    if (second != nullptr) QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, CentreOf(second));
    Check(WaitFor([&] { return viewModel->SelectedIndex() == 1 && seconds() > 0.5; }, 20000), "the clicked entry plays");
    QTest::keyClick(window, Qt::Key_Escape);
    Check(WaitFor([&] { return !popup->property("visible").toBool() && !viewModel->IsPlaylistVisible(); }, 3000),
          "Escape closes the playlist");

    // The subtitle menu's first item opens the file dialog in the Videos folder; the script clicks
    // the file and Open.
    viewModel->ShowInfo(false);
    QTest::qWait(1200);
    Shot("subtitle-none");
    viewModel->ShowInfo(true);
    QTest::qWait(200);
    auto* subtitleButton = control->findChild<QQuickItem*>("SubtitleButton");
    if (subtitleButton != nullptr) QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, CentreOf(subtitleButton));
    QQuickItem* open = nullptr;
    WaitFor([&] { return (open = FindButton(window->contentItem(), "Open subtitle file…")) != nullptr; }, 3000);
    Check(open != nullptr, "the subtitle menu offers to open a file");
    if (open == nullptr) return;
    QTest::qWait(300);  // the menu's opening transition
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, CentreOf(open));
    auto* dialog = control->findChild<QObject*>("SubtitleFileDialog");
    Check(WaitFor([&] { return dialog->property("visible").toBool(); }, 3000), "the file dialog opens");
    const QString folder = dialog->property("currentFolder").toUrl().toLocalFile();
    std::cout << "dialog folder " << folder.toStdString() << std::endl;
    auto row = [&](const char* name) { return FileDialogRow(window->contentItem(), QString::fromLatin1(name)); };
    Check(WaitFor([&] { return row("Talk.srt") != nullptr && FindButton(window->contentItem(), "Open") != nullptr; }, 5000),
          "the dialog lists the subtitle file");
    Shot("subtitle-dialog");
    // A second file arrives while the dialog shows (a download ending): the list fills again, and the
    // rows are new items in new places.
    std::ofstream(std::filesystem::path(folder.toStdString()) / "Notes.srt") << "1\n00:00:00,000 --> 00:00:01,000\nNOTES\n";
    Check(WaitFor([&] { return row("Notes.srt") != nullptr && row("Talk.srt") != nullptr; }, 5000),
          "the dialog lists the file that came meanwhile");
    QQuickItem* talk = row("Talk.srt");
    if (talk == nullptr) return;
    ClickByScript("subtitle-file", CentreOf(talk));
    QTest::qWait(300);
    QQuickItem* accept = FindButton(window->contentItem(), "Open");
    if (accept == nullptr) return Check(false, "the dialog's Open button is there");
    // The pick's append notifies bindings: it must come on the UI thread, as every change of the list.
    QThread* const ui = QThread::currentThread();
    std::atomic<int> changes = 0, offUi = 0;
    const auto appending = viewModel->PropertyChanged.Add([&](Orvel::UI::BindableBase&, const Orvel::Utils::PropertyChangedEventArgs& args) {
        if (args.PropertyName != "ExternalSubtitles") return;
        ++changes;
        if (QThread::currentThread() != ui) ++offUi;
    });
    ClickByScript("subtitle-open", CentreOf(accept));
    Check(WaitFor([&] { return !dialog->property("visible").toBool() && control->PendingPick().IsCompleted(); }, 10000),
          "Open ends the pick");
    viewModel->PropertyChanged.Remove(appending);
    Check(changes.load() > 0 && offUi.load() == 0, "the picked subtitle is appended on the UI thread");
    const auto& external = viewModel->ExternalSubtitles();
    Check(!external.empty() && external.back().Title == "Talk" &&
              viewModel->CurrentExternalSubtitle() == static_cast<int>(external.size()) - 1,
          "the picked file is added and chosen");
    viewModel->ShowInfo(false);
    QTest::qWait(1500);  // frames with the subtitle drawn
    Shot("subtitle");

    // The compact layout in place of the overlay.
    viewModel->ShowInfo(true);
    control->SetIsCompact(true);
    QTest::qWait(200);
    auto* compact = control->findChild<QQuickItem*>("CompactModePanel");
    auto* info = control->findChild<QQuickItem*>("InfoPanel");
    Check(compact != nullptr && compact->isVisible() && info != nullptr && !info->isVisible(), "the compact layout shows");
    Shot("compact");
    control->SetIsCompact(false);
    viewModel->ShowInfo(true);  // its bar holds the mini mode button (the shot may outlast the overlay)

    // Mini mode from its button: the mini strip; its own button goes back.
    const QRect normal = window->geometry();
    auto* mini = control->findChild<QQuickItem*>("MiniModeButton1");
    QTest::qWait(300);  // the bar lays out its buttons again
    if (mini != nullptr) QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, CentreOf(mini));
    Check(WaitFor([&] { return window->geometry().size() == QSize(480, 270); }, 3000), "mini mode is 480 x 270");
    viewModel->ShowInfo(true);
    auto* back = control->findChild<QQuickItem*>("MiniMiniModeButton");
    Check(WaitFor([&] { return back != nullptr && back->isVisible() && back->width() > 0; }, 3000) &&
              !control->findChild<QQuickItem*>("InfoPanel")->isVisible(),
          "the mini layout shows its own strip");
    Shot("mini-layout");
    if (back != nullptr) QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, CentreOf(back));
    Check(WaitFor([&] { return window->geometry() == normal; }, 3000) && !control->IsMiniMode(),
          "its button returns to the old geometry");
}

#ifdef RIVULO_VIEWER_FIXTURES
// The tests' movie while the real model downloads it from a paced seeder on loopback: the embedded
// subtitle track on, paused at 2.0 s. The host writes the torrent's progress into the entry's
// downloaded range and logs how often reads waited for pieces (the buffering ring's cue).
void PlayDownloadingMovie(Host& host) {
    Orvel::UI::Viewer::Testing::MovieSpec spec;
    spec.fileName = "host-movie.mkv";
    spec.seconds = 12;
    spec.width = 640;
    spec.height = 360;
    spec.pacing = std::chrono::milliseconds(25);  // about 0.6 MB/s: still downloading at the shot
    const auto path = Orvel::UI::Viewer::Testing::DownloadingMovie::MoviePath(spec);
    std::cout << "MOVIE " << path.string() << std::endl;
    // The movie's engine and seeder start and stop with blocking waits, which the UI thread refuses:
    // they are made and ended on a thread of their own.
    const auto blocking = [](const std::function<void()>& work) { std::thread(work).join(); };
    std::unique_ptr<Orvel::UI::Viewer::Testing::DownloadingMovie> owned;
    blocking([&] { owned = std::make_unique<Orvel::UI::Viewer::Testing::DownloadingMovie>(spec); });
    auto& movie = *owned;
    host.viewModel->Settings().SetDisableSubtitles(false);
    auto item = std::make_shared<FakeVideoItem>(path.string());
    item->streams.PushResult(movie.Stream());
    item->subtitles.PushResult(std::nullopt);
    item->contentType = "video/x-matroska";
    auto entry = std::make_shared<VC::VideoItem>(item);
    host.viewModel->LoadVideos({entry}, 0);
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, [&] { entry->SetDownloadProgress(movie.Data().Progress() / 100.0); });
    progress.start(100);

    auto seconds = [&] { return Seconds(host.viewModel->SeekerPosition()); };
    Check(WaitFor([&] { return seconds() >= 1.6; }, 60000), "the downloading movie plays");
    host.viewModel->Pause();
    Check(WaitFor([&] { return host.viewModel->IsPausedOrStopped(); }, 5000), "it pauses");
    // A paused player shows no new frame after a seek: seek to 2.0 s, play until the first frame
    // there is out, pause again; the script compares the frame of the time the player stopped at.
    host.viewModel->SetSeekerPosition(std::chrono::milliseconds(2000));
    auto* sink = host.control->findChild<QQuickItem*>("mediaPlayerElement")->property("videoSink").value<QVideoSink*>();
    int frames = 0;
    const auto counting = QObject::connect(sink, &QVideoSink::videoFrameChanged, [&](const QVideoFrame&) { ++frames; });
    auto played = [&] { return Seconds(host.viewModel->Controller()->Position()); };
    QTest::qWait(300);
    host.viewModel->Play();
    WaitFor([&] { return frames > 0 && played() >= 2.0; }, 10000);
    host.viewModel->Pause();
    QObject::disconnect(counting);
    WaitFor([&] { return host.viewModel->IsPausedOrStopped(); }, 5000);
    QTest::qWait(800);  // the last frame reaches the screen
    std::cout << "PAUSED " << played() << std::endl;
    Check(played() >= 2.0 && played() < 2.2, "paused just after 2.0 s");
    // The range stays as measured here while the script takes the shots: the script reads the bar
    // past the band's end, which the download would go on filling meanwhile.
    progress.stop();
    entry->SetDownloadProgress(movie.Data().Progress() / 100.0);
    const double downloaded = entry->DownloadProgress();
    Check(downloaded > 0 && downloaded < 1, "the movie is still downloading (" + std::to_string(downloaded) + ")");
    std::cout << "BUFFERING waits " << movie.Busy().On() << ", ended " << movie.Busy().Off() << std::endl;
    Check(movie.Busy().On() >= 1, "reads waited for pieces (the buffering ring showed)");
    host.viewModel->ShowInfo(false);
    auto* element = host.control->findChild<QQuickItem*>("mediaPlayerElement");
    if (auto* output = element != nullptr ? element->findChild<QQuickItem*>() : nullptr) {
        const QRectF rect = output->property("contentRect").toRectF();
        const QPointF at = output->mapToScene(rect.topLeft());
        std::cout << "VIDEO " << int(at.x()) << " " << int(at.y()) << " " << int(rect.width()) << " " << int(rect.height()) << std::endl;
    }
    Shot("movie");  // the picture with its subtitle, no overlay over it
    host.viewModel->ShowInfo(true);
    QTest::qWait(300);
    if (auto* band = host.control->findChild<QQuickItem*>("DownloadProgressRect")) {
        const QPointF at = band->mapToScene(QPointF(0, 0));
        std::cout << "BAND " << int(at.x()) << " " << int(at.y()) << " " << int(band->width()) << " " << int(band->height())
                  << " of " << downloaded << std::endl;
    }
    Shot("movie-bar");
    host.window.reset();
    host.viewModel.reset();
    blocking([&] { owned.reset(); });
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (argc < 4 && std::string(argv[1]) != "movie")) {
        std::cerr << "usage: viewer_host video|audio <file> <shot folder> | pictures <shot folder> <picture>..." << std::endl;
        return 2;
    }
    QGuiApplication app(argc, argv);
    // The UI thread, marked as the app marks its own: the control's and the view model's awaits
    // come back to it (unmarked, they resume on the worker pool).
    Rivulo::Platform::ExecutorScope uiThread(ViewerControl::Dispatcher());
    QQuickStyle::setStyle(QStringLiteral("Universal"));
    const std::string mode = argv[1];
    shots = mode == "pictures" || mode == "movie" ? argv[2] : mode == "bench" ? "" : argv[3];
    Tonwell::RegisterEqualizerEffect();
    Host host;
    if (!MakeHost(host)) return 1;
    if (mode == "video") {
        PlayVideo(host, argv[2]);
    } else if (mode == "audio") {
        PlayAudio(host, argv[2]);
    } else if (mode == "bench") {
        FlipPictures(host, argv[2], std::atoi(argv[3]));
    } else if (mode == "contrast") {
        host.window.reset();  // the contrast scenario makes its own viewer
        host.viewModel.reset();
        ShowContrast(argv[2]);
    } else if (mode == "resume") {
        ResumeVideo(host, argv[2]);
    } else if (mode == "document") {
        ShowDocument(host, argv[2]);
    } else if (mode == "layouts") {
        ShowLayouts(host, argv[2]);
#ifdef RIVULO_VIEWER_FIXTURES
    } else if (mode == "movie") {
        PlayDownloadingMovie(host);
#endif
    } else {
        ShowPictures(host, std::vector<std::string>(argv + 3, argv + argc));
    }
    host.window.reset();
    host.viewModel.reset();
    std::cout << (failures == 0 ? "ALL PASSED" : "SOME FAILED") << std::endl;
    return failures == 0 ? 0 : 1;
}
