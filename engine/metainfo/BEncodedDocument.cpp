#include "engine/metainfo/BEncodedDocument.h"

#include <algorithm>

namespace Zelvano::BEncoding {

DecodeArena::~DecodeArena() {
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
        BEncodedValue::Destroy(*it);
    }
}

void DecodeArena::Grow(size_t atLeast) {
    const size_t block = std::max(next_, atLeast);
    blocks_.push_back(std::unique_ptr<std::byte[]>(new std::byte[block]));  // not zeroed
    cursor_ = blocks_.back().get();
    left_ = block;
    next_ = std::min(std::max(next_, kBlock) * 2, kLargestBlock);
}

void DecodeArena::Keep(BEncodedValue* value) {
    std::lock_guard lock(keptLock_);
    kept_.push_back(value);
}

void BEncodedValue::Destroy(BEncodedValue* value) noexcept {
    switch (value->Kind()) {
        case BEncodedKind::String:
            static_cast<BEncodedString*>(value)->~BEncodedString();
            break;
        case BEncodedKind::Number:
            break;
        case BEncodedKind::List:
            static_cast<BEncodedList*>(value)->~BEncodedList();
            break;
        case BEncodedKind::Dictionary:
            static_cast<BEncodedDictionary*>(value)->~BEncodedDictionary();
            break;
    }
}

void BEncodedValue::Keep() {
    Document()->Keep(this);
    bits_ |= kKept;
}

BEncodedValue::Item BEncodedValue::Share(DecodeArena* document, BEncodedValue* value) {
    return Item(document->shared_from_this(), value);
}

bool BEncodedValue::IsOf(DecodeArena* document, const Item& item) noexcept {
    const std::weak_ptr<DecodeArena> self = document->weak_from_this();
    return !item.owner_before(self) && !self.owner_before(item);
}

namespace Detail {

void* ArenaAllocate(DecodeArena* arena, size_t bytes, size_t align) {
    return arena->Open() ? arena->Allocate(bytes, align) : nullptr;
}

}  // namespace Detail
}  // namespace Zelvano::BEncoding
