/*
 * Downloads an XML document, keeps a copy in a file, and tells whether that copy is still fresh
 * enough to use. Freshness depends on two settings stored beside the file, the time of the last
 * save and the address it came from, so a save has to update all three. HTTP client, clock, folder
 * and settings root come from an environment whose gaps are filled with the platform's own when a
 * downloader is built. Failures travel as exceptions, which two helpers sort for the caller.
 */
#include "ads/banners/XMLDocumentDownloader.h"

#include <mutex>

#include "ads/banners/LocalDateTime.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/StorageError.h"
#include "platform/storage/TransactedFile.h"

namespace Orvel::UniversalBanner::UWP {

namespace Platform = Rivulo::Platform;

namespace {

// Guards the process-wide default environment. Default hands out a copy, so a later SetDefault
// does not reach downloaders that already exist.
std::mutex gEnvironmentMutex;
std::optional<DownloaderEnvironment> gEnvironment;

// Turns the client's callback into a task that can be awaited: the handler completes a source, and
// the coroutine waits on the source's task.
class ClientHttpGet final : public IHttpGet {
public:
    Platform::Task<Net::HttpResponse> GetAsync(std::string url, Net::HttpOptions options,
                                               Platform::CancellationToken token) override {
        struct Pending {
            Platform::TaskCompletionSource<Net::HttpResponse> Source;
            std::mutex Mutex;
            Platform::CancellationTokenRegistration Registration;
        };
        // Shared with the handler, so the source still exists when the response arrives, even if
        // the coroutine is gone by then.
        auto pending = std::make_shared<Pending>();
        Net::HttpRequest request;
        request.Url = std::move(url);
        auto operation = client_.Send(std::move(request), options, [pending](Net::HttpResponse response) {
            pending->Source.TrySetResult(std::move(response));
        });
        if (token.CanBeCanceled()) {
            // The cancel callback holds the operation weakly: it does not prolong its life, and a
            // cancellation after its end does nothing.
            std::weak_ptr<Net::HttpOperation> weak = operation;
            auto registration = token.Register([weak] {
                if (auto op = weak.lock()) {
                    op->Cancel();
                }
            });
            std::lock_guard lock(pending->Mutex);
            pending->Registration = std::move(registration);
        }
        auto task = pending->Source.GetTask();
        // The operation lives until its handler has run.
        Net::HttpResponse response = co_await task;
        (void)operation;
        co_return response;
    }

private:
    Net::HttpClient client_;
};

const char kLastSaveTime[] = "LastSaveTime";
const char kSavedPolicyUrl[] = "SavedPolicyUrl";

}  // namespace

// Rethrowing is the way to get at the type of a stored exception, so the pointer must not be null.
// A bad HTTP status carries HttpError::None and so ends up as Other, like every foreign exception
// type.
DownloadFailureKind ClassifyDownloadFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const XmlDownloadException& e) {
        switch (e.Error()) {
            case Net::HttpError::Resolve:
                return DownloadFailureKind::Offline;
            case Net::HttpError::Connect:
            case Net::HttpError::Tls:
            case Net::HttpError::BadResponse:
            case Net::HttpError::BodyIncomplete:
            case Net::HttpError::TooManyRedirects:
            case Net::HttpError::RedirectRefused:
                return DownloadFailureKind::Connection;
            default:
                return DownloadFailureKind::Other;
        }
    } catch (...) {
        return DownloadFailureKind::Other;
    }
}

