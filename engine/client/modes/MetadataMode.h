#pragma once

// The mode of a torrent added from a magnet link: it fetches the info dictionary from connected
// peers through the metadata extension, one 16 KiB piece at a time, checks it against the info
// hash, stores a metainfo copy in the torrent folder, installs the torrent and reports
// MetadataReady. The owner starts the torrent again to download it.
//
// What a peer says is trusted as little as the fetch allows:
// - The buffer takes the first announced size within MaxMetadataSize; each peer's size is kept.
//   Only peers that announced the buffer's size are asked. When none of them is left to ask
//   (gone, rejected a request, or let one run out) and another peer announced a different size,
//   the buffer is dropped and that size used, so a peer that lies about the size cannot stall.
// - A Data piece counts only when it answers the one outstanding request (that peer, that piece)
//   and its length and "total_size" match the buffer; anything else is written nowhere.
// - After a hash mismatch the size is forgotten and the next fetch takes every piece from one
//   peer; a peer whose own whole set failed is not asked again.
// - A buffer that passes the hash but is not exactly one dictionary, or that the metainfo loader
//   refuses, is the torrent's metadata as every peer would send it: the torrent goes to Error.
// The metainfo copy is spliced from the verified bytes as they are, never re-encoded.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/client/TorrentErrors.h"
#include "engine/client/modes/Mode.h"

namespace Zelvano::Common {
class Torrent;
}

namespace Zelvano::Client::Storage {
class IFileLayer;
}

namespace Zelvano::Client {

class MetadataMode final : public Mode {
public:
    static constexpr int32_t PieceSize = 16384;
    static constexpr int64_t MaxMetadataSize = int64_t{16} << 20;
    static constexpr std::chrono::seconds RequestTimeout{10};
    // A file name on Linux file systems holds at most this many bytes.
    static constexpr size_t MaxFileNameBytes = 255;

    MetadataMode(IModeTorrent& manager, std::optional<std::filesystem::path> saveFolder);
    // With the file layer that the copy is written through (tests inject failures).
    MetadataMode(IModeTorrent& manager, std::optional<std::filesystem::path> saveFolder,
                 Storage::IFileLayer& files);

    // Metadata, or MetadataReady once the torrent's metainfo is known.
    Common::TorrentState State() const override;
    bool CanHashCheck() const override { return true; }

    // The metadata buffer (null until a size is taken).
    const std::vector<uint8_t>* Stream() const noexcept { return stream_ ? &*stream_ : nullptr; }
    // The peer asked last (may be null or gone).
    std::shared_ptr<PeerId> CurrentId() const { return currentId_.lock(); }

    // Traffic monitor, keep-alives, and a request to the next peer once the last one has run out.
    void Tick(int32_t counter) override;

    void HandleExtendedHandshakeMessage(PeerId& id, Messages::Libtorrent::ExtendedHandshakeMessage& message) override;
    void HandleLtMetadataMessage(PeerId& id, Messages::Libtorrent::LTMetadata& message) override;

    // Ignored while the metadata is fetched.
    void HandlePeerExchangeMessage(PeerId&, Messages::Libtorrent::PeerExchangeMessage&) override {}
    void HandleAllowedFastMessage(PeerId&, Messages::FastPeer::AllowedFastMessage&) override {}
    void HandleHaveMessage(PeerId&, Messages::Standard::HaveMessage&) override {}
    void HandleHaveAllMessage(PeerId&, Messages::FastPeer::HaveAllMessage&) override {}
    void HandleHaveNoneMessage(PeerId&, Messages::FastPeer::HaveNoneMessage&) override {}
    void HandleInterestedMessage(PeerId&, Messages::Standard::InterestedMessage&) override {}
    void HandleBitfieldMessage(PeerId&, Messages::Standard::BitfieldMessage&) override {}
    void AppendBitfieldMessage(PeerId&, Messages::MessageBundle&) override {}
    void SetAmInterestedStatus(PeerId&, bool) override {}

    // The metainfo of the verified info dictionary: "d" [announce] [announce-list] "4:info" info
    // "e", the info bytes as they are. Tracker keys only when there is at least one tier.
    static std::vector<uint8_t> SpliceMetainfo(std::span<const uint8_t> info, const std::string& announce,
                                               const std::vector<std::vector<std::string>>& tiers);
    // The file name of the copy: `name` + suffix + ".torrent", `name` cut at a UTF-8 character
    // boundary so that the whole stays within MaxFileNameBytes.
    static std::string CopyName(const std::string& name, const std::string& suffix = "");
    // Writes `bytes` to a temporary file in `folder`, flushes it and renames it to CopyName(name)
    // without replacing anything ("name (2).torrent", ... on a collision). The path written, or a
    // storage failure.
    static std::filesystem::path SaveCopy(Storage::IFileLayer& files, const std::filesystem::path& folder,
                                          const std::string& name, std::span<const uint8_t> bytes);

private:
    struct Announced {
        std::weak_ptr<PeerId> id;
        int64_t size = 0;
    };

    bool IsCapable(const PeerId& id) const;
    // The size the peer announced (0 when none or out of range).
    int64_t SizeOf(const PeerId& id) const;
    bool HasFailed(const PeerId& id) const;
    bool IsStalled(const PeerId& id) const;
    // Capable, announced the buffer's size, not failed, not stalled.
    bool IsCandidate(const PeerId& id) const;
    void CreateBuffer(int64_t size);
    void DropBuffer();
    // With no buffer or no peer left to ask for it: a buffer of another connected peer's size.
    void ReviewSize();
    void ChooseNextPeer();
    // A request is out to a connected peer and has time left.
    bool Waiting() const;
    void RequestNextPiece(PeerId& id);
    void ClearPieces();
    void PieceReceived(PeerId& id, Messages::Libtorrent::LTMetadata& message);
    void Verify();
    void Install(std::shared_ptr<Common::Torrent> torrent, std::span<const uint8_t> metainfo);
    void Fail(Client::Reason reason, std::exception_ptr failure);

    std::optional<std::vector<uint8_t>> stream_;
    std::optional<std::vector<bool>> bitField_;
    std::weak_ptr<PeerId> currentId_;
    std::optional<std::filesystem::path> saveFolder_;
    TimePoint requestTimeout_ = TimePoint::min();
    Storage::IFileLayer& files_;

    std::vector<Announced> sizes_;
    // The peer of the outstanding request and its piece.
    std::weak_ptr<PeerId> requested_;
    int32_t requestedPiece_ = -1;
    // Who sent each piece of the buffer.
    std::vector<std::weak_ptr<PeerId>> sources_;
    // Peers whose whole set failed the check, by their record (a reconnect stays failed).
    std::vector<std::weak_ptr<Peer>> failed_;
    // Peers that rejected or let a request of the buffer's size run out.
    std::vector<std::weak_ptr<PeerId>> stalled_;
    // After a mismatch: every piece of the next fetch from one peer.
    bool onePeer_ = false;
    // The outstanding request went to a peer that had already let one down.
    bool retrying_ = false;
    bool finished_ = false;
};

}  // namespace Zelvano::Client
