#pragma once

// A facade for changing a metainfo dictionary. Changes to the info dictionary (which would change the
// info hash) are refused unless CanEditSecureMetadata is set.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/BEncodedString.h"
#include "engine/metainfo/RawTrackerTier.h"
#include "engine/metainfo/Torrent.h"

namespace Zelvano {

class EditableTorrent {
public:
    static const BEncoding::BEncodedString AnnounceKey;
    static const BEncoding::BEncodedString AnnounceListKey;
    static const BEncoding::BEncodedString CommentKey;
    static const BEncoding::BEncodedString CreatedByKey;
    static const BEncoding::BEncodedString EncodingKey;
    static const BEncoding::BEncodedString InfoKey;
    static const BEncoding::BEncodedString PieceLengthKey;
    static const BEncoding::BEncodedString PrivateKey;
    static const BEncoding::BEncodedString PublisherKey;
    static const BEncoding::BEncodedString PublisherUrlKey;

    // Over a new empty dictionary.
    EditableTorrent();
    // Edits a deep copy of the dictionary the torrent was loaded from.
    explicit EditableTorrent(const Common::Torrent& torrent);
    // Edits a deep copy; ArgumentNullException ("metadata") when absent.
    explicit EditableTorrent(const std::shared_ptr<BEncoding::BEncodedDictionary>& metadata);
    virtual ~EditableTorrent() = default;

    RawTrackerTiers& Announces() noexcept { return announces_; }

    // Root texts: the value's text form, "" when the key is missing.
    std::string Announce() const { return GetText(*metadata_, AnnounceKey); }
    void SetAnnounce(std::string_view value) { SetText(*metadata_, AnnounceKey, value); }
    std::string Comment() const { return GetText(*metadata_, CommentKey); }
    void SetComment(std::string_view value) { SetText(*metadata_, CommentKey, value); }
    std::string CreatedBy() const { return GetText(*metadata_, CreatedByKey); }
    void SetCreatedBy(std::string_view value) { SetText(*metadata_, CreatedByKey, value); }
    std::string Encoding() const { return GetText(*metadata_, EncodingKey); }
    void SetEncoding(std::string_view value) { SetText(*metadata_, EncodingKey, value); }

    // The root's "info" value; null when missing, InvalidCastException when another kind.
    std::shared_ptr<BEncoding::BEncodedDictionary> InfoDict() const;

    // Info values, each write guarded. Reading PieceLength or Private when the key is missing fails
    // with ArgumentException "The value for key {0} was not a BEncodedNumber".
    int64_t PieceLength() const;
    void SetPieceLength(int64_t value);
    bool Private() const;
    void SetPrivate(bool value);
    std::string Publisher() const { return GetText(*InfoDictOrThrow(), PublisherKey); }
    void SetPublisher(std::string_view value) { SetText(*InfoDictOrThrow(), PublisherKey, value); }
    std::string PublisherUrl() const { return GetText(*InfoDictOrThrow(), PublisherUrlKey); }
    void SetPublisherUrl(std::string_view value) { SetText(*InfoDictOrThrow(), PublisherUrlKey, value); }

    // Root values. Setting "info" is guarded.
    std::shared_ptr<BEncoding::BEncodedValue> GetCustom(const std::shared_ptr<BEncoding::BEncodedString>& key) const;
    void SetCustom(const std::shared_ptr<BEncoding::BEncodedString>& key,
                   const std::shared_ptr<BEncoding::BEncodedValue>& value);
    void RemoveCustom(const std::shared_ptr<BEncoding::BEncodedString>& key);

    // Info values; every one, reading included, is guarded.
    std::shared_ptr<BEncoding::BEncodedValue> GetCustomSecure(const std::shared_ptr<BEncoding::BEncodedString>& key) const;
    void SetCustomSecure(const std::shared_ptr<BEncoding::BEncodedString>& key,
                         const std::shared_ptr<BEncoding::BEncodedValue>& value);
    void RemoveCustomSecure(const std::shared_ptr<BEncoding::BEncodedString>& key);

    std::shared_ptr<BEncoding::BEncodedDictionary> ToDictionary() const;
    // A torrent over a deep copy; it has no file bytes, so its info hash is that of the encoding.
    std::shared_ptr<Common::Torrent> ToTorrent() const;

protected:
    bool CanEditSecureMetadata() const noexcept { return canEditSecureMetadata_; }
    void SetCanEditSecureMetadata(bool value) noexcept { canEditSecureMetadata_ = value; }

    const BEncoding::BEncodedDictionary& Metadata() const noexcept { return *metadata_; }

private:
    void Initialise(std::shared_ptr<BEncoding::BEncodedDictionary> metadata);
    // InvalidOperationException while CanEditSecureMetadata is false.
    void CheckCanEditSecure() const;
    std::shared_ptr<BEncoding::BEncodedDictionary> InfoDictOrThrow() const;
    int64_t GetNumber(const BEncoding::BEncodedDictionary& dictionary, const BEncoding::BEncodedString& key) const;
    std::string GetText(const BEncoding::BEncodedDictionary& dictionary, const BEncoding::BEncodedString& key) const;
    void SetValue(BEncoding::BEncodedDictionary& dictionary, const BEncoding::BEncodedString& key,
                  std::shared_ptr<BEncoding::BEncodedValue> value);
    void SetText(BEncoding::BEncodedDictionary& dictionary, const BEncoding::BEncodedString& key, std::string_view value);

    RawTrackerTiers announces_;
    bool canEditSecureMetadata_ = false;
    std::shared_ptr<BEncoding::BEncodedDictionary> metadata_;
};

// The editor users construct: it shows CanEditSecureMetadata.
class TorrentEditor : public EditableTorrent {
public:
    explicit TorrentEditor(const Common::Torrent& torrent) : EditableTorrent(torrent) {}
    explicit TorrentEditor(const std::shared_ptr<BEncoding::BEncodedDictionary>& metadata)
        : EditableTorrent(metadata) {}

    using EditableTorrent::CanEditSecureMetadata;
    using EditableTorrent::SetCanEditSecureMetadata;
};

}  // namespace Zelvano
