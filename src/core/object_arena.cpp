#include "core/object_arena.h"

#include <algorithm>
#include <atomic>

namespace lumora {

namespace {

std::atomic<std::uint64_t> next_arena_id{1};

// The calling thread's batch: room taken from an arena and not yet handed out.
struct ThreadBatch {
    std::uint64_t arena = 0;
    std::byte* next = nullptr;
    std::size_t left = 0;
};

thread_local ThreadBatch batch;

}  // namespace

ObjectArena::ObjectArena(std::size_t size, std::size_t alignment)
    : alignment_(alignment),
      size_((std::max<std::size_t>(size, 1) + alignment - 1) & ~(alignment - 1)),
      id_(next_arena_id.fetch_add(1)) {}

void* ObjectArena::allocate() {
    if (batch.arena != id_.load(std::memory_order_relaxed) || batch.left == 0) {
        refill();
    }
    void* object = batch.next;
    batch.next += size_;
    --batch.left;
    return object;
}

void ObjectArena::give_back_spare_room() {
    // The threads' batches lie in the room carved so far, which stays.
    const std::lock_guard<std::mutex> lock(mutex_);
    room_.give_back_spare_room();
}

void ObjectArena::clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    room_ = HugePageArena();
    // Batches taken before are of no use now.
    id_.store(next_arena_id.fetch_add(1), std::memory_order_relaxed);
}

void ObjectArena::refill() {
    // What is left of another arena's batch stays unused in that arena's room.
    batch = ThreadBatch{};
    const std::lock_guard<std::mutex> lock(mutex_);
    batch.next = static_cast<std::byte*>(room_.allocate(kBatch * size_, alignment_));
    batch.left = kBatch;
    batch.arena = id_.load(std::memory_order_relaxed);
}

}  // namespace lumora
