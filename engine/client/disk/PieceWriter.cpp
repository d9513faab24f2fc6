/*
 * Turns transfers on a torrent's file list into per-file calls and supplies the default per-file
 * behaviour. The list forms of Write, Read and ReadCached check their arguments with CheckRange,
 * then let ForEachChunk cut the range at file ends and at BlockSize. Each piece goes to the
 * virtual per-file overload, so a derived writer's own version runs. ReadBlock only works out a
 * range and hands it to the list Read. Nothing is stored here between calls.
 */
#include "engine/client/disk/PieceWriter.h"

#include <algorithm>
#include <exception>

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Client::PieceWriters {

namespace {

void CheckRange(PieceWriter::Files files, int64_t offset, size_t bufferSize, int32_t bufferOffset, int32_t count,
                int64_t torrentSize) {
    for (const auto& file : files) {
        if (!file) {
            throw ArgumentNullException("files");
        }
    }
    // Subtracting count instead of adding it to offset keeps a huge offset from overflowing. With
    // torrentSize 100 and count 30, offset 70 passes and 71 fails.
    if (count < 0 || offset < 0 || offset > torrentSize - count) {
        throw ArgumentOutOfRangeException("offset");
    }
    if (bufferOffset < 0 || static_cast<size_t>(bufferOffset) + static_cast<size_t>(count) > bufferSize) {
        throw ArgumentOutOfRangeException("count");
    }
}

// Walks the list as the transfer proceeds; a list shorter than the range fails instead of
// running off its end.
template <typename Transfer>
bool ForEachChunk(PieceWriter::Files files, int64_t offset, int32_t count, Transfer transfer) {
    // The files must hold the whole range before any of it is transferred.
    int64_t covered = -offset;
    // covered starts at -offset and counts the bytes available past the start of the range. For
    // files of 10, 0 and 20 bytes, offset 8 and count 6, it goes -8, 2, 2, 22 and the check
    // passes.
    for (size_t i = 0; i < files.size() && covered < count; ++i) {
        covered += files[i]->Length();
    }
    if (covered < count) {
        throw ArgumentOutOfRangeException("offset", "The files end before the range does.");
    }
    size_t index = 0;
    int32_t done = 0;
    while (done < count) {
        // From here offset is relative to files[index]. Using >= also steps over empty files, so
        // chunk is never 0 and the loop always advances. In the example above, 2 bytes go to the
        // first file at 8, then 4 bytes to the third at 0.
        while (index < files.size() && offset >= files[index]->Length()) {
            offset -= files[index]->Length();
            ++index;
        }
        if (index == files.size()) {
            throw ArgumentOutOfRangeException("offset", "The files end before the range does.");
        }
        const PieceWriter::FilePtr& file = files[index];
        int32_t chunk = static_cast<int32_t>(
            std::min<int64_t>({file->Length() - offset, count - done, PieceWriter::BlockSize}));
        // A false result ends the walk at once; chunks already transferred stay as they are.
        if (!transfer(file, offset, done, chunk)) {
            return false;
        }
        offset += chunk;
        done += chunk;
    }
    return true;
}

}  // namespace

void PieceWriter::CancelOperations(const FilePtr& /*file*/) {}

void PieceWriter::Dispose() {}

// The default ignores the range and flushes the whole file, which covers at least what was asked
// for.
void PieceWriter::Flush(const FilePtr& file, int64_t /*offset*/, int32_t /*count*/) {
    Flush(file);
}

void PieceWriter::CheckTransfer(const FilePtr& file, size_t bufferSize, const void* bufferData, int64_t offset,
                                int32_t bufferOffset, int32_t count) {
    if (!file) {
        throw ArgumentNullException("file");
    }
    // An empty span with no data is reported as a missing buffer, but only when there are bytes to
    // transfer.
    if (bufferData == nullptr && bufferSize == 0 && count > 0) {
        throw ArgumentNullException("buffer");
    }
    if (count < 0 || offset < 0 || offset > file->Length() - count) {
        throw ArgumentOutOfRangeException("offset");
    }
    // count is known not to be negative here, so the casts to size_t cannot wrap.
    if (bufferOffset < 0 || static_cast<size_t>(bufferOffset) + static_cast<size_t>(count) > bufferSize) {
        throw ArgumentOutOfRangeException("count");
    }
}

void PieceWriter::Write(Files files, int64_t offset, std::span<const uint8_t> buffer, int32_t bufferOffset,
                        int32_t count, int32_t /*pieceLength*/, int64_t torrentSize) {
    CheckRange(files, offset, buffer.size(), bufferOffset, count, torrentSize);
    ForEachChunk(files, offset, count, [&](const FilePtr& file, int64_t fileOffset, int32_t done, int32_t chunk) {
        // done moves the buffer position along with the file position. If a chunk throws, the
        // earlier chunks have already been handed over.
        Write(file, fileOffset, buffer, bufferOffset + done, chunk);
        return true;
    });
}

bool PieceWriter::Read(Files files, int64_t offset, std::span<uint8_t> buffer, int32_t bufferOffset, int32_t count,
                       int32_t /*pieceLength*/, int64_t torrentSize) {
    CheckRange(files, offset, buffer.size(), bufferOffset, count, torrentSize);
    return ForEachChunk(files, offset, count,
                        [&](const FilePtr& file, int64_t fileOffset, int32_t done, int32_t chunk) {
                            // A short read counts as failure and stops the walk, so the buffer may
                            // be partly filled when the result is false.
                            return Read(file, fileOffset, buffer, bufferOffset + done, chunk) == chunk;
                        });
}

bool PieceWriter::ReadCached(Files files, int64_t offset, std::span<uint8_t> buffer, int32_t bufferOffset,
                             int32_t count, int64_t torrentSize) {
    CheckRange(files, offset, buffer.size(), bufferOffset, count, torrentSize);
    return ForEachChunk(files, offset, count,
                        [&](const FilePtr& file, int64_t fileOffset, int32_t done, int32_t chunk) {
                            return ReadCached(file, fileOffset, buffer, bufferOffset + done, chunk);
                        });
}

bool PieceWriter::ReadBlock(Files files, int32_t piece, int32_t blockIndex, std::span<uint8_t> buffer,
                            int32_t bufferOffset, int32_t pieceLength, int64_t torrentSize) {
    // Both products are widened to 64 bits first, since a byte offset in a large torrent does not
    // fit in 32.
    int64_t offset = int64_t{piece} * pieceLength + int64_t{blockIndex} * BlockSize;
    int64_t count = std::min<int64_t>(BlockSize, torrentSize - offset);
    // A block starting past the torrent's end gives a negative count. One starting exactly at the
    // end gives 0 and reads nothing.
    if (count < 0) {
        throw ArgumentOutOfRangeException("offset");
    }
    return Read(files, offset, buffer, bufferOffset, static_cast<int32_t>(count), pieceLength, torrentSize);
}

void PieceWriter::Flush(Files files, int64_t offset, int32_t count) {
    for (const auto& file : files) {
        if (!file) {
            throw ArgumentNullException("files");
        }
    }
    for (const auto& file : files) {
        // The offset becomes negative for a file that begins after the range does: a range at 90
        // is -10 for a file at 100.
        Flush(file, offset - file->Offset(), count);
        // The close comes after the flush, once the file's BitField is full.
        if (file->BitField().AllTrue()) {
            Close(file);
        }
    }
}

void PieceWriter::Close(Files files) {
    for (const auto& file : files) {
        if (!file) {
            throw ArgumentNullException("files");
        }
    }
    // Every file is closed (and synced) even when an earlier one fails; the first failure is
    // passed on.
    std::exception_ptr first;
    for (const auto& file : files) {
        try {
            Close(file);
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

void PieceWriter::Move(const std::filesystem::path& newRoot, Files files, bool ignoreExisting) {
    // The files are moved one by one; a failure leaves the earlier ones moved and the later ones
    // untouched.
    for (const auto& file : files) {
        Move(file, newRoot, ignoreExisting);
    }
}

}  // namespace Zelvano::Client::PieceWriters
