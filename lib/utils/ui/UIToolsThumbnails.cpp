// Thumbnails and bitmaps of UITools, and the image provider that shows them in QML.

#include <QFileInfo>
#include <QGuiApplication>
#include <QIODevice>
#include <QIcon>
#include <QImageReader>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QPixmap>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickWindow>
#include <QScreen>
#include <QThread>
#include <QUrl>
#include <QWindow>

#include <stdexcept>

#include "lib/utils/ThumbnailRequests.h"
#include "lib/utils/ui/UITools.h"

namespace Orvel::UI {

namespace {

// Takes the application's ratio, which is the highest among its screens, so an icon is sharp on
// the densest one. Without an application object the scale is 1.
qreal DisplayScale() { return qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0; }

// The theme's icon of the type (its own icon, then its generic one) at the size and scale.
std::optional<QImage> MimeIcon(const QMimeType& type, uint32_t size) {
    // A size of 0 becomes 1, because an empty size yields no pixmap.
    const int side = static_cast<int>(std::max<uint32_t>(size, 1));
    for (const QString& name : {type.iconName(), type.genericIconName()}) {
        if (name.isEmpty() || !QIcon::hasThemeIcon(name)) {
            continue;
        }
        // The size is in device-independent pixels: 32 at a scale of 2 asks for 64 x 64 real
        // pixels.
        QPixmap pixmap = QIcon::fromTheme(name).pixmap(QSize(side, side), DisplayScale());
        if (!pixmap.isNull()) {
            return pixmap.toImage();
        }
    }
    return std::nullopt;
}

// One table for the whole program, not deleted at exit. GetTempThumbnailAsync asks it, and it
// calls back into GetFileThumbnailAsync when an icon has to be made.
ThumbnailRequests<QImage>& Requests() {
    static auto* requests = new ThumbnailRequests<QImage>([](const std::string& extension, uint32_t size) {
        return UITools::GetFileThumbnailAsync(QString::fromStdString(extension), size);
    });
    return *requests;
}

QImage IconOrDefault(const QMimeType& type, uint32_t size) {
    return UITools::ConvertThumbnailToBitmapImage(MimeIcon(type, size));
}

// "image://orvelthumbnail/<file name>": the file type's icon at the requested size (32 without one).
class ThumbnailImageProvider final : public QQuickImageProvider {
public:
    ThumbnailImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override {
        // The longer side decides, since icons are square: 48 x 20 asks for 48. An unset size
        // arrives as zero or negative and falls to the default.
        const int side = std::max(requestedSize.width(), requestedSize.height());
        const auto pixels = static_cast<uint32_t>(side > 0 ? side : 32);
        // The id is part of an image URL and may be percent-encoded; "my%20song.mp3" becomes "my
        // song.mp3".
        const QString name = QUrl::fromPercentEncoding(id.toUtf8());
        QImage image;
        auto make = [&] {
            auto task = UITools::GetTempThumbnailImageAsync(name, pixels);
            // Made at once on the UI thread: icons come from the theme without waiting.
            image = task.IsCompleted() ? task.Get() : UITools::DefaultFileImage();
        };
        // A blocking queued call to the thread one is already on would deadlock, so the UI thread
        // calls make directly. The references captured by make stay valid on the other path
        // because the caller waits until it has run.
        if (QThread::currentThread() == qGuiApp->thread()) {
            make();
        } else {
            // Icons and pixmaps belong to the UI thread; the image loader thread waits for it.
            QMetaObject::invokeMethod(qGuiApp, make, Qt::BlockingQueuedConnection);
        }
        if (size != nullptr) {
            *size = image.size();
        }
        return image;
    }
};

}  // namespace

Rivulo::Platform::Task<QImage> UITools::GetTempThumbnailImageAsync(QString fileName, uint32_t size) {
    std::optional<QImage> thumbnail = co_await GetTempThumbnailAsync(std::move(fileName), size);
    co_return ConvertThumbnailToBitmapImage(thumbnail);
}

Rivulo::Platform::Task<std::optional<QImage>> UITools::GetTempThumbnailAsync(QString fileName, uint32_t size) {
    return Requests().Get(fileName.toStdString(), size);
}

Rivulo::Platform::Task<std::optional<QImage>> UITools::GetFileThumbnailAsync(QString extension, uint32_t size) {
    // The type the name of a probe file "temp<ext>" would have, by its extension alone.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("temp") + extension, QMimeDatabase::MatchExtension);
    co_return MimeIcon(type, size);
}

Rivulo::Platform::Task<QImage> UITools::GetStorageItemThumbnailAsync(QString path, ThumbnailMode mode, uint32_t size) {
    static_cast<void>(mode);
    const QFileInfo info(path);
    QMimeDatabase database;
    if (info.isDir()) {
        // Folders are settled before any attempt to decode. A size of 0 means 96 for icons, which
        // have no size of their own, while a picture keeps its own dimensions.
        co_return IconOrDefault(database.mimeTypeForName(QStringLiteral("inode/directory")), size ? size : 96);
    }
    QImageReader reader(path);
    // Applies the orientation stored in the picture, so photos taken sideways come out upright.
    reader.setAutoTransform(true);
    if (reader.canRead()) {
        if (size > 0) {
            QSize own = reader.size();
            // Pictures are made smaller but not larger: 4000 x 3000 at size 200 is decoded as 200
            // x 150, while 100 x 80 stays as it is. The bounds are square, so the result still
            // fits after a quarter turn.
            if (own.isValid() && (own.width() > static_cast<int>(size) || own.height() > static_cast<int>(size))) {
                reader.setScaledSize(own.scaled(QSize(size, size), Qt::KeepAspectRatio));
            }
        }
        QImage image = reader.read();
        // A file that looked like a picture but fails to decode falls through to its type's icon.
        if (!image.isNull()) {
            co_return image;
        }
    }
    co_return IconOrDefault(database.mimeTypeForFile(info), size ? size : 96);
}

Rivulo::Platform::Task<QImage> UITools::GetStorageItemThumbnailAsync(QString path, ThumbnailMode mode) {
    return GetStorageItemThumbnailAsync(std::move(path), mode, 0);
}

QImage UITools::DefaultFileImage() {
    // Loaded on the first call and then shared; QImage copies share their pixels, so returning one
    // by value is cheap.
    static const QImage image(QStringLiteral(":/Orvel/UI/Assets/File.png"));
    return image;
}

QImage UITools::ConvertThumbnailToBitmapImage(const std::optional<QImage>& thumbnail) {
    return thumbnail ? *thumbnail : DefaultFileImage();
}

int UITools::BitmapDecodeHeight(bool limitToWindow) {
    if (!limitToWindow) {
        return 0;
    }
    QWindow* window = QGuiApplication::focusWindow();
    // Without a focused window the first top-level one stands in; with no window at all the answer
    // is 0, which means no limit.
    if (window == nullptr && !QGuiApplication::topLevelWindows().isEmpty()) {
        window = QGuiApplication::topLevelWindows().front();
    }
    if (window == nullptr) {
        return 0;
    }
    return std::max(window->width(), window->height());
}

Rivulo::Platform::Task<QImage> UITools::CreateBitmapImageFromStreamAsync(bool limitToWindow, QIODevice& stream,
                                                                         Rivulo::Platform::CancellationToken cancellation) {
    // Cancellation is looked at once, before decoding; a decode that has begun runs to its end.
    // The stream is held by reference, so it must outlive the task.
    cancellation.ThrowIfCancellationRequested();
    QImageReader reader(&stream);
    reader.setAutoTransform(true);
    const int decodeHeight = BitmapDecodeHeight(limitToWindow);
    const QSize own = reader.size();
    if (decodeHeight > 0 && own.isValid() && own.height() > decodeHeight) {
        // Keeps the proportions: 4000 x 3000 with a height of 1200 becomes 1600 x 1200. The
        // product is formed in 64 bits so that large pictures do not overflow, and a very narrow
        // one keeps at least one column, as 1 x 5000 would otherwise round down to 0.
        reader.setScaledSize(QSize(std::max(1, static_cast<int>(static_cast<qint64>(own.width()) * decodeHeight / own.height())),
                                   decodeHeight));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        throw std::runtime_error("The picture cannot be read: " + reader.errorString().toStdString());
    }
    co_return image;
}

void UITools::OnDpiChanged() { Requests().Clear(); }

void UITools::WatchDisplayScale(QWindow* window) {
    if (window == nullptr) {
        return;
    }
    // Shared by both lambdas below and kept alive by the connections that hold them: the last
    // ratio seen, and the link to the present screen, which is replaced on each move.
    struct Watch {
        qreal scale;
        QMetaObject::Connection screenSignal;
    };
    auto watch = std::make_shared<Watch>(Watch{window->devicePixelRatio(), {}});
    QPointer<QWindow> guarded(window);
    auto check = [watch, guarded] {
        // A DPI signal can come without a change of ratio; comparing first keeps the icon cache
        // from being emptied for nothing.
        if (guarded && guarded->devicePixelRatio() != watch->scale) {
            watch->scale = guarded->devicePixelRatio();
            OnDpiChanged();
        }
    };
    auto follow = [watch, guarded, check](QScreen* screen) {
        // Drops the link to the previous screen first; otherwise a move away and back would leave
        // two links to the same screen.
        QObject::disconnect(watch->screenSignal);
        if (screen != nullptr && guarded) {
            watch->screenSignal = QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, guarded, check);
        }
        // The move itself may change the ratio, say from 1 to 2, without any DPI signal from the
        // new screen.
        check();
    };
    QObject::connect(window, &QWindow::screenChanged, window, follow);
    // Links the screen the window is on now, since screenChanged reports only later moves. The
    // ratio still equals the stored one, so this first call clears nothing.
    follow(window->screen());
}

void UITools::RegisterImageProviders(QQmlEngine& engine) {
    // The engine takes ownership of the provider and deletes it.
    engine.addImageProvider(QStringLiteral("orvelthumbnail"), new ThumbnailImageProvider());
}

}  // namespace Orvel::UI
