/*
 * Sends two D-Bus requests, one to the file manager and one to the desktop portal, and turns each
 * reply into a bool task. Input that cannot be used gives false before a message is built. Both
 * requests end in CallAsync, whose task completes from a Qt signal and so needs a running event
 * loop.
 */
#include "platform/desktop/DesktopFiles.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace Rivulo::Platform::Desktop {

namespace {

// A service that never replies ends as an error after this time, so the task still completes, with
// false.
constexpr int kTimeoutMs = 10000;

// True when the call got a reply that is no error.
Task<bool> CallAsync(const QDBusConnection& connection, const QDBusMessage& message) {
    if (!connection.isConnected()) {
        return FromResult(false);
    }
    QDBusPendingCall call = connection.asyncCall(message, kTimeoutMs);
    if (call.isFinished()) {  // refused at once: no signal follows
        return FromResult(!call.isError());
    }
    auto source = std::make_shared<TaskCompletionSource<bool>>();
    // The watcher has no parent and frees itself once finished; deleteLater is needed because it
    // is still emitting the signal then.
    auto* watcher = new QDBusPendingCallWatcher(call);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [source](QDBusPendingCallWatcher* done) {
        source->TrySetResult(!done->isError());
        done->deleteLater();
    });
    return source->GetTask();
}

}  // namespace

Task<bool> DesktopFiles::ShowItemsAsync(const std::vector<std::filesystem::path>& files) const {
    if (files.empty()) {
        return FromResult(false);
    }
    QStringList uris;
    for (const auto& file : files) {
        // Full encoding turns "a b.mkv" into "a%20b.mkv".
        uris.append(QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(FileManagerService), QString::fromLatin1(FileManagerPath),
                                                       QString::fromLatin1(FileManagerInterface), QStringLiteral("ShowItems"));
    // The second argument is the startup id, left empty.
    call << uris << QString();
    return CallAsync(connection_, call);
}

Task<bool> DesktopFiles::OpenWithAsync(const std::filesystem::path& file) const {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return FromResult(false);
    }
    const QDBusUnixFileDescriptor descriptor(fd);  // keeps its own duplicate
    ::close(fd);
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(PortalService), QString::fromLatin1(PortalPath),
                                                       QString::fromLatin1(OpenUriInterface), QStringLiteral("OpenFile"));
    QVariantMap options;
    options.insert(QStringLiteral("ask"), true);
    call << QString() << QVariant::fromValue(descriptor) << options;
    // The portal replies with a request handle, so true means the request was accepted, not that
    // an application was chosen.
    return CallAsync(connection_, call);
}

}  // namespace Rivulo::Platform::Desktop