bool IsFileNotFound(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Platform::FileNotFoundError&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::shared_ptr<IHttpGet> DefaultHttpGet() {
    // Built on the first call and shared from then on, so all downloaders without an Http of their
    // own use one client.
    static auto instance = std::make_shared<ClientHttpGet>();
    return instance;
}

DownloaderEnvironment DownloaderEnvironment::Default() {
    std::lock_guard lock(gEnvironmentMutex);
    return gEnvironment ? *gEnvironment : DownloaderEnvironment{};
}

void DownloaderEnvironment::SetDefault(std::optional<DownloaderEnvironment> environment) {
    std::lock_guard lock(gEnvironmentMutex);
    gEnvironment = std::move(environment);
}

DownloaderEnvironment DownloaderEnvironment::Completed() const {
    DownloaderEnvironment out = *this;
    if (!out.Http) {
        out.Http = DefaultHttpGet();
    }
    if (out.Clock == nullptr) {
        out.Clock = &Platform::SystemClock::Instance();
    }
    // A function and not a path: the folder is asked for at each use of the cache file.
    if (!out.Folder) {
        out.Folder = [] { return Platform::LocalFolder(); };
    }
    return out;
}

BannerSettings::BannerSettings(std::string tag, std::optional<Container> root)
    : tag_(std::move(tag)), root_(std::move(root)) {}

BannerSettings::Container BannerSettings::LocalSettings() const {
    Container root = root_ ? *root_ : Container::Local();
    // The tag names both this container and the cache file, so downloaders with equal tags and the
    // same environment share their cache.
    return root.CreateContainer(tag_ + "_BannerSettings");
}

// Without a stored time this gives "01/01/0001 00:00:00", an age beyond any interval that fits in
// 32 bits, so the list counts as stale.
std::string BannerSettings::LastSaveTime() const { return GetOption(FormatMinimum(), kLastSaveTime); }
void BannerSettings::SetLastSaveTime(const std::string& value) { SetOption(value, kLastSaveTime); }
std::string BannerSettings::SavedPolicyUrl() const { return GetOption(std::string(), kSavedPolicyUrl); }
void BannerSettings::SetSavedPolicyUrl(const std::string& value) { SetOption(value, kSavedPolicyUrl); }

std::string BannerSettings::FormatMinimum() { return Base::FormatCivil(0); }

XMLDocumentDownloader::XMLDocumentDownloader(int32_t seconds, std::string tag, DownloaderEnvironment environment)
    : BetweenUpdatesSeconds(seconds),
      tag_(std::move(tag)),
      environment_(environment.Completed()),
      settings_(tag_, environment_.Settings) {}

std::filesystem::path XMLDocumentDownloader::CacheFile() const { return environment_.Folder() / (tag_ + "_banner.data"); }

bool XMLDocumentDownloader::IsNeedToUpdate(const std::string& policyUrl) {
    if (policyUrl != settings_.SavedPolicyUrl()) {
        return true;
    }
    auto saved = Base::ParseCivil(settings_.LastSaveTime());
    if (!saved) {
        return true;
    }
    // Both times are local, so the age can jump with the zone. Saved at 02:50 and checked at 02:10
    // after the autumn change, it is -2400 and forces an update, as does a clock set back. With an
    // interval of 3600, an age of 3600 is still fresh and 3601 is not.
    int64_t age = Base::ToLocalCivil(environment_.Clock->WallNow()) - *saved;
    return age < 0 || age > BetweenUpdatesSeconds;
}

Platform::Task<XmlDocument> XMLDocumentDownloader::GetXMLDocumentAsync(std::string policyUrl,
                                                                       Platform::CancellationToken token) {
    Net::HttpResponse response = co_await environment_.Http->GetAsync(policyUrl, environment_.Options, token);
    // Two kinds of failure: here no usable response came and the error code is passed on; below,
    // the server answered with a status that is no success.
    if (!response.Succeeded()) {
        std::string message = response.Message.empty() ? std::string("the request failed") : response.Message;
        throw XmlDownloadException(response.Error, "GetXMLDocumentAsync failed: " + message);
    }
    if (!response.IsSuccessStatus()) {
        throw XmlDownloadException(Net::HttpError::None, "GetXMLDocumentAsync response status code: " +
                                                             Net::HttpStatusName(response.Status));
    }
    // Only a view of the response's bytes, so response has to stay alive until parsing is done.
    std::string_view body(reinterpret_cast<const char*>(response.Body.data()), response.Body.size());
    co_return Base::LoadXmlDocument(body);
}

Platform::Task<void> XMLDocumentDownloader::SaveLocalXMLDocumentAsync(XmlDocument doc, std::string policyUrl) {
    // A null document leaves the old file and its settings as they were.
    if (!doc) {
        co_return;
    }
    // The address is stored last. If writing the file throws, the old address stays, and a check
    // for the new one still asks for an update.
    SaveToFile(Base::XmlDocumentText(*doc));
    settings_.SetSavedPolicyUrl(policyUrl);
}

Platform::Task<XmlDocument> XMLDocumentDownloader::GetLocalXMLDocumentAsync() {
    co_return Base::LoadXmlDocument(LoadFromFile());
}

void XMLDocumentDownloader::SaveToFile(const std::string& text) {
    std::filesystem::path file = CacheFile();
    Platform::EnsureFolder(file.parent_path());
    Platform::WriteFileTransacted(file, std::string_view(text));
    // Stamped after the write, so a failed write does not make the old copy look new.
    settings_.SetLastSaveTime(Base::FormatCivil(Base::ToLocalCivil(environment_.Clock->WallNow())));
}

std::string XMLDocumentDownloader::LoadFromFile() const { return Platform::ReadWholeFile(CacheFile()); }

}  // namespace Orvel::UniversalBanner::UWP
