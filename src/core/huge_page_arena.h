#pragma once

#include <cstddef>
#include <vector>

namespace lumora {

// Room for many arrays that are filled once and kept as long as the arena, carved one after another
// out of blocks that grow with what the arena holds, up to blocks of huge pages. Kept in
// allocations of their own, arrays of a few hundred kilobytes come from the heap page by page: a
// page fault per 4 KiB, which on virtual machines takes far longer than filling the page, where a
// huge page takes one per 2 MiB. Untouched room at the end of a block takes address space only.
class HugePageArena {
public:
    HugePageArena() = default;
    HugePageArena(const HugePageArena&) = delete;
    HugePageArena& operator=(const HugePageArena&) = delete;
    HugePageArena(HugePageArena&& other) noexcept;
    HugePageArena& operator=(HugePageArena&& other) noexcept;
    ~HugePageArena();

    // `bytes` of room aligned to `alignment` (a power of two), kept until the arena goes; throws
    // std::bad_alloc where no memory is left.
    void* allocate(std::size_t bytes, std::size_t alignment);

    // Gives back the whole huge pages at the ends of the blocks that nothing was allocated in, once
    // no more arrays are to come.
    void give_back_spare_room();

private:
    struct Block {
        std::byte* data;
        std::size_t size;
        std::size_t used;
    };

    void release();

    std::vector<Block> blocks_;
    std::size_t held_ = 0;  // the blocks' bytes
};

}  // namespace lumora
