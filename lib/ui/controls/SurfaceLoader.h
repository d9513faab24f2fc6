#pragma once

// Pictures and texts made into surfaces for a brush or an image: premultiplied ARGB32 QImages.
// Initialize(window) once before loading (again after Uninitialize; a second Initialize does
// nothing); loading or drawing while not initialized fails with InvalidOperationException.
//
// LoadFromUri(address, target size, handler) decodes a "file:" or "qrc:" address on the worker
// pool with an allocation limit (any other address fails with ArgumentException, a picture that
// cannot be read or exceeds the limit with std::runtime_error naming it). Without a handler the
// picture is drawn scaled onto a transparent surface of the target size (empty: the picture's
// own). With one, the decoded picture, the window and the target size go to the handler on the
// caller's thread and its result is the surface. The caller's await resumes where it awaited.
//
// LoadText draws a text onto a surface of the target size cleared to the background, at once, on
// the caller's thread (the UI thread; fonts live there); an empty size gives a null image. UI thread, apart from the decoding.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>

#include "platform/core/Task.h"

namespace Orvel::UI::UWP::Controls {

// The caller's own conversion of a decoded picture (bitmap, device, target size) into a surface.
using LoadTimeEffectHandler = std::function<QImage(const QImage& bitmap, QQuickWindow* device, QSize targetSize)>;

// How LoadText sets the text: its font and QPainter::drawText flags (alignment, wrapping).
struct SurfaceTextFormat {
    QFont Font;
    int Flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
};

class SurfaceLoader {
public:
    // The decoder's allocation limit, in MiB (a picture needing more fails).
    static constexpr int DecodeAllocationLimitMiB = 256;

    static void Initialize(QQuickWindow* window);
    static void Uninitialize();
    static bool IsInitialized();

    static Rivulo::Platform::Task<QImage> LoadFromUri(QUrl address, QSize targetSize = {}, LoadTimeEffectHandler handler = {});
    static QImage LoadText(const QString& text, QSize targetSize, const SurfaceTextFormat& format, const QColor& textColor,
                           const QColor& backgroundColor);

private:
    static QPointer<QQuickWindow> window_;
    static bool initialized_;
};

}  // namespace Orvel::UI::UWP::Controls
