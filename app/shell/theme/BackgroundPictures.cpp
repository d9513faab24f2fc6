// The background operations of the theme manager: patterns, the user's own picture and the
// picture of the day.

#include <QBuffer>
#include <QImageReader>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "app/Model/SettingsManager.h"
#include "app/shell/theme/ThemeManager.h"
#include "platform/core/Executor.h"
#include "platform/core/Log.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/TransactedFile.h"

namespace Rivulo::Model {

namespace {

// Each method below that waits runs as a coroutine on the manager; its members may be gone after a
// co_await, so what is needed later is kept in locals.
const Platform::Logger kLog("theme");

// The stored path of the token, only while it is an existing regular file.
std::optional<std::filesystem::path> StoredFile(std::string_view token) {
    auto path = Platform::FutureAccessList::Default().StoredPath(token);
    std::error_code error;
    if (!path || !std::filesystem::is_regular_file(*path, error)) {
        return std::nullopt;
    }
    return path;
}

// At most `limit` bytes of a regular file; nullopt when it is absent, larger or unreadable.
std::optional<QByteArray> ReadLimited(const std::filesystem::path& path, int64_t limit) {
    // An oversized file is refused before its buffer is allocated. An empty file is no failure
    // here: it comes back as an empty array, which the decoder then rejects.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    auto size = std::filesystem::file_size(path, error);
    if (error || size > static_cast<uint64_t>(limit)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    // The read must deliver the full size measured above; a file that cannot be opened or has
    // shrunk since ends in nullopt, not in a buffer with a tail of zeros.
    if (!in.read(bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

// Without settings the answer is 1, so the tests for kind 5 fail and no picture of the day is
// shown.
int32_t ThemeManager::StoredBackgroundKind() const {
    return settings_ != nullptr ? settings_->Background() : 1;
}

// Keeps the value in memory and the stored setting in step. The picture-of-the-day code compares
// both with 5 after its waits and drops its picture if either differs.
void ThemeManager::StoreBackgroundKind(int32_t kind) {
    backgroundKind_ = kind;
    if (settings_ != nullptr) {
        settings_->SetBackground(kind);
    }
}

// Trailing slashes are cut because the paths appended to the result begin with one. An empty
// result stops the download before a request is made.
QString ThemeManager::PictureOfTheDayBaseAddress() const {
    if (settings_ == nullptr) {
        return {};
    }
    QString base = QString::fromStdString(settings_->GetOption(std::string(), "PictureOfTheDayBaseAddress")).trimmed();
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base;
}

// Nobody awaits the task, so its errors can only be reported here. The handler has to rethrow the
// exception_ptr to read the message.
void ThemeManager::SetBackground(int kind, bool userInitiated) {
    Platform::FireAndForget(SetBackgroundAsync(kind, userInitiated), [](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            kLog.Write("the background could not be set: {}", e.what());
        } catch (...) {
        }
    });
}

// The kind is stored before the waiting starts, since the picture-of-the-day path tests it and
// would otherwise drop its own picture. Kind 4 is the user's own picture; values outside 1 to 5
// remove the picture.
Platform::Task<void> ThemeManager::SetBackgroundAsync(int32_t kind, bool userInitiated) {
    const int32_t previous = backgroundKind_;
    StoreBackgroundKind(kind);
    if (kind >= 1 && kind <= 3) {
        // Patterns lie in pairs, light at the even index and dark at the odd one: kind 2 gives
        // index 2 in a light theme and 3 in a dark one.
        SetImageBackground(theme_->IsLight() ? 2 * (kind - 1) : 2 * (kind - 1) + 1);
    } else if (kind == 4) {
        if (userInitiated) {
            // The manager may be gone when the picker returns. After the wait no member may be
            // touched until this weak pointer locks and Alive is true.
            std::weak_ptr<Lifetime> alive = lifetime_;
            bool chosen = co_await OpenBackgroundAsync();
            auto lock = alive.lock();
            // A failed choice has put nothing on screen, so restoring the number is enough to
            // match the picture still shown.
            if (!chosen && lock && lock->Alive) {
                StoreBackgroundKind(previous);
            }
        } else {
            co_await LoadBackgroundAsync();
        }
    } else if (kind == 5) {
        co_await DownloadBingWallpaperAsync();
    } else {
        SetBackgroundImage(nullptr);
    }
}

Platform::Task<bool> ThemeManager::OpenBackgroundAsync() {
    if (!picker_) {
        co_return false;
    }
    std::weak_ptr<Lifetime> alive = lifetime_;
    // This copy keeps the picker alive while its dialog is open, even if the manager lets go of
    // its own pointer.
    std::shared_ptr<IPicturePicker> picker = picker_;
    QStringList types;
    types << QStringLiteral(".jpg") << QStringLiteral(".jpeg") << QStringLiteral(".png") << QStringLiteral(".gif");
    std::optional<std::filesystem::path> file = co_await picker->PickSingleFileAsync(types);
    auto lock = alive.lock();
    // Alive is tested besides the lock because a suspended coroutine can hold a locked Lifetime in
    // its frame, as this one does during the decoding below; the pointer alone does not prove that
    // the manager lives.
    if (!file || !lock || !lock->Alive) {
        co_return false;
    }
    // Only a picture that decodes replaces the remembered one.
    std::optional<QByteArray> bytes = ReadLimited(*file, MaxReplyBytes * 4);
    if (!bytes) {
        co_return false;
    }
    QImage image;
    // If a decoding error escaped from here, SetBackgroundAsync would end before it restores the
    // previous kind.
    try {
        image = co_await DecodeAsync(*bytes);
    } catch (const std::exception& error) {
        kLog.Write("the chosen picture does not decode: {}", error.what());
        co_return false;
    }
    lock = alive.lock();
    if (!lock || !lock->Alive) {
        co_return false;
    }
    Platform::FutureAccessList::Default().AddOrReplace(BackgroundImageToken, *file);
    SetBackgroundImage(Decoded(std::move(image)));
    co_return true;
}

// A missing, oversized or undecodable file leaves the background as it is; the caller sees no
// error.
Platform::Task<void> ThemeManager::LoadBackgroundAsync() {
    try {
        std::optional<std::filesystem::path> file = StoredFile(BackgroundImageToken);
        if (!file) {
            co_return;
        }
        std::optional<QByteArray> bytes = ReadLimited(*file, MaxReplyBytes * 4);
        if (!bytes) {
            co_return;
        }
        std::weak_ptr<Lifetime> alive = lifetime_;
        QImage image = co_await DecodeAsync(*bytes);
        auto lock = alive.lock();
        if (lock && lock->Alive) {
            SetBackgroundImage(Decoded(std::move(image)));
        }
    } catch (const std::exception& error) {
        kLog.Write("the own background picture could not be loaded: {}", error.what());
    }
}

void ThemeManager::SetImageBackground(int index) {
    if (index < 0 || index >= static_cast<int>(patterns_.size())) {
        return;
    }
    auto image = std::make_shared<BitmapImage>();
    image->Source = QUrl(patterns_[static_cast<size_t>(index)]);
    SetBackgroundImage(std::move(image));
}

// Shows the cached picture first, then asks for the 1920x1080 one, and after an exception asks for
// the service's default. The first try block covers both steps, so a cache file that does not
// decode also leads straight to the default request.
Platform::Task<void> ThemeManager::DownloadBingWallpaperAsync() {
    std::weak_ptr<Lifetime> alive = lifetime_;
    // The second attempt needs co_await, which C++ does not allow inside a catch handler, so this
    // flag carries the failure out of it.
    bool failed = false;
    try {
        co_await LoadBingPictureAsync();
        auto lock = alive.lock();
        if (!lock || !lock->Alive) {
            co_return;
        }
        co_await TryToDownloadAsync(Resolution::_1920x1080);
    } catch (const std::exception& error) {
        kLog.Write("the picture of the day failed: {}", error.what());
        failed = true;
    }
    if (!failed) {
        co_return;
    }
    try {
        auto lock = alive.lock();
        if (lock && lock->Alive) {
            co_await TryToDownloadAsync(Resolution::Unspecified);
        }
    } catch (const std::exception& error) {
        kLog.Write("the default picture of the day failed: {}", error.what());
    }
}

Platform::Task<void> ThemeManager::LoadBingPictureAsync() {
    std::filesystem::path cache = Platform::TemporaryFolder() / PictureCacheName;
    std::optional<QByteArray> bytes = ReadLimited(cache, MaxReplyBytes);
    if (bytes) {
        co_await SetBackgroundBitmapAsync(std::move(bytes));
    }
}

Platform::Task<void> ThemeManager::TryToDownloadAsync(Resolution resolution) {
    if (PictureOfTheDayBaseAddress().isEmpty()) {
        co_return;  // no service configured: nothing is sent
    }
    std::weak_ptr<Lifetime> alive = lifetime_;
    QUrl address = co_await GetBingImageOfTheDayUriAsync(resolution, QStringLiteral("en-ww"));
    auto lock = alive.lock();
    if (!lock || !lock->Alive) {
        co_return;
    }
    QByteArray body = co_await GetAsync(address);
    lock = alive.lock();
    if (!lock || !lock->Alive) {
        co_return;
    }
    // The body goes in as a copy, which QByteArray shares cheaply; moving it would leave nothing
    // for the cache write at the end.
    QImage image = co_await DecodeAsync(body);
    lock = alive.lock();
    if (!lock || !lock->Alive) {
        co_return;
    }
    // A picture that arrives after the user chose another background is not shown.
    if (StoredBackgroundKind() == 5 && backgroundKind_ == 5) {
        // The cache is written even when this is skipped, so a late picture can still be used next
        // time.
        SetBackgroundImage(Decoded(std::move(image)));
    }
    // Only bytes that decoded reach the cache, and the old file stays whole until they replace it.
    Platform::WriteFileTransacted(Platform::TemporaryFolder() / PictureCacheName,
                                  std::span(reinterpret_cast<const uint8_t*>(body.constData()),
                                            static_cast<size_t>(body.size())));
}

// These texts become part of the requested address, leading underscore included, so another
// spelling asks for another file.
QString ThemeManager::ResolutionName(Resolution resolution) {
    switch (resolution) {
        case Resolution::Unspecified: return QStringLiteral("Unspecified");
        case Resolution::_800x600: return QStringLiteral("_800x600");
        case Resolution::_1024x768: return QStringLiteral("_1024x768");
        case Resolution::_1366x768: return QStringLiteral("_1366x768");
        case Resolution::_1920x1080: return QStringLiteral("_1920x1080");
        case Resolution::_1920x1200: return QStringLiteral("_1920x1200");
    }
    return {};
}

// The text comes from the service's reply and is joined directly to the base. Without a leading
// slash it could lengthen the host name or, with an '@', turn the host into user information.
// Spaces and control characters are refused too: "/a_b" passes, "/a b" and an empty text do not.
bool ThemeManager::IsServicePath(const QString& text) {
    return text.startsWith(QLatin1Char('/')) && !text.contains(QStringLiteral("//")) &&
           !text.contains(QLatin1Char('@')) && !text.contains(QLatin1Char('\\')) &&
           !text.contains(QStringLiteral("://")) &&
           std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x21 || c.unicode() == 0x7F; });
}

// Takes the first element with exactly this name, at whatever depth. Malformed XML makes atEnd
// true, so the loop ends in nullopt; an empty element gives an empty string, which IsServicePath
// refuses later.
std::optional<QString> ThemeManager::FindElementText(const QByteArray& xml, const QString& name) {
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == name) {
            QString text = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            if (reader.hasError()) {
                return std::nullopt;
            }
            return text;
        }
    }
    return std::nullopt;
}

Platform::Task<QUrl> ThemeManager::GetBingImageOfTheDayUriAsync(Resolution resolution, QString market) {
    const QString base = PictureOfTheDayBaseAddress();
    if (base.isEmpty()) {
        throw std::runtime_error("no picture-of-the-day service is set");
    }
    QUrl archive(base + QStringLiteral("/hpimagearchive.aspx?n=1&mkt=") + QString::fromLatin1(QUrl::toPercentEncoding(market)));
    QByteArray text = co_await GetAsync(archive);
    // "url" is used as a complete path, while "urlBase" still needs size and extension: "/x"
    // becomes "/x_1920x1080.jpg" below.
    const QString element = resolution == Resolution::Unspecified ? QStringLiteral("url") : QStringLiteral("urlBase");
    std::optional<QString> found = FindElementText(text, element);
    if (!found) {
        throw std::runtime_error("the archive has no " + element.toStdString());
    }
    const QString path = found->trimmed();
    if (!IsServicePath(path)) {
        throw std::runtime_error("the archive names no path of the service: " + path.toStdString());
    }
    QString address = base + path;
    if (resolution != Resolution::Unspecified) {
        address += QStringLiteral("%1.jpg").arg(ResolutionName(resolution));
    }
    QUrl url(address, QUrl::StrictMode);
    QUrl baseUrl(base);
    // Checks the joined address again after parsing. When neither side names a port, both report
    // -1 and match.
    if (!url.isValid() || url.scheme() != baseUrl.scheme() || url.host() != baseUrl.host() || url.port() != baseUrl.port()) {
        throw std::runtime_error("the picture address leaves the service");
    }
    co_return url;
}

Platform::Task<QByteArray> ThemeManager::GetAsync(QUrl address) {
    if (network_ == nullptr) {
        network_ = new QNetworkAccessManager(this);
    }
    QNetworkRequest request(address);
    // A redirect is not the answer: only 200 counts.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network_->get(request);
    Platform::TaskCompletionSource<QByteArray> source;
    auto body = std::make_shared<QByteArray>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, source] {
        body->append(reply->readAll());
        if (body->size() > MaxReplyBytes) {
            // The exception is set before abort, because abort emits finished at once and that
            // handler would otherwise report a general failure first.
            source.TrySetException(std::make_exception_ptr(std::runtime_error("the reply is over 16 MiB")));
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, body, source] {
        reply->deleteLater();
        body->append(reply->readAll());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError && status != 200) {
            source.TrySetException(std::make_exception_ptr(
                std::runtime_error("the request failed: " + reply->errorString().toStdString())));
        } else if (status != 200) {
            // Reached without a network error, for example by a 302, since redirects are not
            // followed.
            source.TrySetException(std::make_exception_ptr(std::runtime_error("status " + std::to_string(status))));
        } else if (body->size() > MaxReplyBytes) {
            source.TrySetException(std::make_exception_ptr(std::runtime_error("the reply is over 16 MiB")));
        } else {
            source.TrySetResult(std::move(*body));
        }
    });
    // A manager that goes away takes its replies with it.
    QObject::connect(reply, &QObject::destroyed, [source] {
        // This also runs after a normal finish, through deleteLater, but by then the outcome is
        // set and stays.
        source.TrySetException(std::make_exception_ptr(std::runtime_error("the request was dropped")));
    });
    co_return co_await source.GetTask();
}

