#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace lumora {

// One running account of the memory a scene holds (its textures, meshes and their
// acceleration structures, film and final image) against the memory this process may use.
// Each element is charged before its memory is allocated, so the one that does not fit is
// refused by name instead of the process being killed when memory runs out.
class MemoryAccount {
public:
    // Against usable_memory_bytes().
    MemoryAccount();
    // Against usable_bytes; 0 means unknown: nothing is refused.
    explicit MemoryAccount(std::uint64_t usable_bytes);

    std::uint64_t usable_bytes() const { return usable_bytes_; }
    std::uint64_t held_bytes() const { return held_bytes_; }
    // What is left for further elements; the largest value when the usable memory is unknown.
    std::uint64_t available_bytes() const;

    // Throws Exception "<what> needs <bytes>, more than ..." (memory_limit_text) when bytes
    // do not fit in what is left.
    void require(std::string_view what, double bytes) const;
    // require, then counts the bytes as held.
    void charge(std::string_view what, double bytes);
    // Gives back bytes charged before (memory that is freed again, such as the parsed scene file).
    void release(double bytes);

private:
    std::uint64_t usable_bytes_;
    std::uint64_t held_bytes_ = 0;
};

// While alive, makes the account the one that the readers on this thread charge
// (charge_memory, available_memory_bytes): the scene loader opens one for the load, so that
// the plugins it creates count against the scene without being handed the account. Also keeps
// the objects that several elements of the load share (load_shared). Scopes nest; the inner
// one is current.
class MemoryAccountScope {
public:
    explicit MemoryAccountScope(MemoryAccount& account);
    ~MemoryAccountScope();
    MemoryAccountScope(const MemoryAccountScope&) = delete;
    MemoryAccountScope& operator=(const MemoryAccountScope&) = delete;

    MemoryAccount& account() { return account_; }

    // Bytes the acceleration structure that the scene will build adds for each triangle that a
    // mesh brings; the loader knows its intersector before the meshes are read.
    double structure_bytes_per_triangle() const { return structure_bytes_per_triangle_; }
    void set_structure_bytes_per_triangle(double bytes) { structure_bytes_per_triangle_ = bytes; }

    std::shared_ptr<const void> find_shared(const std::string& key) const;
    void keep_shared(const std::string& key, std::shared_ptr<const void> object);

private:
    MemoryAccount& account_;
    MemoryAccountScope* outer_;
    double structure_bytes_per_triangle_ = 0.0;
    std::map<std::string, std::shared_ptr<const void>, std::less<>> shared_;
};

// The innermost scope open on this thread, or null.
MemoryAccountScope* current_memory_scope();

// What the next allocation may take: what is left in the current account, or all of the
// usable memory when no account is open. 0 means unknown (no bound), as for usable_memory_bytes.
std::uint64_t available_memory_bytes();

// Charges the current account (MemoryAccount::charge); without one, refuses what exceeds all of
// the usable memory.
void charge_memory(std::string_view what, double bytes);

// The end of every refusal for memory, for `available` bytes left: "more than the 1.00 GiB of
// memory this process may use", or while the current account holds some of it "more than the
// 200.0 MiB left of the 1.00 GiB of memory this process may use (824.0 MiB held already)".
std::string memory_limit_text(std::uint64_t available);

// A byte count for messages: "512 bytes", "3.5 KiB", "12.5 MiB", "1.20 GiB".
std::string format_bytes(double bytes);

// The object of type T that the current scope keeps under key, made by load() the first time
// and shared after; without a scope, load() every time.
template <typename T, typename Load>
std::shared_ptr<const T> load_shared(const std::string& key, Load load) {
    MemoryAccountScope* scope = current_memory_scope();
    if (scope != nullptr) {
        if (std::shared_ptr<const void> found = scope->find_shared(key)) {
            return std::static_pointer_cast<const T>(found);
        }
    }
    std::shared_ptr<const T> object = load();
    if (scope != nullptr) {
        scope->keep_shared(key, object);
    }
    return object;
}

}  // namespace lumora
