#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

namespace lumora {

// Blocks of at least this many bytes are mapped on their own and offered to the kernel for
// transparent huge pages.
inline constexpr std::size_t kHugePageSize = std::size_t(1) << 21;

// `bytes` rounded up to whole huge pages.
inline constexpr std::size_t round_up_to_huge_pages(std::size_t bytes) {
    return (bytes + kHugePageSize - 1) & ~(kHugePageSize - 1);
}

// Maps `bytes` (at least kHugePageSize) aligned to kHugePageSize and asks the kernel to back them with
// huge pages where it is set up to; throws std::bad_alloc where no memory is left.
void* map_huge_page_block(std::size_t bytes);
// Gives back a block of map_huge_page_block of the same size.
void unmap_huge_page_block(void* block, std::size_t bytes);
// Gives back the end of a block of map_huge_page_block of `bytes`, keeping its first `kept` bytes
// (a whole number of huge pages): the block is then one of `kept` bytes.
void shrink_huge_page_block(void* block, std::size_t bytes, std::size_t kept);

// Where set, called with the bytes of every block mapped (positive) and given back (negative), so
// that a memory benchmark can count these blocks with the heap.
using HugePageObserver = void (*)(std::ptrdiff_t bytes);
void set_huge_page_observer(HugePageObserver observer);

// An allocator for the large arrays of acceleration structures. Filling hundreds of megabytes
// page by page costs one page fault per 4 KiB, which on virtual machines takes longer than the
// work done on it; a huge page takes one fault per 2 MiB and one TLB entry for queries. Small
// arrays come from the ordinary heap.
template <typename T>
class HugePageAllocator {
public:
    using value_type = T;

    HugePageAllocator() = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U>& /*other*/) {}

    T* allocate(std::size_t count) {
        if (count > max_size()) {
            throw std::bad_array_new_length();
        }
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kHugePageSize) {
            if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
                return static_cast<T*>(::operator new(bytes, std::align_val_t(alignof(T))));
            } else {
                return static_cast<T*>(::operator new(bytes));
            }
        }
        return static_cast<T*>(map_huge_page_block(bytes));
    }

    void deallocate(T* pointer, std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kHugePageSize) {
            if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
                ::operator delete(pointer, std::align_val_t(alignof(T)));
            } else {
                ::operator delete(pointer);
            }
        } else {
            unmap_huge_page_block(pointer, bytes);
        }
    }

    static constexpr std::size_t max_size() { return ~std::size_t(0) / 2 / sizeof(T); }

    template <typename U>
    bool operator==(const HugePageAllocator<U>& /*other*/) const {
        return true;
    }
};

template <typename T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;

// Reserves room for `count` elements of a short-lived list, in huge pages where it takes an eighth
// of one or more: the heap maps lists of that size afresh, and each of their 4 KiB pages faults on
// first touch, which on virtual machines costs more than filling the list.
template <typename T>
void reserve_in_huge_pages(HugePageVector<T>& list, std::size_t count) {
    const std::size_t huge_page_elements = kHugePageSize / sizeof(T);
    list.reserve(count >= huge_page_elements / 8 ? std::max(count, huge_page_elements) : count);
}

}  // namespace lumora
