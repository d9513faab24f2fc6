#pragma once

// The two requests a tracker server answers, built from a query's parameters and the remote host.
// Failures are written into Response under "failure reason"; an invalid announce never reaches
// the tracker.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/EndPoint.h"
#include "engine/core/TorrentState.h"
#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/InfoHash.h"

namespace Zelvano::Tracker {

// Keys are case-sensitive; values stay percent-encoded.
using ParameterMap = std::map<std::string, std::string>;

class RequestParameters {
public:
    static constexpr const char* FailureKey = "failure reason";
    static constexpr const char* WarningKey = "warning message";

    virtual ~RequestParameters() = default;

    const ParameterMap& Parameters() const noexcept { return parameters_; }
    const std::string& RemoteAddress() const noexcept { return remoteAddress_; }
    void SetRemoteAddress(std::string address) { remoteAddress_ = std::move(address); }
    // Shared so that event handlers, which see the record as const, can fill it.
    const std::shared_ptr<BEncoding::BEncodedDictionary>& Response() const noexcept { return response_; }

    virtual bool IsValid() const = 0;

    // Adds "failure reason" (replacing one already there).
    void Fail(const std::string& text) const;

protected:
    RequestParameters(ParameterMap parameters, std::string remoteAddress);

    ParameterMap parameters_;
    std::string remoteAddress_;
    std::shared_ptr<BEncoding::BEncodedDictionary> response_;
};

class AnnounceParameters final : public RequestParameters {
public:
    static constexpr int32_t DefaultWanted = 30;
    static constexpr int32_t MaxWanted = 200;

    AnnounceParameters(ParameterMap parameters, std::string remoteAddress);

    bool IsValid() const override { return isValid_; }

    // Set when valid.
    const std::optional<InfoHash>& GetInfoHash() const noexcept { return infoHash_; }
    const std::optional<Client::EndPoint>& ClientAddress() const noexcept { return clientAddress_; }

    // 64-bit; 0 when absent or not a decimal number.
    int64_t Downloaded() const { return ParseLong("downloaded"); }
    int64_t Uploaded() const { return ParseLong("uploaded"); }
    int64_t Left() const { return ParseLong("left"); }
    int32_t Port() const { return ParseInt("port"); }

    bool HasRequestedCompact() const { return ParseInt("compact") == 1; }
    Common::TorrentEvent Event() const;
    // Absent, unparsable, 0 or negative: 30; above 200: 200.
    int32_t NumberWanted() const;
    std::optional<std::string> Key() const { return Optional("key"); }
    std::optional<std::string> TrackerId() const { return Optional("trackerid"); }
    // As received (percent-encoded).
    std::string PeerId() const { return Optional("peer_id").value_or(std::string()); }
    // The 20 decoded bytes; set when valid.
    const std::vector<uint8_t>& PeerIdBytes() const noexcept { return peerIdBytes_; }

    // Signed 32-bit decimal, 0 when absent or unparsable.
    int32_t ParseInt(const std::string& name) const;
    int64_t ParseLong(const std::string& name) const;

    bool Equals(const AnnounceParameters& other) const;
    size_t GetHashCode() const;

private:
    std::optional<std::string> Optional(const std::string& name) const;

    bool isValid_ = false;
    std::optional<InfoHash> infoHash_;
    std::optional<Client::EndPoint> clientAddress_;
    std::vector<uint8_t> peerIdBytes_;
};

class ScrapeParameters final : public RequestParameters {
public:
    // A hash that does not decode to 20 bytes fails as InfoHash does (ArgumentException).
    ScrapeParameters(ParameterMap parameters, std::string remoteAddress);

    bool IsValid() const override { return true; }
    const std::vector<InfoHash>& InfoHashes() const noexcept { return infoHashes_; }
    size_t Count() const noexcept { return infoHashes_.size(); }
    auto begin() const noexcept { return infoHashes_.begin(); }
    auto end() const noexcept { return infoHashes_.end(); }

private:
    std::vector<InfoHash> infoHashes_;
};

// "::ffff:a.b.c.d" as "a.b.c.d"; any other text as it is.
std::string UnmapIPv4(const std::string& host);

}  // namespace Zelvano::Tracker
