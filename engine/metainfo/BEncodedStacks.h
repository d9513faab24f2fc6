#pragma once

// Inside the value model only: what both decoders build with. Values are made in the document's
// blocks as they complete. The items of every open list and the entries of every open dictionary
// gather on two stacks shared by all depths (each container knows where its own begin), so each
// list and dictionary gets exactly one array of its final size, filled once. Positions are offsets
// from the first byte decoded.
//
// One value, named by its key path from the top value, may be skipped (the range decoder's
// option): it is read and checked as any other, but nothing of it is built and its entry is left
// out of its dictionary.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/metainfo/BEncodedDocument.h"

namespace Zelvano::BEncoding::Detail {

// A stack of plain values that the decoder's loop pushes onto inline.
template <class T>
class ScratchStack {
public:
    [[gnu::always_inline]] void Push(const T& value) {
        if (size_ == storage_.size()) [[unlikely]] {
            storage_.resize(std::max<size_t>(16, storage_.size() * 2));  // most documents need one step
        }
        storage_[size_++] = value;
    }
    size_t Size() const noexcept { return size_; }
    // Drops what lies past `size`.
    void Cut(size_t size) noexcept { size_ = size; }
    T& operator[](size_t i) noexcept { return storage_[i]; }
    const T& operator[](size_t i) const noexcept { return storage_[i]; }
    T& Back() noexcept { return storage_[size_ - 1]; }
    typename std::vector<T>::iterator At(size_t i) noexcept { return storage_.begin() + static_cast<std::ptrdiff_t>(i); }
    typename std::vector<T>::iterator End() noexcept { return At(size_); }

private:
    std::vector<T> storage_;
    size_t size_ = 0;
};

class DecodeStacks {
public:
    DecodeStacks(const DecodeStacks&) = delete;
    DecodeStacks& operator=(const DecodeStacks&) = delete;

    const std::optional<RawValueSpan>& Skipped() const noexcept { return skipped_; }
    // Bytes of the document's blocks.
    void* Carve(size_t n) { return arena_->Allocate(n, 1); }

protected:
    // copyLong: long strings are copied into the document (else they already lie in memory it keeps).
    DecodeStacks(size_t firstBlock, std::shared_ptr<const void> input, bool copyLong, int spanDepth,
                 std::vector<RawValueSpan>* spans);
    ~DecodeStacks() = default;

    // A key read and its value (null for the skipped value).
    struct Entry {
        std::span<const uint8_t> key;
        BEncodedValue* value;
    };
    static constexpr size_t kNotSkipping = static_cast<size_t>(-1);

    // Orders indices of the entry stack by their keys; looks up by key bytes.
    struct IndexLess {
        using is_transparent = void;
        const ScratchStack<Entry>* entries;
        std::span<const uint8_t> Key(size_t i) const noexcept { return (*entries)[i].key; }
        bool operator()(size_t a, size_t b) const noexcept { return BEncodedString::Compare(Key(a), Key(b)) < 0; }
        bool operator()(size_t a, std::span<const uint8_t> b) const noexcept {
            return BEncodedString::Compare(Key(a), b) < 0;
        }
        bool operator()(std::span<const uint8_t> a, size_t b) const noexcept {
            return BEncodedString::Compare(a, Key(b)) < 0;
        }
    };

    struct Frame {
        BEncodedValue* value = nullptr;  // null while skipping
        size_t base = 0;   // its first item or entry on the stack
        size_t start = 0;  // the offset of its first byte
        bool dict = false;
        bool isKey = false;       // stands where a key is due: it fails once it is complete
        bool onPath = false;      // a dictionary on the skipped value's key path
        bool dropsEntry = false;  // holds the skipped value's entry, left out when it is built
        // Set once a key arrives out of order: from then on repeats are found through it.
        std::unique_ptr<std::set<size_t, IndexLess>> index;
    };

    bool Skipping() const noexcept { return skipFrom_ != kNotSkipping; }

