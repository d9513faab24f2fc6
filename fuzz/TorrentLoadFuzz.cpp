// Loading any bytes as a .torrent either fails with one of the loader's own error kinds or gives a
// torrent whose rules hold: the hash is that of Metadata, sizes and piece ranges agree, and every
// file path lies inside the torrent's folder, each on its own, and the files are those of the same
// metainfo loaded from its decoded tree.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <span>

#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/Torrent.h"
#include "engine/metainfo/TorrentException.h"
#include "engine/metainfo/TorrentPath.h"
#include "platform/crypto/Hash.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Zelvano::Common::Torrent;
    std::shared_ptr<Torrent> torrent;
    try {
        torrent = Torrent::Load(std::span(data, size));
    } catch (const Zelvano::TorrentException&) {
        return 0;
    } catch (const Zelvano::ArgumentException&) {  // a repeated key
        return 0;
    } catch (const Zelvano::InvalidCastException&) {  // a key or top value of the wrong kind
        return 0;
    }

    Require(Rivulo::Platform::Sha1::Compute(torrent->Metadata()) == torrent->InfoHash().Hash());
    Require(torrent->PieceLength() > 0);
    const int32_t pieces = torrent->Pieces().Count();
    const std::filesystem::path folder = "/t";
    std::set<std::filesystem::path> paths;
    int64_t total = 0;
    for (const auto& file : torrent->Files()) {
        Require(file->Length() >= 0);
        Require(file->Offset() == total);
        total += file->Length();
        if (pieces == 0) {
            Require(file->BitField().Length() == 0);
        } else {
            Require(file->StartPieceIndex() >= 0 && file->StartPieceIndex() <= file->EndPieceIndex());
            Require(file->EndPieceIndex() < pieces);
            Require(file->BitField().Length() == file->EndPieceIndex() - file->StartPieceIndex() + 1);
        }
        std::filesystem::path p = Zelvano::TorrentPath::Resolve(folder, file->FullPath());
        std::filesystem::path rel = p.lexically_relative(folder);
        Require(!rel.empty());
        for (const auto& part : rel) {
            Require(part != ".." && part != ".");
        }
        Require(paths.insert(p).second);
    }
    Require(total == torrent->Size());
    Require(pieces == (total == 0 ? 0 : (total - 1) / torrent->PieceLength() + 1));

    // Saved bytes load again as the same torrent.
    auto again = Torrent::Load(torrent->ToBytes());
    Require(again->Equals(*torrent));

    // The file list read from the bytes is the one read from the decoded tree. (A file left with
    // no name is named after the info hash, which the tree's encoding may change.)
    auto fromTree = Torrent::Load(*torrent->ToDictionary());
    const bool sameHash = fromTree->Equals(*torrent);
    Require(fromTree->Files().size() == torrent->Files().size());
    for (size_t i = 0; i < torrent->Files().size(); ++i) {
        const auto& a = *torrent->Files()[i];
        const auto& b = *fromTree->Files()[i];
        Require(a.Length() == b.Length() && a.StartPieceIndex() == b.StartPieceIndex() &&
                a.EndPieceIndex() == b.EndPieceIndex() && a.MD5() == b.MD5() && a.ED2K() == b.ED2K() &&
                a.SHA1() == b.SHA1());
        Require(!sameHash || a.Path() == b.Path());
    }
    return 0;
}
