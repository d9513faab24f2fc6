#pragma once

// RIVULO_SHOT_DIR keeps a test's picture (and, under X, a screenshot of the screen).

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QString>

namespace Orvel::UI::UWP::Controls::Testing {

inline void KeepShot(const QImage& image, const QString& name) {
    const QByteArray dir = qgetenv("RIVULO_SHOT_DIR");
    if (dir.isEmpty()) {
        return;
    }
    const QString folder = QString::fromLocal8Bit(dir);
    QDir().mkpath(folder);
    image.save(folder + "/" + name + "-grab.png");
    if (QGuiApplication::platformName() == "xcb") {
        QProcess::execute("import", {"-window", "root", folder + "/" + name + "-screen.png"});
    }
}

}  // namespace Orvel::UI::UWP::Controls::Testing
