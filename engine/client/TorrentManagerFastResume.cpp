/*
 * Restores the piece state from a saved record, so that a start can skip the hash check, and
 * produces such a record. Both load calls check their argument and the metadata on the calling
 * thread, then run LoadFastResumeImpl on the engine loop. hashChecked_ links the two directions:
 * loading sets it and saving requires it.
 */
#include "engine/client/TorrentManager.h"

#include "engine/client/ClientEngine.h"
#include "engine/client/pickers/PieceManager.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"

// The torrent manager's fast resume: loading a record of stored pieces and saving one.

namespace Zelvano::Client {

void TorrentManager::LoadFastResume(const std::shared_ptr<FastResume>& data) {
    if (!data) {
        throw ArgumentNullException("data");
    }
    CheckMetadata();
    ClientEngine::MainLoop().QueueWait([&] { LoadFastResumeImpl(*data); });
}

Rivulo::Platform::Task<void> TorrentManager::LoadFastResumeAsync(std::shared_ptr<FastResume> data) {
    if (!data) {
        throw ArgumentNullException("data");
    }
    CheckMetadata();
    auto self = shared_from_this();
    // The task can run after the caller has returned, so it holds the manager and the record by
    // shared pointer. The waiting version above can capture by reference.
    return ClientEngine::MakeAsyncTask([self, data] { self->LoadFastResumeImpl(*data); });
}

void TorrentManager::LoadFastResumeImpl(const FastResume& data) {
    if (State() != Common::TorrentState::Stopped) {
        throw InvalidOperationException("Can only load FastResume when the torrent is stopped");
    }
    // The equal length matters beyond identity: the loop below reads the record by the piece
    // indexes of this torrent.
    if (data.Infohash() != infohash_ || data.Bitfield().Length() != torrent_->Pieces().Count()) {
        throw ArgumentException("The fast resume data does not match this torrent", "fastResumeData");
    }
    // One pass over the bit fields instead of an event (and a flush) per piece: the record says
    // what is in storage already.
    const auto& record = data.Bitfield();
    {
        std::lock_guard lock(locker_);
        bitfield_->From(record);
        storedBitfield_.From(record);
        for (const auto& file : torrent_->Files()) {
            for (int32_t i = file->StartPieceIndex(); i <= file->EndPieceIndex(); ++i) {
                const bool value = record.Get(i);
                // A piece that spans two files is set in both, each time at its offset from that
                // file's first piece.
                file->BitField().Set(i - file->StartPieceIndex(), value);
                file->StoredBitfield().Set(i - file->StartPieceIndex(), value);
            }
        }
    }
    // Pieces the record marks as absent also count as hashed, so none is left waiting for a check.
    if (const auto& unhashed = pieceManager_->UnhashedPieces()) {
        unhashed->SetAll(false);
    }
    hashChecked_ = true;
}

std::shared_ptr<FastResume> TorrentManager::SaveFastResume() const {
    CheckMetadata();
    if (!hashChecked_) {
        throw InvalidOperationException(
            "Fast resume data cannot be created when the TorrentManager has not been hash checked");
    }
    std::lock_guard lock(locker_);
    // The record is made from the stored field, not the verified one, so a piece that has been
    // verified but not yet stored is not claimed.
    return std::make_shared<FastResume>(infohash_, storedBitfield_.Clone());
}

}  // namespace Zelvano::Client
