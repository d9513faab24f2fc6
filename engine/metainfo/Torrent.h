#pragma once

// The parsed form of a .torrent metainfo file. The info hash is the SHA-1 of the "info" value's bytes
// exactly as they stand in the file, and those bytes are kept as Metadata (what peers are served
// through the metadata extension). A torrent loaded from a dictionary (which has no bytes of its own)
// hashes the dictionary's encoding instead.
//
// The torrent keeps the metainfo's bytes, not its decoded tree: ToBytes gives them back unchanged and
// ToDictionary decodes them again (a deep copy either way); the piece hashes are read in place.
//
// A loaded torrent is checked: it has an "info" dictionary, a positive piece length, no negative
// file length, a total size that fits, and exactly as many piece hashes as the size needs. Every
// file path is made safe (TorrentPath.h), and files that would land on one path, or inside another
// file, are renamed apart.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/BEncodedList.h"
#include "engine/metainfo/InfoHash.h"
#include "engine/metainfo/RawTrackerTier.h"
#include "engine/metainfo/TorrentFile.h"

namespace Zelvano::Common {

namespace Metainfo {
class FileListReader;
}
class PathTable;
struct PathHashes;

// The 20-byte SHA-1 of every piece, viewed in place in the metainfo's "pieces" string.
class Hashes {
public:
    static constexpr int HashCodeLength = 20;

    Hashes() = default;
    // `data` holds count * 20 bytes and is shared, not copied (it may point into a larger owner).
    Hashes(std::shared_ptr<const uint8_t> data, int32_t count) noexcept
        : hashData_(std::move(data)), count_(count) {}

    int32_t Count() const noexcept { return count_; }
    // A copy of the hash of one piece; ArgumentOutOfRangeException ("hashIndex") outside 0..Count-1.
    std::vector<uint8_t> ReadHash(int32_t hashIndex) const;
    // The hash of one piece, in place.
    std::span<const uint8_t, HashCodeLength> HashAt(int32_t hashIndex) const;
    // The 20 bytes equal the stored hash of the piece. ArgumentException ("hash") when the hash is
    // not 20 bytes long; ArgumentOutOfRangeException ("hashIndex") outside 0..Count-1.
    bool IsValid(std::span<const uint8_t> hash, int32_t hashIndex) const;

private:
    std::shared_ptr<const uint8_t> hashData_;
    int32_t count_ = 0;
};

class Torrent {
public:
    // A point in time at millisecond precision over the whole range the metainfo allows (years 1 to
    // 9999), counted from 1970-01-01 00:00:00.
    using DateTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds>;

    // Bytes of a .torrent file. Malformed bencoding and metainfo that breaks the rules above fail
    // with TorrentException "Invalid torrent file specified" whose inner error names the cause; a
    // repeated key, a key that is not a string and a top value that is not a dictionary fail with
    // the decoder's own ArgumentException or InvalidCastException.
    static std::shared_ptr<Torrent> Load(std::span<const uint8_t> data);
    // From the stream's position; the stream is left right after the value when it can seek.
    static std::shared_ptr<Torrent> Load(std::istream& stream);
    // As above; TorrentPath() is set to `path`.
    static std::shared_ptr<Torrent> Load(std::istream& stream, std::string path);
    // A deep copy of the dictionary, hashed by its encoding. Metainfo errors are BEncodingException.
    static std::shared_ptr<Torrent> Load(const BEncoding::BEncodedDictionary& dictionary);
    // Reads the dictionary as it is now. ArgumentNullException ("torrentInformation").
    static std::shared_ptr<Torrent> LoadCore(std::shared_ptr<BEncoding::BEncodedDictionary> torrentInformation);

    // Any failure gives false and a null result.
    static bool TryLoad(std::span<const uint8_t> data, std::shared_ptr<Torrent>& torrent) noexcept;
    static bool TryLoad(std::istream& stream, std::shared_ptr<Torrent>& torrent) noexcept;

    Torrent(const Torrent&) = delete;
    Torrent& operator=(const Torrent&) = delete;

