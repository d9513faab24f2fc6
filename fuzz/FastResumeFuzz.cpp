// A fast-resume record from the settings store, checked against a torrent the target makes. The
// first input byte picks the torrent (1 piece, 9 pieces over 3 files, 1313 pieces over 7 files, 64
// pieces over 64 files) and whether its real info hash and piece count replace the record's
// ("infohash", "bitfield_length"), so that records that match are reached too; the rest is the
// record. A record is either refused by its reader or the manager with their own error kinds, or
// loaded: then the manager's pieces, each file's pieces and the record it saves all equal it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/client/FastResume.h"
#include "engine/client/TorrentManager.h"
#include "engine/client/TorrentSettings.h"
#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/BEncodedString.h"
#include "engine/metainfo/BEncodingException.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/Torrent.h"
#include "engine/metainfo/TorrentException.h"

namespace {

using namespace Zelvano;
using namespace Zelvano::BEncoding;
using Zelvano::Client::FastResume;
using Zelvano::Client::TorrentManager;
using Zelvano::Common::Torrent;

// Names the failed check, since a fuzzer's report shows only its stack.
void Fail(int line) {
    std::fprintf(stderr, "FastResumeFuzz.cpp:%d: check failed\n", line);
    std::abort();
}
#define Require(condition) ((condition) ? void() : Fail(__LINE__))

std::string BStr(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

// `pieces` pieces of 16 KiB split over `files` files of near-equal length.
std::shared_ptr<Torrent> MakeTorrent(int pieces, int files) {
    const int64_t total = int64_t{pieces} * 16384 - 100;
    std::string info = "d";
    if (files == 1) {
        info += "6:lengthi" + std::to_string(total) + "e";
    } else {
        info += "5:filesl";
        for (int i = 0; i < files; ++i) {
            const int64_t length = total / files + (i == files - 1 ? total % files : 0);
            info += "d6:lengthi" + std::to_string(length) + "e4:pathl" + BStr("f" + std::to_string(i)) + "ee";
        }
        info += "e";
    }
    info += "4:name4:data12:piece lengthi16384e6:pieces" + BStr(std::string(size_t(pieces) * 20, 'p')) + "e";
    const std::string text = "d4:info" + info + "e";
    return Torrent::Load(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

const std::shared_ptr<Torrent>& Pick(uint8_t choice) {
    static const std::vector<std::shared_ptr<Torrent>> torrents = {
        MakeTorrent(1, 1), MakeTorrent(9, 3), MakeTorrent(1313, 7), MakeTorrent(64, 64)};
    return torrents[choice % torrents.size()];
}

template <typename F>
bool Refused(F&& work) {
    try {
        work();
        return false;
    } catch (const TorrentException&) {
    } catch (const BEncodingException&) {
    } catch (const ArgumentException&) {
    } catch (const IndexOutOfRangeException&) {
    } catch (const InvalidCastException&) {
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto& torrent = Pick(data[0]);
    std::shared_ptr<BEncodedDictionary> dict;
    if (Refused([&] { dict = BEncodedValue::Decode<BEncodedDictionary>(std::span(data + 1, size - 1)); })) {
        return 0;
    }
    const auto& hash = torrent->InfoHash().Hash();
    if (data[0] & 0x04) {
        dict->Set(FastResume::InfoHashKey, std::make_shared<BEncodedString>(std::vector<uint8_t>(hash.begin(), hash.end())));
    }
    if (data[0] & 0x08) {
        dict->Set(FastResume::BitfieldLengthKey, std::make_shared<BEncodedNumber>(torrent->Pieces().Count()));
    }

    std::shared_ptr<FastResume> record;
    if (Refused([&] { record = std::make_shared<FastResume>(*dict); })) {
        return 0;
    }
    // The record writes and reads back as itself.
    const auto encoded = record->Encode();
    const FastResume again(*BEncodedValue::Decode<BEncodedDictionary>(encoded->Encode()));
    Require(again.Infohash() == record->Infohash() && again.Bitfield() == record->Bitfield());

    auto manager = TorrentManager::Create(torrent, std::filesystem::path("/nonexistent/fuzz"),
                                          std::make_shared<Client::TorrentSettings>());
    const bool matches = record->Infohash() == torrent->InfoHash() &&
                         record->Bitfield().Length() == torrent->Pieces().Count();
    const bool refused = Refused([&] { manager->LoadFastResume(record); });
    Require(refused == !matches);
    if (refused) {
        Require(!manager->HashChecked());
        Require(manager->GetBitfield().TrueCount() == 0);
        return 0;
    }
    Require(manager->HashChecked());
    Require(manager->GetBitfield() == record->Bitfield());
    Require(manager->GetStoredBitfield() == record->Bitfield());
    for (const auto& file : torrent->Files()) {
        for (int32_t i = file->StartPieceIndex(); i <= file->EndPieceIndex(); ++i) {
            Require(file->BitField().Get(i - file->StartPieceIndex()) == record->Bitfield().Get(i));
        }
    }
    const auto saved = manager->SaveFastResume();
    Require(saved->Infohash() == torrent->InfoHash() && saved->Bitfield() == record->Bitfield());
    return 0;
}
