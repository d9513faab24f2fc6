/*
 * Turns a torrent's resume state into a bencoded dictionary and back. The reading constructor
 * checks the keys and the version, then converts the values and tests the bit count against the
 * stored bytes, leaving through an exception at the first thing that does not fit. Encode writes
 * the same four keys and the same version number, so its output has the layout the constructor
 * asks for.
 */
#include "engine/client/FastResume.h"

#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/TorrentException.h"

namespace Zelvano::Client {

using BEncoding::BEncodedDictionary;
using BEncoding::BEncodedNumber;
using BEncoding::BEncodedString;
using BEncoding::Cast;

const BEncodedString FastResume::VersionKey("version");
const BEncodedString FastResume::InfoHashKey("infohash");
const BEncodedString FastResume::BitfieldKey("bitfield");
const BEncodedString FastResume::BitfieldLengthKey("bitfield_length");

namespace {

// Written by Encode and demanded by the reading constructor, so raising it makes records written
// with the earlier number fail to load.
constexpr int64_t kVersion = 1;

// Runs before the key is looked up, so a missing key ends in an error that names it.
void CheckPresent(const BEncodedDictionary& dict, const BEncodedString& key) {
    if (!dict.ContainsKey(key)) {
        throw TorrentException(fmt::format("Invalid FastResume data. Key '{0}' was not present", key.Text()));
    }
}

}  // namespace

FastResume::FastResume(InfoHash infoHash, Common::BitField bitfield)
    : bitfield_(std::move(bitfield)), infoHash_(infoHash) {}

// Every check runs before the bit field is allocated, so no record can make us reserve memory for
// a bit count its own "bitfield" does not back.
FastResume::FastResume(const BEncodedDictionary& dict) : bitfield_(0), infoHash_(InfoHash::Bytes{}) {
    CheckPresent(dict, VersionKey);
    const auto& version = dict[VersionKey];
    if (!version->Equals(BEncodedNumber(kVersion))) {
        throw TorrentException(fmt::format("Invalid FastResume data. The value of '{0}' was '{1}' instead of '{2}'",
                                           VersionKey.Text(), version->ToString(), kVersion));
    }
    CheckPresent(dict, InfoHashKey);
    CheckPresent(dict, BitfieldKey);
    CheckPresent(dict, BitfieldLengthKey);

    infoHash_ = InfoHash(Cast<BEncodedString>(dict[InfoHashKey])->TextBytes());

    const auto& bits = Cast<BEncodedString>(dict[BitfieldKey])->TextBytes();
    int64_t length = Cast<BEncodedNumber>(dict[BitfieldLengthKey])->Number();
    // The bit field takes an int, so a larger count has to be refused before the cast below could
    // change its value.
    if (length < 0 || length > std::numeric_limits<int32_t>::max()) {
        throw TorrentException(fmt::format(
            "Invalid FastResume data. The value of '{0}' was '{1}' instead of a bit count from 0 to {2}",
            BitfieldLengthKey.Text(), length, std::numeric_limits<int32_t>::max()));
    }
    // Rounds the bit count up to whole bytes: 9 bits need (9 + 7) / 8 = 2 bytes, 8 bits need 1 and
    // 0 bits need none. Surplus bytes are accepted.
    if (static_cast<uint64_t>(bits.size()) < (static_cast<uint64_t>(length) + 7) / 8) {
        throw IndexOutOfRangeException();
    }
    bitfield_ = Common::BitField(bits, static_cast<int>(length));
}

std::shared_ptr<BEncodedDictionary> FastResume::Encode() const {
    auto dict = std::make_shared<BEncodedDictionary>();
    dict->Add(VersionKey, std::make_shared<BEncodedNumber>(kVersion));
    dict->Add(InfoHashKey, std::make_shared<BEncodedString>(infoHash_.ToArray()));
    dict->Add(BitfieldKey, std::make_shared<BEncodedString>(bitfield_.ToByteArray()));
    dict->Add(BitfieldLengthKey, std::make_shared<BEncodedNumber>(bitfield_.Length()));
    return dict;
}

void FastResume::Encode(std::ostream& stream) const {
    std::vector<uint8_t> bytes = Encode()->Encode();
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace Zelvano::Client
