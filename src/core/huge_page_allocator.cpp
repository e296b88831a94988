#include "core/huge_page_allocator.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>

namespace lumora {

namespace {

std::atomic<HugePageObserver> observer{nullptr};

void observe(std::ptrdiff_t bytes) {
    if (const HugePageObserver call = observer.load(std::memory_order_relaxed)) {
        call(bytes);
    }
}

}  // namespace

void* map_huge_page_block(std::size_t bytes) {
    const std::size_t size = round_up_to_huge_pages(bytes);
    // Map one huge page more than needed and cut the block out at a huge-page boundary; the
    // kernel backs only aligned 2 MiB ranges with huge pages.
    void* mapped = mmap(nullptr, size + kHugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePageSize - 1) & ~(std::uintptr_t(kHugePageSize) - 1);
    if (aligned != start) {
        munmap(mapped, aligned - start);
    }
    const std::size_t tail = start + size + kHugePageSize - (aligned + size);
    if (tail != 0) {
        munmap(reinterpret_cast<void*>(aligned + size), tail);
    }
    void* block = reinterpret_cast<void*>(aligned);
    // Only advice: where the kernel has no huge pages to give, the block keeps ordinary ones.
    madvise(block, size, MADV_HUGEPAGE);
    observe(static_cast<std::ptrdiff_t>(size));
    return block;
}

void unmap_huge_page_block(void* block, std::size_t bytes) {
    const std::size_t size = round_up_to_huge_pages(bytes);
    munmap(block, size);
    observe(-static_cast<std::ptrdiff_t>(size));
}

void shrink_huge_page_block(void* block, std::size_t bytes, std::size_t kept) {
    const std::size_t size = round_up_to_huge_pages(bytes);
    if (kept < size) {
        munmap(static_cast<char*>(block) + kept, size - kept);
        observe(-static_cast<std::ptrdiff_t>(size - kept));
    }
}

void set_huge_page_observer(HugePageObserver call) { observer.store(call); }

}  // namespace lumora
