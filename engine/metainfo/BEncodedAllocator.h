#pragma once

// The allocator of the arrays inside lists and dictionaries. While a document is being decoded,
// the decoder's arrays come from the document's blocks (they go with the document); every other
// array (one grown later, a copy, a list built by hand) comes from the heap. Each array carries a
// small header saying where it came from, so any instance can free any array: the allocators all
// compare equal.

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace Zelvano::BEncoding {

class DecodeArena;

namespace Detail {

// Null once the document is decoded (its blocks take no further arrays).
void* ArenaAllocate(DecodeArena* arena, size_t bytes, size_t align);

template <class T>
class ValueAllocator {
public:
    using value_type = T;
    using is_always_equal = std::true_type;
    // A container keeps its own allocator: one that outlives the document never points into it.
    using propagate_on_container_move_assignment = std::false_type;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_swap = std::false_type;

    ValueAllocator() noexcept = default;
    explicit ValueAllocator(DecodeArena* arena) noexcept : arena_(arena) {}
    template <class U>
    ValueAllocator(const ValueAllocator<U>& other) noexcept : arena_(other.Arena()) {}

    // A copied container allocates from the heap.
    ValueAllocator select_on_container_copy_construction() const noexcept { return {}; }

    T* allocate(size_t n) {
        static_assert(alignof(T) <= kHeader);
        const size_t bytes = kHeader + n * sizeof(T);
        void* raw = arena_ != nullptr ? ArenaAllocate(arena_, bytes, kHeader) : nullptr;
        DecodeArena* from = raw != nullptr ? arena_ : nullptr;
        if (raw == nullptr) {
            raw = ::operator new(bytes);
        }
        *static_cast<DecodeArena**>(raw) = from;
        return reinterpret_cast<T*>(static_cast<std::byte*>(raw) + kHeader);
    }
    void deallocate(T* p, size_t) noexcept {
        void* raw = reinterpret_cast<std::byte*>(p) - kHeader;
        if (*static_cast<DecodeArena**>(raw) == nullptr) {
            ::operator delete(raw);
        }
    }

    DecodeArena* Arena() const noexcept { return arena_; }
    template <class U>
    bool operator==(const ValueAllocator<U>&) const noexcept {
        return true;
    }

private:
    static constexpr size_t kHeader = alignof(std::max_align_t);
    DecodeArena* arena_ = nullptr;
};

}  // namespace Detail
}  // namespace Zelvano::BEncoding