    template <class T, class... Args>
    [[gnu::always_inline]] T* Make(Args&&... args) {
        DecodeArena* const arena = arena_;  // a local: the value's byte stores cannot change it
        T* value = new (arena->Allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
        DecoderAccess::Join(*value, arena);
        return value;
    }

    // `readable`: how far past the bytes memory may be read (null: not at all).
    [[gnu::always_inline]] BEncodedString* MakeString(std::span<const uint8_t> bytes, const uint8_t* readable) {
        auto* value = Make<BEncodedString>();
        SetBytes(DecoderAccess::Bytes(*value), bytes, readable);
        return value;
    }

    // A short string holds its own bytes; a long one borrows them from the shared input or from the
    // document's blocks, where an unshared input's are copied once.
    [[gnu::always_inline]] void SetBytes(BEncodedBytes& out, std::span<const uint8_t> bytes, const uint8_t* readable) {
        if (bytes.size() <= BEncodedBytes::InlineCapacity) {
            if (readable != nullptr && readable - bytes.data() >= static_cast<std::ptrdiff_t>(sizeof(BEncodedBytes))) {
                DecoderAccess::SetDecodedPadded(out, bytes);
            } else {
                DecoderAccess::SetDecoded(out, bytes);
            }
            return;
        }
        if (copyLong_) {
            void* copy = arena_->Allocate(bytes.size(), 1);
            std::memcpy(copy, bytes.data(), bytes.size());
            bytes = {static_cast<const uint8_t*>(copy), bytes.size()};
        }
        DecoderAccess::SetDecoded(out, bytes);
    }

    // Opens a list or dictionary at `start` (the depth is checked).
    void Open(bool dict, bool asKey, size_t start);
    // Closes the container on top, whose 'e' ends before `position`; null while skipping.
    BEncodedValue* Close(size_t position, const uint8_t* readable);

    // Puts a completed value (null: the skipped one) into the container on top.
    [[gnu::always_inline]] void Attach(BEncodedValue* value) {
        Frame& parent = frames_.back();
        if (!parent.dict) {
            if (parent.value != nullptr) {
                items_.Push(value);
            }
            return;
        }
        // Keys mostly arrive in order: then the previous one is all there is to compare with.
        const size_t last = entries_.Size() - 1;  // holds the new key
        if (!parent.index && (last == parent.base || KeyOrder(entries_[last].key, entries_[last - 1].key) > 0)) {
            entries_[last].value = value;
            return;
        }
        AttachOutOfOrder(parent, value);
    }

    void StartSkip(Frame& top, size_t position) {
        top.dropsEntry = true;
        skipFrom_ = frames_.size();
        skipStart_ = position;
    }
    void EndSkip(size_t position) {
        skipped_ = RawValueSpan{nullptr, skipStart_, position - skipStart_, static_cast<int>(skipFrom_)};
        skipFrom_ = kNotSkipping;
    }

    [[gnu::always_inline]] void Record(const BEncodedValue* value, size_t start, size_t position) {
        if (static_cast<int>(frames_.size()) <= spanDepth_) [[unlikely]] {
            spans_->push_back({value, start, position - start, static_cast<int>(frames_.size())});
        }
    }

    std::shared_ptr<BEncodedValue> Finish(BEncodedValue* value) {
        return std::shared_ptr<BEncodedValue>(document_, value);
    }

    std::shared_ptr<DecodeArena> document_;
    DecodeArena* arena_;
    std::vector<Frame> frames_;
    ScratchStack<BEncodedValue*> items_;  // the items of every open list, outermost first
    ScratchStack<Entry> entries_;         // the entries of every open dictionary, outermost first
    bool nextOnPath_ = false;  // the dictionary about to open is on the skipped value's path
    size_t skipFrom_ = kNotSkipping;  // while skipping, the depth of the skipped value

private:
    void AttachOutOfOrder(Frame& parent, BEncodedValue* value);

    // Byte order of two keys, inline: keys are short.
    static int KeyOrder(std::span<const uint8_t> a, std::span<const uint8_t> b) noexcept {
        const size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            if (a[i] != b[i]) {
                return a[i] < b[i] ? -1 : 1;
            }
        }
        return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
    }

    bool copyLong_;
    int spanDepth_;  // -1 when nothing is recorded
    std::vector<RawValueSpan>* spans_;
    size_t skipStart_ = 0;
    std::optional<RawValueSpan> skipped_;
};

}  // namespace Zelvano::BEncoding::Detail
