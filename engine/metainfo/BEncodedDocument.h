#pragma once

// Inside the value model only (the decoder, the encoder, the values' own code): the storage of a
// decoded document and the access the decoder and the encoder have to what values store.
//
// A document is one DecodeArena, owned by one std::shared_ptr: every pointer handed out to one of
// its values shares that count. Its values, the arrays of its lists and dictionaries and the bytes
// of its long strings are carved from a few blocks; while the decoder runs, only its thread
// carves. When the document goes, up to kPooledBlocks of its full-size blocks wait in a pool of
// the process for the next large document. The values have no count of their own and the arena
// runs no destructor but those of the values that asked it to (BEncodedValue::WillChange): a
// decoded value holds nothing to free until it is changed. Those run, in the reverse order of
// asking, when the document goes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/BEncodedList.h"
#include "engine/metainfo/BEncodedString.h"
#include "engine/metainfo/BEncodedValue.h"

namespace Zelvano::BEncoding {

class DecodeArena : public std::enable_shared_from_this<DecodeArena> {
public:
    static constexpr size_t kBlock = 64 * 1024;
    static constexpr size_t kLargestBlock = 1024 * 1024;
    // Blocks of kLargestBlock that documents leave for the next ones, process-wide.
    static constexpr size_t kPooledBlocks = 8;

    DecodeArena(size_t firstBlock, std::shared_ptr<const void> input) noexcept
        : next_(firstBlock), input_(std::move(input)) {}
    DecodeArena(const DecodeArena&) = delete;
    DecodeArena& operator=(const DecodeArena&) = delete;
    ~DecodeArena();

    // Only the decoding thread carves.
    void* Allocate(size_t size, size_t align) {
        size_t pad = Padding(align);
        if (left_ < pad + size) [[unlikely]] {
            Grow(size + align);
            pad = Padding(align);
        }
        void* p = cursor_ + pad;
        cursor_ += pad + size;
        left_ -= pad + size;
        return p;
    }

    // The value's destructor is to run when the document goes (any thread).
    void Keep(BEncodedValue* value);

private:
    void Grow(size_t atLeast);
    // Alignments are powers of two.
    size_t Padding(size_t align) const noexcept {
        return (0 - reinterpret_cast<uintptr_t>(cursor_)) & (align - 1);
    }

    std::byte* cursor_ = nullptr;
    size_t left_ = 0;
    size_t next_;
    struct Block {
        std::unique_ptr<std::byte[]> bytes;
        size_t size;
    };
    std::vector<Block> blocks_;
    std::mutex keptLock_;
    std::vector<BEncodedValue*> kept_;
    std::shared_ptr<const void> input_;  // what borrowed strings point into, when shared
};

// What the decoder and the encoder reach inside the values.
struct DecoderAccess {
    static BEncodedList::Items_t& Items(BEncodedList& list) { return list.list_; }
    static const BEncodedList::Items_t& Items(const BEncodedList& list) { return list.list_; }
    static BEncodedDictionary::Entries_t& Entries(BEncodedDictionary& dict) { return dict.entries_; }
    static const BEncodedDictionary::Entries_t& Entries(const BEncodedDictionary& dict) { return dict.entries_; }
    static void Borrow(BEncodedBytes& bytes, std::span<const uint8_t> from) noexcept { bytes.Borrow(from); }
    static BEncodedBytes& Bytes(BEncodedString& string) noexcept { return string.textBytes_; }
    static void SetDecoded(BEncodedBytes& bytes, std::span<const uint8_t> from) noexcept { bytes.SetDecoded(from); }
    static void SetDecodedPadded(BEncodedBytes& bytes, std::span<const uint8_t> from) noexcept {
        bytes.SetDecodedPadded(from.data(), from.size());
    }
    // Makes a value built in the document's blocks part of it.
    static void Join(BEncodedValue& value, DecodeArena* document) noexcept {
        value.bits_ |= reinterpret_cast<uintptr_t>(document);
    }
    // A stored item of the document: no count.
    static BEncodedValue::Item Stored(BEncodedValue* value) noexcept {
        return BEncodedValue::Item(std::shared_ptr<void>(), value);
    }
};

}  // namespace Zelvano::BEncoding
