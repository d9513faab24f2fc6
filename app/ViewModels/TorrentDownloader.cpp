/*
 * Downloads a torrent file by following redirects one request at a time. DownloadAsync checks the
 * address, lets GetAsync make a single request, and either writes the returned body to a new file
 * or checks the redirect target and goes round again. GetAsync turns the reply's signals into one
 * awaitable result, with the size limit enforced while data arrives. The network manager is made
 * on the first download and reused by later ones.
 */
#include "app/ViewModels/TorrentDownloader.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <stdexcept>

#include "platform/storage/AppFolders.h"
#include "platform/storage/TransactedFile.h"

namespace Rivulo::ViewModels {

namespace {

// The host test matters because a URL can be valid and have a web scheme yet name no server.
bool IsWebAddress(const QUrl& url) {
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// One GET: its body, or a failure; redirects are handed back for the caller to check.
struct Fetch {
    QByteArray Body;
    // When this is empty, Body holds the final answer; otherwise Body is unused.
    QUrl Redirect;
};

Platform::Task<Fetch> GetAsync(QNetworkAccessManager& network, QUrl url) {
    QNetworkRequest request(url);
    // Qt must not follow redirects itself, or their targets would skip the IsWebAddress check in
    // DownloadAsync.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setMaximumRedirectsAllowed(0);
    QNetworkReply* reply = network.get(request);
    Platform::TaskCompletionSource<Fetch> done;
    // Shared by the handlers: abort() makes the reply emit finished, so the reason is stored first
    // and the finished handler reports it instead of the generic cancel error.
    auto failure = std::make_shared<std::string>();
    auto body = std::make_shared<QByteArray>();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, failure] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A server may omit the length, so this is only an early exit; the count of received bytes
        // below still applies.
        if (length.isValid() && length.toLongLong() > QtTorrentDownloader::MaxSize) {
            *failure = "the file is larger than a torrent file can be";
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, failure, body] {
        body->append(reply->readAll());
        // The limit is inclusive: 67108864 bytes pass, one more aborts the request.
        if (body->size() > QtTorrentDownloader::MaxSize) {
            *failure = "the file is larger than a torrent file can be";
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, failure, body, done, url] {
        // The reply is still emitting this signal, so it is deleted later from the event loop.
        reply->deleteLater();
        if (!failure->empty()) {
            done.TrySetException(std::make_exception_ptr(std::runtime_error(*failure)));
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400) {
            const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            // A Location may be relative: from path /a/b, the target c becomes /a/c.
            done.TrySetResult(Fetch{{}, url.resolved(target)});
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            done.TrySetException(std::make_exception_ptr(std::runtime_error(reply->errorString().toStdString())));
            return;
        }
        // Other success codes, such as 204, carry no usable file and are refused too.
        if (status != 200) {
            done.TrySetException(std::make_exception_ptr(std::runtime_error("HTTP status " + std::to_string(status))));
            return;
        }
        // Takes bytes not yet handed out by readyRead, so the size is tested once more.
        body->append(reply->readAll());
        if (body->size() > QtTorrentDownloader::MaxSize) {
            done.TrySetException(std::make_exception_ptr(std::runtime_error("the file is larger than a torrent file can be")));
            return;
        }
        done.TrySetResult(Fetch{*body, {}});
    });
    co_return co_await done.GetTask();
}

}  // namespace

QtTorrentDownloader::QtTorrentDownloader(std::filesystem::path folder) : folder_(std::move(folder)) {}

QtTorrentDownloader::~QtTorrentDownloader() = default;

Platform::Task<std::filesystem::path> QtTorrentDownloader::DownloadAsync(QUrl address) {
    if (!IsWebAddress(address)) {
        throw std::invalid_argument("only http and https addresses can be downloaded");
    }
    if (!network_) {
        network_ = std::make_unique<QNetworkAccessManager>();
    }
    QNetworkAccessManager& network = *network_;
    const std::filesystem::path folder = folder_.empty() ? Platform::TemporaryFolder() : folder_;
    QUrl url = address;
    // With a limit of 5, the redirects seen at counts 0 to 4 are followed; one more at count 5
    // throws, so at most six requests are made.
    for (int redirects = 0;; ++redirects) {
        Fetch fetched = co_await GetAsync(network, url);
        if (fetched.Redirect.isEmpty()) {
            // Each download has a file of its own: two at once never share one.
            const std::filesystem::path file =
                folder / ("download-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ".torrent");
            Platform::WriteFileTransacted(
                file, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(fetched.Body.constData()),
                                               static_cast<size_t>(fetched.Body.size())));
            co_return file;
        }
        if (redirects >= MaxRedirects) {
            throw std::runtime_error("too many redirects");
        }
        if (!IsWebAddress(fetched.Redirect)) {
            throw std::runtime_error("a redirect leaves the web: " + fetched.Redirect.scheme().toStdString());
        }
        url = fetched.Redirect;
    }
}

}  // namespace Rivulo::ViewModels
