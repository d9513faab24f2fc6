/*
 * Reads, writes, flushes, closes and moves torrent files by way of a cache of open streams. A
 * transfer is checked, its stream is found or opened, and the stream then gets the range. Whether
 * a file exists is remembered on the file object, and look-ups, opens and writes all set that
 * flag, so the order of opening a stream and setting it matters. Failures recorded for a file
 * earlier come up again in its next write, flush, close or move.
 */
#include "engine/client/disk/DiskWriter.h"

#include "engine/client/disk/StorageErrors.h"
#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Client::PieceWriters {

namespace {

// Compares by text without asking the disk, so a symbolic link to the same folder counts as
// another one. A trailing slash is taken off: "/data/x/../" becomes "/data/" and then "/data". The
// root has no file name either, but stays as it is.
bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto normal = [](const std::filesystem::path& p) {
        std::filesystem::path n = p.lexically_normal();
        return n.has_filename() || n == n.root_path() ? n : n.parent_path();
    };
    return normal(a) == normal(b);
}

}  // namespace

DiskWriter::DiskWriter() : DiskWriter(DefaultMaxOpenFiles) {}

DiskWriter::DiskWriter(int32_t maxOpenFiles) : DiskWriter(maxOpenFiles, Storage::IFileLayer::Posix()) {}

DiskWriter::DiskWriter(int32_t maxOpenFiles, Storage::IFileLayer& layer, Rivulo::Platform::IClock& clock)
    : layer_(layer), _streamsBuffer(maxOpenFiles, layer, clock) {}

bool DiskWriter::Exists(const FilePtr& file) {
    if (!file) {
        throw ArgumentNullException("file");
    }
    // Once the flag is set the disk is not asked again, so a file that something else deletes or
    // creates later goes unnoticed here.
    if (std::optional<bool> known = file->Exists()) {
        return *known;
    }
    // Two threads may ask at once; both get the same answer.
    bool exists = ExistsImpl(file) || _streamsBuffer.FindForbidden(*file);
    file->SetExists(exists);
    // A write may have created the file after the look-up and set the flag before we did: its
    // stream is open by then.
    if (!exists && _streamsBuffer.FindStream(*file)) {
        file->SetExists(true);
        return true;
    }
    return exists;
}

bool DiskWriter::ExistsImpl(const FilePtr& file) {
    std::optional<std::filesystem::path> path = _streamsBuffer.DiskPath(*file);
    if (!path) {
        return false;
    }
    try {
        Storage::GetItem(layer_, *path);
        return true;
    } catch (...) {
        return false;
    }
}

std::shared_ptr<TorrentFileStream> DiskWriter::GetStream(const FilePtr& file, FileAccessMode access) {
    // Only a read asks first, as it must not create anything; a write makes the file when it is
    // absent.
    if (access == FileAccessMode::Read && !Exists(file)) {
        return nullptr;
    }
    return _streamsBuffer.GetStream(file, access);
}

int32_t DiskWriter::Read(const FilePtr& file, int64_t offset, std::span<uint8_t> buffer, int32_t bufferOffset,
                         int32_t count) {
    // Has to come before subspan, which does not check its range. The answer is then all or
    // nothing: count, or 0 when the file is absent or too short.
    CheckTransfer(file, buffer.size(), buffer.data(), offset, bufferOffset, count);
    if (!Exists(file)) {
        return 0;
    }
    std::shared_ptr<TorrentFileStream> stream = GetStream(file, FileAccessMode::Read);
    if (!stream) {
        return 0;
    }
    // A file that is too short for the range reads as nothing.
    if (!stream->Read(offset, buffer.subspan(static_cast<size_t>(bufferOffset), static_cast<size_t>(count)))) {
        return 0;
    }
    return count;
}

bool DiskWriter::ReadCached(const FilePtr& file, int64_t offset, std::span<uint8_t> buffer, int32_t bufferOffset,
                            int32_t count) {
    CheckTransfer(file, buffer.size(), buffer.data(), offset, bufferOffset, count);
    // Opens nothing and does not ask the disk. FindStream also leaves the order of the list alone,
    // so cached reads do not make a stream count as recently used.
    std::shared_ptr<TorrentFileStream> stream = _streamsBuffer.FindStream(*file);
    return stream && stream->ReadCached(offset, buffer.subspan(static_cast<size_t>(bufferOffset), static_cast<size_t>(count)));
}

void DiskWriter::Write(const FilePtr& file, int64_t offset, std::span<const uint8_t> buffer, int32_t bufferOffset,
                       int32_t count) {
    CheckTransfer(file, buffer.size(), buffer.data(), offset, bufferOffset, count);
    std::shared_ptr<TorrentFileStream> stream = GetStream(file, FileAccessMode::ReadWrite);
    // After the stream is in the cache: a look-up that found nothing cannot leave "absent" behind.
    file->SetExists(true);
    stream->Write(offset, buffer.subspan(static_cast<size_t>(bufferOffset), static_cast<size_t>(count)));
}

void DiskWriter::Flush(const FilePtr& file) {
    if (!file) {
        throw ArgumentNullException("file");
    }
    // Comes first, and without a stream too: a failure recorded while a stream was being closed
    // has no open stream left to report it.
    _streamsBuffer.RethrowDeferred(*file);
    std::shared_ptr<TorrentFileStream> stream = _streamsBuffer.FindStream(*file);
    if (stream && stream->CanWrite()) {
        stream->Flush();
    }
}

void DiskWriter::Close(const FilePtr& file) {
    if (!file) {
        throw ArgumentNullException("file");
    }
    _streamsBuffer.CloseStream(*file);
}

void DiskWriter::CancelOperations(const FilePtr& file) {
    // A null file is passed on as a null pointer, which cancels the operations of all files.
    _streamsBuffer.CancelOperations(file.get());
}

void DiskWriter::Dispose() {
    _streamsBuffer.Dispose();
}

void DiskWriter::Move(const FilePtr& file, const std::filesystem::path& newRoot, bool ignoreExisting) {
    if (!file) {
        throw ArgumentNullException("file");
    }
    if (newRoot.empty()) {
        throw ArgumentNullException("saveFolder");
    }
    std::optional<std::filesystem::path> current = file->TargetFolder();
    if (current && SameFolder(*current, newRoot)) {
        return;
    }
    // A failure to sync ends the move here, with the file and its folder unchanged.
    Flush(file);
    try {
        _streamsBuffer.MoveStream(file, newRoot, ignoreExisting);
    } catch (const FileNotFoundException&) {
        // Never created, so nothing to move; the cache has given it the new folder.
    }
}

}  // namespace Zelvano::Client::PieceWriters
