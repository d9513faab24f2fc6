#pragma once

// The seven kinds of UDP tracker datagram. Requests start with the connection id, answers with the
// action; both then carry the transaction id.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/TorrentState.h"
#include "engine/metainfo/InfoHash.h"
#include "engine/tracker/messages/UdpTrackerMessage.h"

namespace Zelvano::Client {
class Peer;
}

namespace Zelvano::Client::Messages::UdpTracker {

// The protocol's magic connection id of a connect request.
inline constexpr int64_t ConnectProtocolId = 0x41727101980;

// Connect request, 16 bytes: connection id, action 0, transaction id.
class ConnectMessage final : public UdpTrackerMessage {
public:
    ConnectMessage() noexcept : ConnectMessage(0) {}
    explicit ConnectMessage(int32_t transactionId) noexcept : UdpTrackerMessage(ConnectAction, transactionId) {}

    int64_t ConnectionId() const noexcept { return connectionId_; }

    int32_t ByteLength() const override { return 16; }
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) override;

protected:
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const override;

private:
    int64_t connectionId_ = ConnectProtocolId;
};

// Connect answer, 16 bytes: action 0, transaction id, connection id.
class ConnectResponseMessage final : public UdpTrackerMessage {
public:
    ConnectResponseMessage() noexcept : ConnectResponseMessage(0, 0) {}
    ConnectResponseMessage(int32_t transactionId, int64_t connectionId) noexcept
        : UdpTrackerMessage(ConnectAction, transactionId), connectionId_(connectionId) {}

    int64_t ConnectionId() const noexcept { return connectionId_; }

    int32_t ByteLength() const override { return 16; }
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) override;

protected:
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const override;

private:
    int64_t connectionId_;
};

// The protocol's event codes, which are not TorrentEvent's values.
int32_t EventCode(Common::TorrentEvent clientEvent) noexcept;
// MessageException "Invalid value for 'Event'" for a code outside 0 to 3.
Common::TorrentEvent EventFromCode(int32_t code);

// Announce request, 98 bytes.
class AnnounceMessage final : public UdpTrackerMessage {
public:
    struct Fields {
        int64_t ConnectionId = 0;
        Zelvano::InfoHash InfoHash{Zelvano::InfoHash::Bytes{}};
        std::string PeerId;  // 20 bytes
        int64_t Downloaded = 0;
        int64_t Left = 0;
        int64_t Uploaded = 0;
        Common::TorrentEvent TorrentEvent = Common::TorrentEvent::None;
        uint32_t Ip = 0;
        uint32_t Key = 0;
        int32_t NumWanted = -1;
        uint16_t Port = 0;
    };

    AnnounceMessage() noexcept : UdpTrackerMessage(AnnounceAction, 0) {}
    AnnounceMessage(int32_t transactionId, Fields fields)
        : UdpTrackerMessage(AnnounceAction, transactionId), fields_(std::move(fields)) {}

    const Fields& Values() const noexcept { return fields_; }
    int64_t ConnectionId() const noexcept { return fields_.ConnectionId; }
    const Zelvano::InfoHash& InfoHash() const noexcept { return fields_.InfoHash; }
    uint32_t Key() const noexcept { return fields_.Key; }

    int32_t ByteLength() const override { return 98; }
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) override;

protected:
    // MessageException "Message encoded incorrectly..." for a peer id that is not 20 characters.
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const override;

private:
    Fields fields_;
};

// Announce answer, 20 + 6 × peers bytes. Decoding reads the interval, leechers and seeders only
// when the datagram holds them, then one peer per whole 6 bytes (a ragged tail is ignored).
class AnnounceResponseMessage final : public UdpTrackerMessage {
public:
    using PeerList = std::vector<std::shared_ptr<Client::Peer>>;
    static constexpr size_t HeaderLength = 20;

    AnnounceResponseMessage() noexcept : UdpTrackerMessage(AnnounceAction, 0) {}
    // The peers must be IPv4 (6 bytes each when encoded).
    AnnounceResponseMessage(int32_t transactionId, std::chrono::seconds interval, int32_t leechers, int32_t seeders,
                            PeerList peers)
        : UdpTrackerMessage(AnnounceAction, transactionId), interval_(interval), leechers_(leechers),
          seeders_(seeders), peers_(std::move(peers)) {}

    std::chrono::seconds Interval() const noexcept { return interval_; }
    int32_t Leechers() const noexcept { return leechers_; }
    int32_t Seeders() const noexcept { return seeders_; }
    const PeerList& Peers() const noexcept { return peers_; }

    int32_t ByteLength() const override { return static_cast<int32_t>(HeaderLength + 6 * peers_.size()); }
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) override;

protected:
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const override;

private:
    std::chrono::seconds interval_{0};
    int32_t leechers_ = 0;
    int32_t seeders_ = 0;
    PeerList peers_;
};

// Scrape request, 16 + 20 × hashes bytes.
class ScrapeMessage final : public UdpTrackerMessage {
public:
    ScrapeMessage() noexcept : UdpTrackerMessage(ScrapeAction, 0) {}
    ScrapeMessage(int32_t transactionId, int64_t connectionId, std::vector<Zelvano::InfoHash> infoHashes)
        : UdpTrackerMessage(ScrapeAction, transactionId), connectionId_(connectionId),
          infoHashes_(std::move(infoHashes)) {}

    int64_t ConnectionId() const noexcept { return connectionId_; }
    const std::vector<Zelvano::InfoHash>& InfoHashes() const noexcept { return infoHashes_; }

    int32_t ByteLength() const override { return static_cast<int32_t>(16 + 20 * infoHashes_.size()); }
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) override;

protected:
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const override;

private:
    int64_t connectionId_ = 0;
    std::vector<Zelvano::InfoHash> infoHashes_;
};

struct ScrapeDetails {
    int32_t Seeds = 0;
    int32_t Complete = 0;
    int32_t Leeches = 0;

    friend bool operator==(const ScrapeDetails&, const ScrapeDetails&) = default;
};

// Scrape answer, 8 + 12 × torrents bytes: seeders, completed, leechers per torrent.
class ScrapeResponseMessage final : public UdpTrackerMessage {
public:
    ScrapeResponseMessage() noexcept : UdpTrackerMessage(ScrapeAction, 0) {}
    ScrapeResponseMessage(int32_t transactionId, std::vector<ScrapeDetails> scrapes)
        : UdpTrackerMessage(ScrapeAction, transactionId), scrapes_(std::move(scrapes)) {}

    const std::vector<ScrapeDetails>& Scrapes() const noexcept { return scrapes_; }

    int32_t ByteLength() const override { return static_cast<int32_t>(8 + 12 * scrapes_.size()); }
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) override;

protected:
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const override;

private:
    std::vector<ScrapeDetails> scrapes_;
};

// Error answer, 8 + text bytes: the text is UTF-8 to the end of the datagram.
class ErrorMessage final : public UdpTrackerMessage {
public:
    ErrorMessage() noexcept : UdpTrackerMessage(ErrorAction, 0) {}
    ErrorMessage(int32_t transactionId, std::string error)
        : UdpTrackerMessage(ErrorAction, transactionId), error_(std::move(error)) {}

    const std::string& Error() const noexcept { return error_; }

    int32_t ByteLength() const override { return static_cast<int32_t>(8 + error_.size()); }
    void Decode(std::span<const uint8_t> buffer, size_t offset, size_t length) override;

protected:
    int32_t EncodeCore(std::span<uint8_t> buffer, size_t offset) const override;

private:
    std::string error_;
};

}  // namespace Zelvano::Client::Messages::UdpTracker
