#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/huge_page_arena.h"

namespace lumora {

// Room for many small objects of one size, made from any thread and all freed at once with the
// arena: carved one after another out of the blocks of a HugePageArena (up to huge pages).
// Hundreds of thousands of small objects taken from the heap one by one cost a page fault per
// 4 KiB of them, which on virtual machines takes longer than building them; here they cost one
// per huge page. Each thread takes room in batches, so that threads making objects side by side
// do not wait on each other.
class ObjectArena {
public:
    // Objects of `size` bytes aligned to `alignment` (a power of two).
    ObjectArena(std::size_t size, std::size_t alignment);
    ObjectArena(const ObjectArena&) = delete;
    ObjectArena& operator=(const ObjectArena&) = delete;

    // Room for one object, kept until the arena goes or is cleared; throws std::bad_alloc where no
    // memory is left.
    void* allocate();
    // Gives back the whole huge pages at the ends of the arena's blocks that no object took, once
    // no more objects are to come for a while (more may still be made).
    void give_back_spare_room();
    // Gives back the room of every object; the objects must be gone, and none be made meanwhile.
    void clear();

private:
    // A thread takes room for this many objects at once.
    static constexpr std::size_t kBatch = 256;

    // Fills the calling thread's batch.
    void refill();

    const std::size_t alignment_;
    const std::size_t size_;  // a multiple of alignment_
    // Tells this arena's batches from those of any other, or of before clear().
    std::atomic<std::uint64_t> id_;
    std::mutex mutex_;
    HugePageArena room_;
};

}  // namespace lumora
