#include "engine/metainfo/BEncodedDocument.h"

#include <algorithm>

namespace Zelvano::BEncoding {

namespace {

// Full-size blocks of documents that are gone, for the next large one: memory the process has
// written already, where fresh pages would cost a fault each. Shared by all threads; at most
// kPooledBlocks are kept, the rest go back to the heap.
class BlockPool {
public:
    static BlockPool& Instance() {
        static auto* pool = new BlockPool;  // never destroyed: documents may go after static teardown
        return *pool;
    }

    std::unique_ptr<std::byte[]> Take() {
        std::lock_guard lock(lock_);
        if (blocks_.empty()) {
            return nullptr;
        }
        auto block = std::move(blocks_.back());
        blocks_.pop_back();
        return block;
    }
    // Takes the block when there is room.
    void Give(std::unique_ptr<std::byte[]>& block) {
        std::lock_guard lock(lock_);
        if (blocks_.size() < DecodeArena::kPooledBlocks) {
            blocks_.push_back(std::move(block));
        }
    }

private:
    std::mutex lock_;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
};

}  // namespace

DecodeArena::~DecodeArena() {
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
        BEncodedValue::Destroy(*it);
    }
    for (Block& block : blocks_) {
        if (block.size == kLargestBlock) {
            BlockPool::Instance().Give(block.bytes);
        }
    }
}

void DecodeArena::Grow(size_t atLeast) {
    const size_t size = std::max(next_, atLeast);
    std::unique_ptr<std::byte[]> bytes = size == kLargestBlock ? BlockPool::Instance().Take() : nullptr;
    if (!bytes) {
        bytes.reset(new std::byte[size]);  // not zeroed
    }
    cursor_ = bytes.get();
    left_ = size;
    blocks_.push_back({std::move(bytes), size});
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

}  // namespace Zelvano::BEncoding
