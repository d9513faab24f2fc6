#pragma once

// A parsed magnet URI: info hash, display name, tracker URLs and web seeds.
//
// Parameters are split at "&" and ";"; numbered names (xt.1, tr.2) count as their first two
// characters. The first usable "xt" (urn:btih: or urn:sha1:, then 40 hex or 32 base32 characters)
// sets the info hash; later ones and those with another urn are skipped. Values are percent-decoded
// as UTF-8; an escape that does not decode stays as written. In "dn", "+" is a space and "%2B" a plus.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InfoHash.h"
#include "engine/metainfo/RawTrackerTier.h"

namespace Zelvano {

// A magnet link that cannot be read; Url() is the link.
class UnsupportedMangetLinkException : public FormatException {
public:
    UnsupportedMangetLinkException(const std::string& message, std::string url)
        : FormatException(message), url_(std::move(url)) {}

    const std::string& Url() const noexcept { return url_; }

private:
    std::string url_;
};

class MagnetLink {
public:
    // UnsupportedMangetLinkException when the link does not start with "magnet:?", has a parameter
    // name shorter than two characters, or its info hash is malformed.
    explicit MagnetLink(std::string_view url);

    RawTrackerTier& AnnounceUrls() noexcept { return announceUrls_; }
    const RawTrackerTier& AnnounceUrls() const noexcept { return announceUrls_; }
    void SetAnnounceUrls(RawTrackerTier tier) { announceUrls_ = std::move(tier); }

    // Absent when no usable "xt" was found.
    const std::optional<Zelvano::InfoHash>& InfoHash() const noexcept { return infoHash_; }
    void SetInfoHash(std::optional<Zelvano::InfoHash> hash) { infoHash_ = std::move(hash); }

    // Absent when there is no "dn".
    const std::optional<std::string>& Name() const noexcept { return name_; }
    void SetName(std::optional<std::string> name) { name_ = std::move(name); }

    std::vector<std::string>& Webseeds() noexcept { return webseeds_; }
    const std::vector<std::string>& Webseeds() const noexcept { return webseeds_; }
    void SetWebseeds(std::vector<std::string> webseeds) { webseeds_ = std::move(webseeds); }

    // %XX escapes decoded as UTF-8; "+" and escapes that do not form UTF-8 stay as written.
    static std::string UnescapeDataString(std::string_view text);

private:
    void ParseMagnetLink(std::string_view url);

    RawTrackerTier announceUrls_;
    std::optional<Zelvano::InfoHash> infoHash_;
    std::optional<std::string> name_;
    std::vector<std::string> webseeds_;
};

}  // namespace Zelvano
