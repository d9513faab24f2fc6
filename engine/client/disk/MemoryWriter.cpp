/*
 * Holds written blocks in memory, sorted by offset within each file, and hands them to the next
 * writer when room is needed or when the file is flushed, closed or moved. Reads are served from
 * these blocks first and from the next writer for the gaps. A block being written out is marked
 * IsStoring and stays readable in the cache until its write has succeeded. Ranges whose data was
 * discarded or failed to be written through are kept as lost until they are written again, and a
 * flush throws on them. cacheLock_ guards the blocks, the lost ranges and the used count, and is
 * not held while the next writer works.
 */
#include "engine/client/disk/MemoryWriter.h"

#include <algorithm>
#include <cstring>

#include "engine/metainfo/Exceptions.h"
#include "platform/core/Log.h"

namespace Zelvano::Client::PieceWriters {

namespace {

constexpr Rivulo::Platform::Logger log{"MemoryWriter"};

}  // namespace

// Shared by all writers of the process. A flush takes the size once, when it gets its buffer, so a
// change applies from the next flush on.
std::atomic<int32_t> MemoryWriter::flushBufferSize_{DefaultFlushBufferSize};

MemoryWriter::MemoryWriter(std::shared_ptr<PieceWriter> writer) : MemoryWriter(std::move(writer), DefaultCapacity) {}

MemoryWriter::MemoryWriter(std::shared_ptr<PieceWriter> writer, int64_t capacity)
    : MemoryWriter(std::move(writer), capacity, BufferManager::Shared()) {}

MemoryWriter::MemoryWriter(std::shared_ptr<PieceWriter> writer, int64_t capacity, BufferManager& buffers)
    : writer_(std::move(writer)), buffers_(buffers), capacity_(capacity) {
    // Zero is allowed: with a next writer, every block that is not empty is then larger than the
    // capacity and is written through.
    if (capacity < 0) {
        throw ArgumentOutOfRangeException("capacity");
    }
}

// Blocks still held here are simply dropped: Dispose is where they are written out.
MemoryWriter::~MemoryWriter() = default;

void MemoryWriter::SetCapacity(int64_t capacity) {
    if (capacity < 0) {
        throw ArgumentOutOfRangeException("capacity");
    }
    // Nothing is evicted here. A smaller capacity shows its effect in later writes, each of which
    // flushes at most one block to make room.
    capacity_.store(capacity, std::memory_order_relaxed);
}

int64_t MemoryWriter::Used() const {
    std::lock_guard lock(cacheLock_);
    return used_;
}

void MemoryWriter::SetFlushBufferSize(int32_t value) {
    // A flush buffer of size zero would never let the copy loop of FlushBlocks advance, so at
    // least one byte is required.
    if (value < 1) {
        throw ArgumentOutOfRangeException("value");
    }
    flushBufferSize_.store(value, std::memory_order_relaxed);
}

void MemoryWriter::SetFlushFailureHandler(FlushFailureHandler handler) {
    std::lock_guard lock(cacheLock_);
    failureHandler_ = std::move(handler);
}

// Ranges ------------------------------------------------------------------------------------------

void MemoryWriter::AddRange(std::map<int64_t, int64_t>& ranges, int64_t start, int64_t end) {
    // Ranges are half open, keyed by their start, and neither overlap nor touch each other. Adding
    // 10 to 20 to the ranges 0 to 10 and 20 to 30 joins all three: the range before gives the
    // start 0, the one after gives the end 30, and 0 to 30 remains.
    if (start >= end) {
        return;
    }
    // Since the ranges are disjoint, of those starting at or before start only the last one can
    // reach it, so one step back is enough.
    auto it = ranges.upper_bound(start);
    if (it != ranges.begin()) {
        auto previous = std::prev(it);
        if (previous->second >= start) {
            start = previous->first;
            end = std::max(end, previous->second);
            it = ranges.erase(previous);
        }
    }
    while (it != ranges.end() && it->first <= end) {
        end = std::max(end, it->second);
        it = ranges.erase(it);
    }
    ranges.emplace(start, end);
}

void MemoryWriter::SubtractRange(std::map<int64_t, int64_t>& ranges, int64_t start, int64_t end) {
    // Cuts the range out and keeps what sticks out on either side. Taking 10 to 20 from 0 to 30
    // leaves 0 to 10 and 20 to 30.
    if (start >= end || ranges.empty()) {
        return;
    }
    auto it = ranges.lower_bound(start);
    if (it != ranges.begin() && std::prev(it)->second > start) {
        --it;
    }
    while (it != ranges.end() && it->first < end) {
        const int64_t a = it->first;
        const int64_t b = it->second;
        // The bounds were copied before, because erasing ends the life of the entry. The
        // remainders put back lie outside the range being cut, so the loop does not have to visit
        // them.
        it = ranges.erase(it);
        if (a < start) {
            ranges.emplace(a, start);
        }
        if (b > end) {
            ranges.emplace(end, b);
            break;
        }
    }
}

std::map<int64_t, int64_t>::const_iterator MemoryWriter::FindOverlap(const std::map<int64_t, int64_t>& ranges,
                                                                     int64_t start, int64_t end) {
    // Gives the first range that shares at least one byte with the one asked for. Ranges that only
    // touch do not count: with 0 to 10 stored, asking for 10 to 20 finds nothing.
    auto it = ranges.lower_bound(start);
    if (it != ranges.begin() && std::prev(it)->second > start) {
        return std::prev(it);
    }
    if (it != ranges.end() && it->first < end) {
        return it;
    }
    return ranges.end();
}

void MemoryWriter::MarkLostLocked(const FilePtr& file, int64_t start, int64_t end) {
    // Creates the entry when the file has no cached blocks, because a loss must be remembered on
    // its own. The entry holds a reference to the file, so the address used as the key cannot come
    // to belong to another file while the entry exists.
    FileEntry& entry = cachedBlocks_[file.get()];
    if (!entry.file) {
        entry.file = file;
    }
    AddRange(entry.lost, start, end);
}

void MemoryWriter::ClearLostLocked(const FilePtr& file, int64_t start, int64_t end) {
    auto it = cachedBlocks_.find(file.get());
    if (it == cachedBlocks_.end()) {
        return;
    }
    // An entry left empty by this is erased, which also lets go of the file.
    SubtractRange(it->second.lost, start, end);
    if (it->second.Empty()) {
        cachedBlocks_.erase(it);
    }
}

bool MemoryWriter::HasLostData(const FilePtr& file, int64_t offset, int64_t count) const {
    // Read does not consult the lost ranges itself, so a caller that cares about them has to ask
    // here.
    std::lock_guard lock(cacheLock_);
    auto it = cachedBlocks_.find(file.get());
    return it != cachedBlocks_.end() && FindOverlap(it->second.lost, offset, offset + count) != it->second.lost.end();
}

void MemoryWriter::ThrowIfLost(const FilePtr& file, int64_t offset, int64_t count) const {
    int64_t start = 0;
    int64_t end = 0;
    {
        std::lock_guard lock(cacheLock_);
        auto it = cachedBlocks_.find(file.get());
        if (it == cachedBlocks_.end()) {
            return;
        }
        auto range = FindOverlap(it->second.lost, offset, offset + count);
        if (range == it->second.lost.end()) {
            return;
        }
        // Only the first overlap is reported, cut to the part asked for: with 0 to 100 lost,
        // asking for 100 bytes at 50 reports 50 bytes at 50. The bounds are copied so that the
        // exception is built and thrown after the lock is released.
        start = std::max(range->first, offset);
        end = std::min(range->second, offset + count);
    }
    throw DataLostException(file->FullPath(), start, end - start);
}

// Cache content -----------------------------------------------------------------------------------

void MemoryWriter::AddToCache(BlockPtr block) {
    // It is declared before the lock guard and therefore destroyed after it. The blocks of a file
    // stay sorted with at most one for each offset, which the binary searches here and elsewhere
    // depend on.
    Buffer replaced;  // given back outside the lock
    std::lock_guard lock(cacheLock_);
    FileEntry& entry = cachedBlocks_[block->File.get()];
    if (!entry.file) {
        entry.file = block->File;
    }
    auto it = std::lower_bound(entry.blocks.begin(), entry.blocks.end(), block->Offset,
                               [](const BlockPtr& b, int64_t offset) { return b->Offset < offset; });
    // The bounds are taken now because the block is moved into the list before they are needed at
    // the end.
    const int64_t start = block->Offset;
    const int64_t end = block->Offset + block->Count;
    if (it != entry.blocks.end() && (*it)->Offset == block->Offset) {
        // The new data replaces the old; a flush that is copying the old block sees it emptied.
        used_ += block->Count - (*it)->Count;
        replaced = std::move((*it)->Data);
        *it = std::move(block);
    } else {
        used_ += block->Count;
        entry.blocks.insert(it, std::move(block));
    }
    // Fresh data makes an earlier loss in its range irrelevant.
    SubtractRange(entry.lost, start, end);
}

bool MemoryWriter::RemoveFromCacheLocked(const BlockPtr& block, std::vector<Buffer>& freed) {
    // Removes a block that its flush has written out. The answer is false when the block was
    // replaced or discarded meanwhile, and the caller then has to clear IsStoring itself. The
    // caller must pass a reference of its own, not the list's element, because the block is still
    // used after it was erased from the list.
    if (!block->IsStoring) {
        return false;
    }
    auto entry = cachedBlocks_.find(block->File.get());
    if (entry == cachedBlocks_.end()) {
        return false;
    }
    auto& blocks = entry->second.blocks;
    auto it = std::lower_bound(blocks.begin(), blocks.end(), block->Offset,
                               [](const BlockPtr& b, int64_t offset) { return b->Offset < offset; });
    // Compares the block itself and not only its offset: a newer block at the same offset has not
    // been written yet and must stay.
    if (it == blocks.end() || *it != block) {
        return false;
    }
    blocks.erase(it);
    used_ -= block->Count;
    // The buffer moves to the caller's list, so that it can be given back after the lock is
    // released.
    freed.push_back(std::move(block->Data));
    block->IsStoring = false;
    stored_.notify_all();
    if (entry->second.Empty()) {
        cachedBlocks_.erase(entry);
    }
    return true;
}

void MemoryWriter::RemoveFileFromCacheLocked(FileMap::iterator it) {
    // Each block's range becomes lost, even for a block that a flush is writing out at this
    // moment. Such a flush still holds the block and recognises it by its emptied data. The
    // iterator may be invalid after this call.
    for (const BlockPtr& block : it->second.blocks) {
        used_ -= block->Count;
        AddRange(it->second.lost, block->Offset, block->Offset + block->Count);
        block->Data = Buffer();
    }
    it->second.blocks.clear();
    if (it->second.Empty()) {
        cachedBlocks_.erase(it);
    }
}

// Writes ------------------------------------------------------------------------------------------

void MemoryWriter::WriteThrough(const FilePtr& file, int64_t offset, std::span<const uint8_t> buffer,
                                int32_t bufferOffset, int32_t count) {
    try {
        // The next writer is called without the lock, which is taken afterwards only to record the
        // outcome: success clears earlier losses in the range, failure marks the whole range as
        // lost.
        writer_->Write(file, offset, buffer, bufferOffset, count);
    } catch (...) {
        // Whatever was there before may have been overwritten in part.
        std::lock_guard lock(cacheLock_);
        MarkLostLocked(file, offset, offset + count);
        throw;
    }
    std::lock_guard lock(cacheLock_);
    ClearLostLocked(file, offset, offset + count);
}

void MemoryWriter::Write(const FilePtr& file, int64_t offset, std::span<const uint8_t> buffer, int32_t bufferOffset,
                         int32_t count) {
    Write(file, offset, buffer, bufferOffset, count, false);
}

void MemoryWriter::Write(const FilePtr& file, int64_t offset, std::span<const uint8_t> buffer, int32_t bufferOffset,
                         int32_t count, bool forceWrite) {
    CheckTransfer(file, buffer.size(), buffer.data(), offset, bufferOffset, count);
    if (count == 0) {
        return;
    }
    // A block larger than the whole capacity could never fit. Without a next writer there is
    // nowhere else to put data, so it is cached whatever the capacity.
    if (writer_ && (forceWrite || Capacity() < count)) {
        WriteThrough(file, offset, buffer, bufferOffset, count);
        return;
    }
    // With a capacity of 100 and 90 bytes used, a block of 20 gets here because 90 is more than
    // 80. One block at most is flushed, so the capacity is a soft limit: the new block is cached
    // even if the flushed one was smaller.
    if (writer_ && Used() > Capacity() - count) {
        auto [failedFile, failure] = TryFlushFirst();
        if (failure) {
            FlushFailureHandler handler;
            {
                std::lock_guard lock(cacheLock_);
                // The handler is copied under the lock but called without it, so it can call back
                // into this writer without a deadlock.
                handler = failureHandler_;
            }
            if (!handler) {
                // Without a handler the writer of this block gets the failure, although it may
                // concern another file, and the new block is not cached.
                std::rethrow_exception(failure);
            }
            try {
                handler(failedFile, failure);
            } catch (...) {
                log.Write("the flush failure handler failed");
            }
            // The cache could not make room: this block goes straight to the next writer.
            WriteThrough(file, offset, buffer, bufferOffset, count);
            return;
        }
    }
    auto block = std::make_shared<CachedBlock>();
    block->File = file;
    block->Offset = offset;
    block->Count = count;
    block->Data = buffers_.GetBuffer(count);
    // The cache keeps its own copy, filled before the block is added, so other threads never see a
    // block that is only partly filled.
    std::memcpy(block->Data.Data(), buffer.data() + bufferOffset, static_cast<size_t>(count));
    AddToCache(std::move(block));
}

std::pair<PieceWriter::FilePtr, std::exception_ptr> MemoryWriter::TryFlushFirst() {
    // Returns a failure together with its file instead of throwing, because the block flushed may
    // belong to another file than the one being written. An empty pair means success or that there
    // was no block to flush. The choice follows the order of the map, not the age of the blocks.
    if (!writer_) {
        return {};
    }
    BlockPtr block;
    Buffer copy;
    {
        std::lock_guard lock(cacheLock_);
        for (auto& [key, entry] : cachedBlocks_) {
            for (const BlockPtr& candidate : entry.blocks) {
                if (!candidate->IsStoring) {
                    block = candidate;
                    break;
                }
            }
            if (block) {
                break;
            }
        }
        if (!block) {
            return {};
        }
        // The bytes are copied under the lock because a write or a cancel may take the block's
        // buffer away while the next writer is working.
        copy = buffers_.GetBuffer(block->Count);
        std::memcpy(copy.Data(), block->Data.Data(), static_cast<size_t>(block->Count));
        block->IsStoring = true;
    }
    try {
        writer_->Write(block->File, block->Offset, copy.Span(), 0, block->Count);
    } catch (...) {
        std::lock_guard lock(cacheLock_);
        // The block stays cached and can be tried again. Threads waiting in FlushRange are woken
        // because the block is no longer being stored.
        block->IsStoring = false;
        stored_.notify_all();
        return {block->File, std::current_exception()};
    }
    std::vector<Buffer> freed;  // given back outside the lock
    std::lock_guard lock(cacheLock_);
    // Fails when the block was replaced or discarded during the write. The cache then keeps its
    // newer content, and only the old block's mark is cleared.
    if (!RemoveFromCacheLocked(block, freed)) {
        block->IsStoring = false;
        stored_.notify_all();
    }
    return {};
}

void MemoryWriter::FlushFirst() {
    auto [file, failure] = TryFlushFirst();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Flushes -----------------------------------------------------------------------------------------

bool MemoryWriter::FlushBlocks(const FilePtr& file, const BlockPredicate& predicate) {
    // Writes the chosen blocks in order of offset and joins adjacent ones into larger writes. With
    // blocks of 16 bytes at 0, 16 and 48 and a buffer of 64, it writes 32 bytes at 0 and then 16
    // bytes at 48. Without a predicate all blocks not already being stored are chosen. The result
    // is true when any block was chosen, and the next writer is not flushed here.
    if (!writer_ || !file) {
        return false;
    }
    std::vector<BlockPtr> selected;
    {
        std::lock_guard lock(cacheLock_);
        auto it = cachedBlocks_.find(file.get());
        if (it == cachedBlocks_.end()) {
            return false;
        }
        for (const BlockPtr& block : it->second.blocks) {
            if (!block->IsStoring && (!predicate || predicate(block->Offset, block->Count))) {
                // The shared pointers keep the blocks alive after the lock is released, but not
                // their data, which is why each one is checked again before it is copied.
                selected.push_back(block);
            }
        }
    }
    if (selected.empty()) {
        return false;
    }

    Buffer flush = buffers_.GetBuffer(FlushBufferSize());
    const int64_t size = static_cast<int64_t>(flush.Size());
    int64_t start = 0;   // file offset of the flush buffer's first byte
    int64_t next = 0;    // file offset just after the buffered bytes
    int64_t filled = 0;  // bytes in the flush buffer
    std::vector<BlockPtr> marked;
    auto writeOut = [&] {
        if (filled > 0) {
            writer_->Write(file, start, flush.Span(), 0, static_cast<int32_t>(filled));
        }
        filled = 0;
    };
    // After a block was passed over the next one starts a new run.
    constexpr int64_t kNoRun = -1;

    try {
        for (const BlockPtr& block : selected) {
            if (block->Offset > next) {
                writeOut();
                start = next = block->Offset;
            } else if (block->Offset < next) {
                continue;  // its range came from an earlier block
            }
            int64_t copied = 0;
            while (copied < block->Count) {
                bool passOver = false;
                {
                    // The lock is taken for each copy and released before writing, so other
                    // threads can use the cache in between. Once the first part is copied,
                    // IsStoring is this flush's own mark, so from then on only emptied data stops
                    // the block.
                    std::lock_guard lock(cacheLock_);
                    // Emptied (replaced or discarded) or taken by another flush meanwhile.
                    passOver = block->Data.IsEmpty() || (copied == 0 && block->IsStoring);
                    if (!passOver) {
                        // A block may span several writes: with a buffer of 10 holding 6 bytes, a
                        // block of 8 gives 4 bytes now and 4 after the buffer was written.
                        const int64_t n = std::min<int64_t>(block->Count - copied, size - filled);
                        std::memcpy(flush.Data() + filled, block->Data.Data() + copied, static_cast<size_t>(n));
                        filled += n;
                        next += n;
                        copied += n;
                        if (!block->IsStoring) {
                            // Marked once, with its first part, so that the cleanup below touches
                            // only blocks this flush has taken.
                            block->IsStoring = true;
                            marked.push_back(block);
                        }
                    }
                }
                if (passOver) {
                    // What was gathered so far is still written, as earlier blocks in the buffer
                    // depend on it to reach the next writer.
                    writeOut();
                    start = next = kNoRun;
                    break;
                }
                if (filled == size) {
                    writer_->Write(file, start, flush.Span(), 0, static_cast<int32_t>(filled));
                    filled = 0;
                    // The run goes on behind the bytes just written, so start moves by one full
                    // buffer while next already points past the copied bytes.
                    start += size;
                }
            }
        }
        writeOut();
    } catch (...) {
        std::lock_guard lock(cacheLock_);
        // All marked blocks stay cached, including those whose bytes were already written, and a
        // later flush writes them again.
        for (const BlockPtr& block : marked) {
            block->IsStoring = false;
            stored_.notify_all();
        }
        throw;
    }

    std::vector<Buffer> freed;
    {
        std::lock_guard lock(cacheLock_);
        // Blocks leave the cache only after every write has succeeded, so until then reads still
        // find them here.
        for (const BlockPtr& block : marked) {
            if (!RemoveFromCacheLocked(block, freed)) {
                block->IsStoring = false;
                stored_.notify_all();
            }
        }
    }
    return true;
}

void MemoryWriter::FlushFileBlocks(const FilePtr& file, const BlockPredicate& predicate) {
    // A true result implies that there is a next writer, so it needs no check of its own.
    if (FlushBlocks(file, predicate)) {
        writer_->Flush(file);
    }
}

void MemoryWriter::FlushAllCache() {
    std::vector<FilePtr> files;
    {
        // The files are gathered first because flushing each one takes the lock again. Files that
        // have only lost ranges are left out, as there is nothing to write for them.
        std::lock_guard lock(cacheLock_);
        for (const auto& [key, entry] : cachedBlocks_) {
            if (!entry.blocks.empty()) {
                files.push_back(entry.file);
            }
        }
    }
    std::exception_ptr first;
    for (const FilePtr& file : files) {
        try {
            FlushFileBlocks(file, nullptr);
        } catch (...) {
            // One file's failure does not keep the others from being written; the first one is
            // thrown at the end.
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

bool MemoryWriter::CachedInRangeLocked(const FilePtr& file, int64_t offset, int64_t end, bool& storing) const {
    storing = false;
    auto it = cachedBlocks_.find(file.get());
    if (it == cachedBlocks_.end()) {
        return false;
    }
    bool any = false;
    for (const BlockPtr& block : it->second.blocks) {
        // Only blocks that lie wholly inside count: for 0 to 32, a block of 16 bytes at 16 does,
        // one at 24 does not. This must match the predicate in FlushRange, or it would wait for
        // blocks it does not flush.
        if (block->Offset >= offset && block->Offset + block->Count <= end) {
            any = true;
            storing = storing || block->IsStoring;
        }
    }
    return any;
}

bool MemoryWriter::FlushRange(const FilePtr& file, int64_t offset, int64_t end) {
    if (!writer_) {
        return false;
    }
    const auto inRange = [offset, end](int64_t blockOffset, int32_t blockCount) {
        return blockOffset >= offset && blockOffset + blockCount <= end;
    };
    // Blocks written into the range while it is flushed are newer than the flush: a few rounds
    // take them too, then the flush ends.
    constexpr int kRounds = 8;
    bool any = false;
    for (int round = 0; round < kRounds; ++round) {
        any = FlushBlocks(file, inRange) || any;
        // The lock is held from the check until the wait releases it, so the end of a store cannot
        // slip by unnoticed between the two.
        std::unique_lock lock(cacheLock_);
        bool storing = false;
        // Another thread is writing some of them out: they are on disk once it is done.
        while (CachedInRangeLocked(file, offset, end, storing) && storing) {
            stored_.wait(lock);
        }
        if (!CachedInRangeLocked(file, offset, end, storing)) {
            break;
        }
        // Still cached: that write failed (this round writes them itself), or they are new.
    }
    return any;
}

void MemoryWriter::Flush(const FilePtr& file) {
    if (!file) {
        throw ArgumentNullException("file");
    }
    // The upper bound takes in every block of the file, whatever its offset.
    FlushRange(file, 0, INT64_MAX);
    if (writer_) {
        writer_->Flush(file);
    }
    // The check comes last, so that everything still held has been passed on and flushed before a
    // loss is reported.
    ThrowIfLost(file, 0, file->Length());
}

void MemoryWriter::Flush(const FilePtr& file, int64_t offset, int32_t count) {
    if (!file) {
        throw ArgumentNullException("file");
    }
    FlushRange(file, offset, offset + count);
    if (writer_) {
        writer_->Flush(file, offset, count);
    }
    ThrowIfLost(file, offset, count);
}

// Per-file operations -----------------------------------------------------------------------------

int32_t MemoryWriter::Read(const FilePtr& file, int64_t offset, std::span<uint8_t> buffer, int32_t bufferOffset,
                           int32_t count) {
    // The result is either count or 0, never a part. For 48 bytes at 0 with only 16 to 32 cached,
    // the gaps are 16 bytes at 0 and 16 bytes at 32. When 0 is returned the buffer may already
    // hold some of the bytes.
    CheckTransfer(file, buffer.size(), buffer.data(), offset, bufferOffset, count);
    const int64_t end = offset + count;
    // The parts of the range the cache does not hold, as (offset, count).
    std::vector<std::pair<int64_t, int64_t>> gaps;
    {
        std::lock_guard lock(cacheLock_);
        auto it = cachedBlocks_.find(file.get());
        if (it == cachedBlocks_.end() || it->second.blocks.empty()) {
            gaps.emplace_back(offset, count);
        } else {
            const auto& blocks = it->second.blocks;
            auto b = std::lower_bound(blocks.begin(), blocks.end(), offset,
                                      [](const BlockPtr& x, int64_t o) { return x->Offset < o; });
            if (b != blocks.begin()) {
                --b;  // it may hold the start of the range
            }
            int64_t position = offset;
            for (; b != blocks.end() && position < end && (*b)->Offset < end; ++b) {
                const CachedBlock& block = **b;
                const int64_t blockEnd = block.Offset + block.Count;
                // The block ends before the part still needed, as the one stepped back to may do.
                if (blockEnd <= position) {
                    continue;
                }
                if (block.Offset > position) {
                    gaps.emplace_back(position, block.Offset - position);
                    position = block.Offset;
                }
                const int64_t n = std::min(blockEnd, end) - position;
                // Copied under the lock, so the block cannot be replaced or emptied meanwhile.
                std::memcpy(buffer.data() + bufferOffset + (position - offset),
                            block.Data.Data() + (position - block.Offset), static_cast<size_t>(n));
                position += n;
            }
            if (position < end) {
                gaps.emplace_back(position, end - position);
            }
        }
    }
    if (gaps.empty()) {
        return count;
    }
    if (!writer_) {
        return 0;
    }
    for (const auto& [gapOffset, gapCount] : gaps) {
        const int32_t n = static_cast<int32_t>(gapCount);
        // Each gap goes to its own place in the caller's buffer, between the cached parts. A short
        // read of one gap fails the whole read.
        if (writer_->Read(file, gapOffset, buffer, bufferOffset + static_cast<int32_t>(gapOffset - offset), n) != n) {
            return 0;
        }
    }
    return count;
}

bool MemoryWriter::Exists(const FilePtr& file) {
    // Asks only the next writer: blocks that are still in the cache do not make a file exist.
    return writer_ ? writer_->Exists(file) : false;
}

void MemoryWriter::Close(const FilePtr& file) {
    if (!file) {
        throw ArgumentNullException("file");
    }
    // Blocks are written before the file is closed below. When that write fails the exception
    // leaves here, the blocks stay cached and the next writer is not told to close.
    FlushBlocks(file, nullptr);
    if (writer_) {
        writer_->Close(file);
    }
}

void MemoryWriter::CancelOperations(const FilePtr& file) {
    std::vector<Buffer> freed;
    if (file) {
        std::lock_guard lock(cacheLock_);
        auto it = cachedBlocks_.find(file.get());
        if (it != cachedBlocks_.end()) {
            for (const BlockPtr& block : it->second.blocks) {
                // The data is discarded, not written, and its ranges become lost, so a later flush
                // of the file throws until they are written again. The buffers are moved out first
                // so that they are given back after the lock is released.
                freed.push_back(std::move(block->Data));
            }
            RemoveFileFromCacheLocked(it);
        }
    }
    freed.clear();
    if (writer_) {
        // Reached for a null file too, which leaves this cache untouched and is passed on as it
        // is.
        writer_->CancelOperations(file);
    }
}

void MemoryWriter::Dispose() {
    std::exception_ptr first;
    try {
        FlushAllCache();
    } catch (...) {
        first = std::current_exception();
    }
    // The next writer is disposed even when the flush failed, and the flush's failure is the one
    // thrown when both fail.
    if (writer_) {
        try {
            writer_->Dispose();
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

void MemoryWriter::Move(const FilePtr& file, const std::filesystem::path& newRoot, bool ignoreExisting) {
    if (!writer_) {
        return;
    }
    // The file is moved first, so the cached blocks are written after the move. If the move
    // throws, they simply stay cached.
    writer_->Move(file, newRoot, ignoreExisting);
    if (FlushBlocks(file, nullptr)) {
        writer_->Flush(file);
    }
}

}  // namespace Zelvano::Client::PieceWriters