// The bytes move into the posted job, so the data under the QBuffer does not depend on the
// coroutine frame. QImageReader detects the format from the content, and the single read takes
// just the first frame of an animated GIF.
Platform::Task<QImage> ThemeManager::DecodeAsync(QByteArray bytes) {
    Platform::TaskCompletionSource<QImage> source;
    bool posted = Platform::PoolExecutor().Post([bytes = std::move(bytes), source]() mutable {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // A small file can declare a huge picture: 10000 by 10000 pixels at 4 bytes each need
        // about 381 MiB. Above the limit the read fails and the image is null.
        reader.setAllocationLimit(DecodeAllocationLimitMiB);
        QImage image = reader.read();
        if (image.isNull()) {
            source.TrySetException(std::make_exception_ptr(
                std::runtime_error("the picture does not decode: " + reader.errorString().toStdString())));
        } else {
            source.TrySetResult(std::move(image));
        }
    });
    // A refused job cannot complete the source, so awaiting its task would not end.
    if (!posted) {
        throw std::runtime_error("the pool has stopped");
    }
    co_return co_await source.GetTask();
}

Platform::Task<void> ThemeManager::SetBackgroundBitmapAsync(std::optional<QByteArray> bytes) {
    // Testing the kind first spares the decoding; it is tested again afterwards because the choice
    // can change during the wait.
    if (!bytes || StoredBackgroundKind() != 5) {
        co_return;
    }
    std::weak_ptr<Lifetime> alive = lifetime_;
    QImage image = co_await DecodeAsync(std::move(*bytes));
    auto lock = alive.lock();
    // A picture that arrives after the user chose another background is dropped.
    if (!lock || !lock->Alive || StoredBackgroundKind() != 5 || backgroundKind_ != 5) {
        co_return;
    }
    SetBackgroundImage(Decoded(std::move(image)));
}

}  // namespace Rivulo::Model