    // The root "azureus_properties" value, or null.
    const std::shared_ptr<BEncoding::BEncodedValue>& AzureusProperties() const noexcept { return azureusProperties_; }
    RawTrackerTiers& AnnounceUrls() noexcept { return announceUrls_; }
    const RawTrackerTiers& AnnounceUrls() const noexcept { return announceUrls_; }
    const std::string& Comment() const noexcept { return comment_; }
    const std::string& CreatedBy() const noexcept { return createdBy_; }
    DateTime CreationDate() const noexcept { return creationDate_; }
    const TorrentFile::Bytes& ED2K() const noexcept { return ed2k_; }
    const std::string& Encoding() const noexcept { return encoding_; }
    const Zelvano::InfoHash& InfoHash() const noexcept { return *infoHash_; }
    bool IsPrivate() const noexcept { return isPrivate_; }
    const std::string& Name() const noexcept { return name_; }
    // An empty name leaves the name unchanged.
    void SetName(std::string_view name);
    // The root "nodes" list, not interpreted, or null.
    const std::shared_ptr<BEncoding::BEncodedList>& Nodes() const noexcept { return nodes_; }
    int32_t PieceLength() const noexcept { return pieceLength_; }
    const Hashes& Pieces() const noexcept { return pieces_; }
    const std::string& Publisher() const noexcept { return publisher_; }
    const std::string& PublisherUrl() const noexcept { return publisherUrl_; }
    const TorrentFile::Bytes& SHA1() const noexcept { return sha1_; }
    int64_t Size() const noexcept { return size_; }
    void SetSize(int64_t size) noexcept { size_ = size; }
    const std::string& Source() const noexcept { return source_; }
    // In metainfo order.
    const std::vector<std::shared_ptr<TorrentFile>>& Files() const noexcept { return torrentFiles_; }
    const std::string& TorrentPath() const noexcept { return torrentPath_; }
    void SetTorrentPath(std::string path) { torrentPath_ = std::move(path); }
    // Web seeds from "url-list".
    const std::vector<std::string>& GetRightHttpSeeds() const noexcept { return getRightHttpSeeds_; }
    // The bytes of the info dictionary whose SHA-1 is InfoHash.
    std::span<const uint8_t> Metadata() const noexcept;

    // The metainfo as it was read: the file's own bytes (a dictionary's encoding when loaded from one).
    std::vector<uint8_t> ToBytes() const;
    // A deep copy of the root dictionary.
    std::shared_ptr<BEncoding::BEncodedDictionary> ToDictionary() const;

    // Equal info hashes.
    bool Equals(const Torrent& other) const noexcept { return InfoHash() == other.InfoHash(); }
    int32_t GetHashCode() const noexcept { return InfoHash().GetHashCode(); }
    // The name.
    const std::string& ToString() const noexcept { return name_; }

private:
    Torrent() = default;

    // Where the values the loader needs in place lie in the metainfo's bytes.
    struct RawLayout {
        std::shared_ptr<const std::vector<uint8_t>> bytes;
        size_t infoOffset = 0;
        size_t infoLength = 0;
        std::optional<size_t> piecesOffset;  // the first hash byte, when known
        std::optional<BEncoding::RawValueSpan> files;  // the info's "files", read from the bytes
    };

    static std::shared_ptr<Torrent> LoadFromBytes(std::span<const uint8_t> data, std::string path);
    static std::shared_ptr<Torrent> LoadInternal(const BEncoding::BEncodedDictionary& root, RawLayout layout);
    void LoadEntries(const BEncoding::BEncodedDictionary& root);
    void ProcessInfo(const BEncoding::BEncodedDictionary& info);
    void LoadTorrentFiles(Metainfo::FileListReader list);
    void CheckLayout() const;
    // Registers the file's path in `known`, renamed first when an earlier file or folder has it.
    // `hashes` are those of its path; `scratch` takes those of a new one.
    void MakeDistinct(TorrentFile& file, const PathHashes& hashes, PathTable& known, PathHashes& scratch) const;

    std::shared_ptr<BEncoding::BEncodedValue> azureusProperties_;
    RawTrackerTiers announceUrls_;
    std::string comment_;
    std::string createdBy_;
    DateTime creationDate_{};
    TorrentFile::Bytes ed2k_;
    std::string encoding_;
    std::optional<Zelvano::InfoHash> infoHash_;
    bool isPrivate_ = false;
    std::string name_;
    std::shared_ptr<BEncoding::BEncodedList> nodes_;
    int32_t pieceLength_ = 0;
    Hashes pieces_;
    std::string publisher_;
    std::string publisherUrl_;
    TorrentFile::Bytes sha1_;
    int64_t size_ = 0;
    std::string source_;
    std::vector<std::shared_ptr<TorrentFile>> torrentFiles_;
    std::string torrentPath_;
    std::vector<std::string> getRightHttpSeeds_;
    // The root value's bytes; Metadata is [infoOffset, infoOffset + infoLength) of them.
    RawLayout raw_;
};

}  // namespace Zelvano::Common
