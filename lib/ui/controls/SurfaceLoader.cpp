/*
 * Makes QImages from picture addresses or text, guarded by a static flag that Initialize sets
 * together with the window and Uninitialize clears. LoadFromUri checks the address first, moves to
 * the pool to decode, and then either returns to the caller's executor for the handler or scales
 * the picture where it is. LoadText does everything in the call itself. Failures in the helpers
 * come out as exceptions, not as null images.
 */
#include "lib/ui/controls/SurfaceLoader.h"

#include <QImageReader>
#include <QPainter>

#include <stdexcept>

#include "lib/utils/Exceptions.h"
#include "platform/core/Executor.h"

namespace Orvel::UI::UWP::Controls {

QPointer<QQuickWindow> SurfaceLoader::window_;
bool SurfaceLoader::initialized_ = false;

namespace {

using Orvel::Utils::InvalidOperationException;

void RequireInitialized(bool initialized) {
    if (!initialized) {
        throw InvalidOperationException("SurfaceLoader is not initialized: call Initialize with the app's window first.");
    }
}

// The file a "file:" or "qrc:" address names, in the form QImageReader reads.
QString ReadablePath(const QUrl& address) {
    if (address.isLocalFile()) {
        return address.toLocalFile();
    }
    if (address.scheme() == QLatin1String("qrc")) {
        // QImageReader knows resources by a leading colon: "qrc:/a/b.png" becomes ":/a/b.png".
        return QLatin1Char(':') + address.path();
    }
    throw Orvel::Utils::ArgumentException("Only \"file:\" and \"qrc:\" addresses can be loaded, not \"" +
                                              address.toDisplayString().toStdString() + "\".",
                                          "address");
}

QImage NewSurface(QSize size) {
    QImage surface(size, QImage::Format_ARGB32_Premultiplied);
    if (surface.isNull()) {
        throw std::runtime_error("A surface of " + std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                                 " pixels cannot be made.");
    }
    return surface;
}

QImage Decode(const QString& path, const QUrl& address) {
    QImageReader reader(path);
    reader.setAllocationLimit(SurfaceLoader::DecodeAllocationLimitMiB);
    QImage picture = reader.read();
    if (picture.isNull()) {
        throw std::runtime_error("The picture at " + address.toDisplayString().toStdString() +
                                 " cannot be read: " + reader.errorString().toStdString());
    }
    return picture;
}

QImage DrawScaled(const QImage& picture, QSize target) {
    QImage surface = NewSurface(target);
    // A new QImage holds uninitialized pixels, and a picture with alpha would blend with them.
    surface.fill(Qt::transparent);
    QPainter painter(&surface);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The whole picture is stretched to the target, so the aspect ratio is not kept: 200x100 into
    // 100x100 comes out squeezed to half its width.
    painter.drawImage(QRectF(0, 0, target.width(), target.height()), picture, QRectF(0, 0, picture.width(), picture.height()));
    return surface;
}

}  // namespace

void SurfaceLoader::Initialize(QQuickWindow* window) {
    if (initialized_) {
        return;
    }
    window_ = window;
    initialized_ = true;
}

void SurfaceLoader::Uninitialize() {
    window_ = nullptr;
    initialized_ = false;
}

bool SurfaceLoader::IsInitialized() { return initialized_; }

// The parameters are taken by value because they must live on in the coroutine after a suspension,
// when the caller's own objects may be gone.
Rivulo::Platform::Task<QImage> SurfaceLoader::LoadFromUri(QUrl address, QSize targetSize, LoadTimeEffectHandler handler) {
    RequireInitialized(initialized_);
    const QString path = ReadablePath(address);
    // Read before the switch, since afterwards the current executor would no longer be the
    // caller's. If it is null, the handler runs on the pool.
    Rivulo::Platform::IExecutor* caller = Rivulo::Platform::CurrentExecutor();
    co_await Rivulo::Platform::ResumeOn(Rivulo::Platform::PoolExecutor());
    QImage picture = Decode(path, address);
    if (handler) {
        if (caller != nullptr) {
            co_await Rivulo::Platform::ResumeOn(*caller);
        }
        co_return handler(picture, window_, targetSize);
    }
    // isEmpty is true as soon as one side is 0 or less, so 100x0 also gives the picture's own
    // size.
    co_return DrawScaled(picture, targetSize.isEmpty() ? picture.size() : targetSize);
}

QImage SurfaceLoader::LoadText(const QString& text, QSize targetSize, const SurfaceTextFormat& format,
                               const QColor& textColor, const QColor& backgroundColor) {
    RequireInitialized(initialized_);
    if (targetSize.isEmpty()) {
        return {};
    }
    QImage surface = NewSurface(targetSize);
    surface.fill(backgroundColor);
    QPainter painter(&surface);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(format.Font);
    painter.setPen(textColor);
    painter.drawText(QRectF(0, 0, targetSize.width(), targetSize.height()), format.Flags, text);
    return surface;
}

}  // namespace Orvel::UI::UWP::Controls
