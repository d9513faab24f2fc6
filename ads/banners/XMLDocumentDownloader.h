#pragma once

// Downloads an XML list over HTTP, keeps the last copy in "<tag>_banner.data" of the local folder
// and remembers when ("LastSaveTime", local civil time) and from where ("SavedPolicyUrl") it was
// saved, in the local settings container "<tag>_BannerSettings".
//
// A copy is due for a new download when the address differs, when it is older than
// BetweenUpdatesSeconds, and also when the stored time is unparsable or in the future (a clock that
// was wrong must not keep a copy fresh for years). The cache is replaced by a transacted write.
//
// Download failures are XmlDownloadException carrying the HTTP layer's error (None for a status
// that is no success: "GetXMLDocumentAsync response status code: <name>"); a body that is no
// well-formed XML or holds a DOCTYPE is an XmlException; a missing cache file a FileNotFoundError.
// Everything runs on the caller's (UI) thread and resumes there.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "ads/banners/BannerList.h"
#include "lib/utils/SettingsOption.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/core/Task.h"
#include "platform/net/HttpClient.h"

namespace Orvel::UniversalBanner::UWP {

using Base::XmlDocument;
namespace Net = Rivulo::Platform::Net;

class XmlDownloadException : public std::runtime_error {
public:
    XmlDownloadException(Net::HttpError error, const std::string& message)
        : std::runtime_error(message), error_(error) {}
    Net::HttpError Error() const noexcept { return error_; }

private:
    Net::HttpError error_;
};

// How a load treats a failure of its download: offline (the host name did not resolve) is silent;
// a connection failure (refused, TLS, malformed response, incomplete body, redirects) abandons the
// load; any other is reported and the load goes on with the cached copy.
enum class DownloadFailureKind { Offline, Connection, Other };
DownloadFailureKind ClassifyDownloadFailure(const std::exception_ptr& error);
bool IsFileNotFound(const std::exception_ptr& error);

// The HTTP layer the downloads go through; tests fake it.
class IHttpGet {
public:
    virtual ~IHttpGet() = default;
    virtual Rivulo::Platform::Task<Net::HttpResponse> GetAsync(std::string url, Net::HttpOptions options,
                                                                Rivulo::Platform::CancellationToken token) = 0;
};

// Over platform/net's HttpClient; a cancelled token cancels the request.
std::shared_ptr<IHttpGet> DefaultHttpGet();

// What the downloaders use; tests replace the process's default.
struct DownloaderEnvironment {
    std::shared_ptr<IHttpGet> Http;
    Rivulo::Platform::IClock* Clock = nullptr;
    Net::HttpOptions Options;  // 60 s in all, body included; 1 MiB
    std::function<std::filesystem::path()> Folder;
    std::optional<Rivulo::Platform::SettingsContainer> Settings;  // the root; the local settings by default

    static DownloaderEnvironment Default();
    static void SetDefault(std::optional<DownloaderEnvironment> environment);
    // Fills what is unset from the system's own services.
    DownloaderEnvironment Completed() const;
};

class BannerSettings : public Orvel::Utils::SettingsOption {
public:
    BannerSettings(std::string tag, std::optional<Container> root);

    Container LocalSettings() const override;

    std::string LastSaveTime() const;
    void SetLastSaveTime(const std::string& value);
    std::string SavedPolicyUrl() const;
    void SetSavedPolicyUrl(const std::string& value);

private:
    static std::string FormatMinimum();

    std::string tag_;
    std::optional<Container> root_;
};

class IXMLDocumentDownloader {
public:
    virtual ~IXMLDocumentDownloader() = default;
    virtual Rivulo::Platform::Task<XmlDocument> GetXMLDocumentAsync(std::string policyUrl,
                                                                    Rivulo::Platform::CancellationToken token) = 0;
    virtual Rivulo::Platform::Task<void> SaveLocalXMLDocumentAsync(XmlDocument doc, std::string policyUrl) = 0;
    virtual Rivulo::Platform::Task<XmlDocument> GetLocalXMLDocumentAsync() = 0;
    virtual bool IsNeedToUpdate(const std::string& policyUrl) = 0;
};

class XMLDocumentDownloader : public IXMLDocumentDownloader {
public:
    XMLDocumentDownloader(int32_t seconds, std::string tag,
                          DownloaderEnvironment environment = DownloaderEnvironment::Default());

    Rivulo::Platform::Task<XmlDocument> GetXMLDocumentAsync(std::string policyUrl,
                                                            Rivulo::Platform::CancellationToken token) override;
    Rivulo::Platform::Task<void> SaveLocalXMLDocumentAsync(XmlDocument doc, std::string policyUrl) override;
    Rivulo::Platform::Task<XmlDocument> GetLocalXMLDocumentAsync() override;
    bool IsNeedToUpdate(const std::string& policyUrl) override;

    int32_t BetweenUpdatesSeconds = 86400;

    std::filesystem::path CacheFile() const;
    BannerSettings& Settings() noexcept { return settings_; }
    Rivulo::Platform::IClock& Clock() const noexcept { return *environment_.Clock; }

private:
    void SaveToFile(const std::string& text);
    std::string LoadFromFile() const;

    std::string tag_;
    DownloaderEnvironment environment_;
    BannerSettings settings_;
};

}  // namespace Orvel::UniversalBanner::UWP
