#pragma once

// The record that lets a torrent skip its hash check after a restart: its info hash and the bit
// field of the pieces known to be in storage, with its bencoded form.

#include <memory>
#include <ostream>

#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/BEncodedString.h"
#include "engine/metainfo/BitField.h"
#include "engine/metainfo/InfoHash.h"

namespace Zelvano::Client {

class FastResume {
public:
    static const BEncoding::BEncodedString VersionKey;         // "version"
    static const BEncoding::BEncodedString InfoHashKey;        // "infohash"
    static const BEncoding::BEncodedString BitfieldKey;        // "bitfield"
    static const BEncoding::BEncodedString BitfieldLengthKey;  // "bitfield_length"

    FastResume(InfoHash infoHash, Common::BitField bitfield);
    // Reads a record. TorrentException "Invalid FastResume data..." for a missing key, a version
    // other than 1 or an impossible "bitfield_length"; ArgumentException for an info hash that is
    // not 20 bytes; IndexOutOfRangeException for a "bitfield" shorter than the bit count needs;
    // InvalidCastException for a key holding another kind of value.
    explicit FastResume(const BEncoding::BEncodedDictionary& dict);

    const Common::BitField& Bitfield() const noexcept { return bitfield_; }
    const InfoHash& Infohash() const noexcept { return infoHash_; }

    // A new dictionary with "bitfield", "bitfield_length", "infohash" and "version" (1).
    std::shared_ptr<BEncoding::BEncodedDictionary> Encode() const;
    // The dictionary's bytes, in one write.
    void Encode(std::ostream& stream) const;

private:
    Common::BitField bitfield_;
    InfoHash infoHash_;
};

}  // namespace Zelvano::Client
