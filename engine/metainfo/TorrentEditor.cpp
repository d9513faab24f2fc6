/*
 * Edits a metainfo dictionary in memory and turns the result into a torrent. Each constructor
 * passes a new or copied dictionary to Initialise, which makes sure that an announce list, an
 * encoding and an info dictionary are present before other methods run. Typed reads and writes
 * meet in GetNumber, GetText and SetValue, and SetValue asks CheckCanEditSecure when its target is
 * the info dictionary. ToDictionary and ToTorrent hand out clones, so editing can go on afterwards
 * without touching them.
 */
#include "engine/metainfo/TorrentEditor.h"

#include <utility>

#include "engine/metainfo/BEncodedList.h"
#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"

namespace Zelvano {

using BEncoding::BEncodedDictionary;
using BEncoding::BEncodedList;
using BEncoding::BEncodedNumber;
using BEncoding::BEncodedString;
using BEncoding::BEncodedValue;

// These keys may be built at run time during static initialisation, so an editor must not be
// constructed by a static object of another source file, which could run first.
const BEncodedString EditableTorrent::AnnounceKey("announce");
const BEncodedString EditableTorrent::AnnounceListKey("announce-list");
const BEncodedString EditableTorrent::CommentKey("comment");
const BEncodedString EditableTorrent::CreatedByKey("created by");
const BEncodedString EditableTorrent::EncodingKey("encoding");
const BEncodedString EditableTorrent::InfoKey("info");
const BEncodedString EditableTorrent::PieceLengthKey("piece length");
const BEncodedString EditableTorrent::PrivateKey("private");
const BEncodedString EditableTorrent::PublisherKey("publisher");
const BEncodedString EditableTorrent::PublisherUrlKey("publisher-url");

EditableTorrent::EditableTorrent() {
    Initialise(std::make_shared<BEncodedDictionary>());
}

EditableTorrent::EditableTorrent(const Common::Torrent& torrent) {
    Initialise(torrent.ToDictionary());
}

EditableTorrent::EditableTorrent(const std::shared_ptr<BEncodedDictionary>& metadata) {
    if (!metadata) {
        throw ArgumentNullException("metadata");
    }
    Initialise(BEncodedValue::Clone(*metadata));
}

// The steps write to the root directly or through SetEncoding, because the edit flag is still
// false here and the guarded setters for "info" would refuse.
void EditableTorrent::Initialise(std::shared_ptr<BEncodedDictionary> metadata) {
    metadata_ = std::move(metadata);
    // The tiers below are built from the list under this key, so a missing one is filled with an
    // empty list first.
    if (!metadata_->ContainsKey(AnnounceListKey)) {
        metadata_->Set(AnnounceListKey, std::make_shared<BEncodedList>());
    }
    announces_ = RawTrackerTiers(BEncoding::Cast<BEncodedList>((*metadata_)[AnnounceListKey]));
    // GetText gives "" for a missing key and for an empty text alike, so both end up as UTF-8.
    if (Encoding().empty()) {
        SetEncoding("UTF-8");
    }
    // An "info" of another kind makes InfoDict throw, so construction fails instead of replacing
    // the value.
    if (!InfoDict()) {
        metadata_->Set(InfoKey, std::make_shared<BEncodedDictionary>());
    }
}

void EditableTorrent::CheckCanEditSecure() const {
    if (!canEditSecureMetadata_) {
        throw InvalidOperationException(
            "Cannot edit metadata which alters the infohash while CanEditSecureMetadata is false");
    }
}

std::shared_ptr<BEncodedDictionary> EditableTorrent::InfoDict() const {
    auto value = metadata_->TryGetValue(InfoKey);
    if (!value) {
        return nullptr;
    }
    return BEncoding::Cast<BEncodedDictionary>(value);
}

// Used by the info accessors, which dereference the result at once. The returned pointer keeps the
// dictionary alive until the calling expression ends.
std::shared_ptr<BEncodedDictionary> EditableTorrent::InfoDictOrThrow() const {
    auto info = InfoDict();
    if (!info) {
        throw KeyNotFoundException("The metadata has no info dictionary");
    }
    return info;
}

// A missing key is turned into an exception here, while a value of another kind fails in the cast.
int64_t EditableTorrent::GetNumber(const BEncodedDictionary& dictionary, const BEncodedString& key) const {
    auto value = dictionary.TryGetValue(key);
    if (!value) {
        throw ArgumentException("The value for key " + key.Text() + " was not a BEncodedNumber");
    }
    return BEncoding::Cast<BEncodedNumber>(value)->Number();
}

std::string EditableTorrent::GetText(const BEncodedDictionary& dictionary, const BEncodedString& key) const {
    auto value = dictionary.TryGetValue(key);
    return value ? value->ToString() : std::string();
}

// The single write path for typed and custom setters. The guard goes by the identity of the
// dictionary, not by the key: SetComment passes the root and goes through, SetPublisher passes the
// info dictionary and needs the flag.
void EditableTorrent::SetValue(BEncodedDictionary& dictionary, const BEncodedString& key,
                               std::shared_ptr<BEncodedValue> value) {
    if (&dictionary == InfoDict().get()) {
        CheckCanEditSecure();
    }
    dictionary.Set(key, std::move(value));
}

void EditableTorrent::SetText(BEncodedDictionary& dictionary, const BEncodedString& key, std::string_view value) {
    SetValue(dictionary, key, std::make_shared<BEncodedString>(value));
}

int64_t EditableTorrent::PieceLength() const {
    return GetNumber(*InfoDictOrThrow(), PieceLengthKey);
}

void EditableTorrent::SetPieceLength(int64_t value) {
    SetValue(*InfoDictOrThrow(), PieceLengthKey, std::make_shared<BEncodedNumber>(value));
}

bool EditableTorrent::Private() const {
    // Only exactly 1 reads as true; 0 and 2 both give false.
    return GetNumber(*InfoDictOrThrow(), PrivateKey) == 1;
}

void EditableTorrent::SetPrivate(bool value) {
    SetValue(*InfoDictOrThrow(), PrivateKey, std::make_shared<BEncodedNumber>(value ? 1 : 0));
}

std::shared_ptr<BEncodedValue> EditableTorrent::GetCustom(const std::shared_ptr<BEncodedString>& key) const {
    if (!key) {
        throw ArgumentNullException("key");
    }
    return metadata_->TryGetValue(*key);
}

void EditableTorrent::SetCustom(const std::shared_ptr<BEncodedString>& key, const std::shared_ptr<BEncodedValue>& value) {
    if (!key) {
        throw ArgumentNullException("key");
    }
    if (!value) {
        throw ArgumentNullException("value");
    }
    // SetValue sees the root as its target here and would let this through, yet replacing the
    // whole info dictionary changes the info hash, so the key itself is checked.
    if (*key == InfoKey) {
        CheckCanEditSecure();
    }
    SetValue(*metadata_, *key, value);
}

void EditableTorrent::RemoveCustom(const std::shared_ptr<BEncodedString>& key) {
    if (!key) {
        throw ArgumentNullException("key");
    }
    metadata_->Remove(*key);
}

std::shared_ptr<BEncodedValue> EditableTorrent::GetCustomSecure(const std::shared_ptr<BEncodedString>& key) const {
    // The flag is tested before the key, so with editing off even a null key gives
    // InvalidOperationException.
    CheckCanEditSecure();
    if (!key) {
        throw ArgumentNullException("key");
    }
    return InfoDictOrThrow()->TryGetValue(*key);
}

void EditableTorrent::SetCustomSecure(const std::shared_ptr<BEncodedString>& key,
                                      const std::shared_ptr<BEncodedValue>& value) {
    CheckCanEditSecure();
    if (!key) {
        throw ArgumentNullException("key");
    }
    if (!value) {
        throw ArgumentNullException("value");
    }
    SetValue(*InfoDictOrThrow(), *key, value);
}

void EditableTorrent::RemoveCustomSecure(const std::shared_ptr<BEncodedString>& key) {
    // Remove does not pass through SetValue, so this check is the only guard on the removal.
    CheckCanEditSecure();
    if (!key) {
        throw ArgumentNullException("key");
    }
    InfoDictOrThrow()->Remove(*key);
}

std::shared_ptr<BEncodedDictionary> EditableTorrent::ToDictionary() const {
    return BEncodedValue::Clone(*metadata_);
}

std::shared_ptr<Common::Torrent> EditableTorrent::ToTorrent() const {
    // The clone keeps later edits in this object away from the dictionary the torrent is loaded
    // from.
    return Common::Torrent::LoadCore(BEncodedValue::Clone(*metadata_));
}

}  // namespace Zelvano
