/*
 * Builds lists and dictionaries bottom up while a decoder reads them. Open pushes a frame that
 * remembers the current stack height, completed children pile up above that height, and Close
 * moves them into one arena array and cuts the stack back. Containers close innermost first, so
 * what lies above the top frame's base belongs to that frame. AttachOutOfOrder is the slow path of
 * Attach for keys that do not ascend.
 */
#include "engine/metainfo/BEncodedStacks.h"

#include <algorithm>
#include <tuple>

#include "engine/metainfo/BEncodedDecoding.h"

namespace Zelvano::BEncoding::Detail {

// Without a place to record spans the depth becomes -1, which no frame count can satisfy, so
// Record never touches the null spans_.
DecodeStacks::DecodeStacks(size_t firstBlock, std::shared_ptr<const void> input, bool copyLong, int spanDepth,
                           std::vector<RawValueSpan>* spans)
    : document_(std::make_shared<DecodeArena>(firstBlock, std::move(input))),
      arena_(document_.get()),
      copyLong_(copyLong),
      spanDepth_(spans != nullptr ? spanDepth : -1),
      spans_(spans) {
    frames_.reserve(8);
}

void DecodeStacks::Open(bool dict, bool asKey, size_t start) {
    // The count of containers already open: with MaxDepth of them open, the next one is refused.
    const size_t depth = frames_.size();
    if (depth >= static_cast<size_t>(BEncodedValue::MaxDepth)) {
        throw BEncodingException(kTooDeep);
    }
    Frame& frame = frames_.emplace_back();
    frame.dict = dict;
    frame.isKey = asKey;
    frame.start = start;
    if (dict) {
        frame.base = entries_.Size();
        if (!Skipping()) {
            frame.value = Make<BEncodedDictionary>();
            frame.onPath = nextOnPath_;
        }
    } else {
        frame.base = items_.Size();
        if (!Skipping()) {
            frame.value = Make<BEncodedList>();
        }
    }
}

BEncodedValue* DecodeStacks::Close(size_t position, const uint8_t* readable) {
    Frame& frame = frames_.back();
    // Raised here and not in Open, so an error inside the container is reported before its being
    // in a key's place.
    if (frame.isKey) {
        ThrowNotAString(frame.dict ? BEncodedKind::Dictionary : BEncodedKind::List);
    }
    BEncodedValue* value = frame.value;
    const size_t start = frame.start;
    if (value == nullptr) {
        // Only entries need cutting: Attach pushes no items onto a list that is being skipped.
        if (frame.dict) {
            entries_.Cut(frame.base);
        }
        frames_.pop_back();
        // True only for the skipped container itself, not for those inside it. If the skip began
        // with 2 frames open, the skipped list is the third and a list in it the fourth; closing
        // the inner one leaves 3, closing the outer one leaves 2 and ends the skip.
        if (frames_.size() == skipFrom_) {
            EndSkip(position);
        }
        return nullptr;
    }
    if (!frame.dict) {
        const size_t n = items_.Size() - frame.base;
        if (n != 0) {
            auto* items = static_cast<BEncodedList::Item*>(arena_->Allocate(n * sizeof(BEncodedList::Item), alignof(BEncodedList::Item)));
            for (size_t i = 0; i < n; ++i) {
                new (items + i) BEncodedList::Item(DecoderAccess::Stored(items_[frame.base + i]));
            }
            DecoderAccess::Items(*static_cast<BEncodedList*>(value)).AdoptDecoded(items, n);
        }
        items_.Cut(frame.base);
    } else {
        const auto first = entries_.At(frame.base);
        // Without an index the keys arrived in ascending order and need no sort. Sorting makes the
        // index's positions stale, but it is not consulted again and goes with the frame.
        if (frame.index) {
            std::sort(first, entries_.End(),
                      [](const Entry& a, const Entry& b) { return BEncodedString::Compare(a.key, b.key) < 0; });
        }
        if (frame.dropsEntry) {
            // remove_if keeps the order of the remaining entries, so the keys stay sorted.
            const auto kept = std::remove_if(first, entries_.End(), [](const Entry& e) { return e.value == nullptr; });
            entries_.Cut(static_cast<size_t>(kept - entries_.At(0)));
        }
        using Pair = BEncodedDictionary::value_type;
        const size_t n = entries_.Size() - frame.base;
        if (n != 0) {
            auto* entries = static_cast<Pair*>(arena_->Allocate(n * sizeof(Pair), alignof(Pair)));
            for (size_t i = 0; i < n; ++i) {
                const Entry& from = entries_[frame.base + i];
                // The key is default-constructed in its final place and filled by SetBytes
                // afterwards.
                Pair* entry = new (entries + i) Pair(std::piecewise_construct, std::tuple<>(),
                                                     std::forward_as_tuple(DecoderAccess::Stored(from.value)));
                SetBytes(DecoderAccess::Bytes(entry->first), from.key, readable);
            }
            DecoderAccess::Entries(*static_cast<BEncodedDictionary*>(value)).AdoptDecoded(entries, n);
        }
        entries_.Cut(frame.base);
    }
    // Popped before Record, so that the frame count is the value's own depth: 0 for the top value.
    frames_.pop_back();
    Record(value, start, position);
    return value;
}

void DecodeStacks::AttachOutOfOrder(Frame& parent, BEncodedValue* value) {
    // The new key already lies on top of the stack; only its value is still to be filled in.
    const size_t last = entries_.Size() - 1;
    const std::span<const uint8_t> key = entries_[last].key;
    // The first key out of order. All earlier ones ascend strictly, so a binary search can look
    // for a repeat. With a, c and then b, the search stops at c, finds no match, and the index is
    // built from a and c before b joins it.
    if (!parent.index) {
        const auto first = entries_.At(parent.base);
        const auto end = entries_.At(last);
        auto it = std::lower_bound(first, end, key, [](const Entry& e, std::span<const uint8_t> k) {
            return BEncodedString::Compare(e.key, k) < 0;
        });
        if (it != end && BEncodedString::Compare(it->key, key) == 0) {
            throw ArgumentException(kDuplicateKey, "key");
        }
        parent.index = std::make_unique<std::set<size_t, IndexLess>>(IndexLess{&entries_});
        for (size_t i = parent.base; i < last; ++i) {
            // The positions are added in key order, so the hint at the end spares a search for
            // each.
            parent.index->insert(parent.index->end(), i);
        }
    } else if (parent.index->find(key) != parent.index->end()) {
        throw ArgumentException(kDuplicateKey, "key");
    }
    entries_[last].value = value;
    parent.index->insert(last);
}

}  // namespace Zelvano::BEncoding::Detail
