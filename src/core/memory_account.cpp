/*
 * Keeps a running count of held bytes against a usable limit and refuses any charge beyond what is
 * left, with a message naming the element and the limit. A thread-local pointer chains nested
 * MemoryAccountScope objects, so the free functions act on the innermost scope's account. When no
 * scope is open, they act on the process's usable memory, with nothing counted as held. Scopes on
 * a thread must end in the reverse order of their opening, since each destructor restores the
 * pointer it found.
 */
#include "core/memory_account.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/exception.h"
#include "core/usable_memory.h"

namespace lumora {
namespace {

// Per thread, so a load on one thread never charges a scope opened on another.
thread_local MemoryAccountScope* current_scope = nullptr;

constexpr double kKiB = 1024.0;
constexpr double kMiB = 1024.0 * kKiB;
constexpr double kGiB = 1024.0 * kMiB;

std::string limit_text(std::uint64_t available, std::uint64_t usable, std::uint64_t held) {
    // Without an account, or with nothing held yet, the short form names only the available bytes.
    if (held == 0 || usable == 0) {
        return fmt::format("more than the {} of memory this process may use", format_bytes(static_cast<double>(available)));
    }
    return fmt::format("more than the {} left of the {} of memory this process may use ({} held already)",
                       format_bytes(static_cast<double>(available)), format_bytes(static_cast<double>(usable)),
                       format_bytes(static_cast<double>(held)));
}

}  // namespace

MemoryAccount::MemoryAccount() : MemoryAccount(usable_memory_bytes()) {}

MemoryAccount::MemoryAccount(std::uint64_t usable_bytes) : usable_bytes_(usable_bytes) {}

std::uint64_t MemoryAccount::available_bytes() const {
    // Usable 0 means unknown, so nothing bounds what is left.
    if (usable_bytes_ == 0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    // The min keeps the subtraction from wrapping when more is held than usable; the result is
    // then 0.
    return usable_bytes_ - std::min(usable_bytes_, held_bytes_);
}

void MemoryAccount::require(std::string_view what, double bytes) const {
    // A claim beyond 2^64 bytes is refused as well; in double it cannot wrap.
    if (usable_bytes_ != 0 && bytes > static_cast<double>(available_bytes())) {
        throw Exception(fmt::format("{} needs {}, {}", what, format_bytes(bytes),
                                    limit_text(available_bytes(), usable_bytes_, held_bytes_)));
    }
}

void MemoryAccount::charge(std::string_view what, double bytes) {
    require(what, bytes);
    // A negative claim counts as 0, so charge never lowers the held bytes.
    const double held = static_cast<double>(held_bytes_) + std::max(bytes, 0.0);
    // This is 2^64 − 2048, the largest double below 2^64; at or above it the conversion would be
    // out of range, so the count saturates instead.
    held_bytes_ = held >= 18446744073709549568.0 ? std::numeric_limits<std::uint64_t>::max()
                                                 : static_cast<std::uint64_t>(held);
}

void MemoryAccount::release(double bytes) {
    // Clamped to [0, held]: with 100 held, release(150) frees 100 and leaves 0, and a negative
    // release frees nothing.
    const auto freed = static_cast<std::uint64_t>(std::clamp(bytes, 0.0, static_cast<double>(held_bytes_)));
    held_bytes_ -= std::min(freed, held_bytes_);
}

MemoryAccountScope::MemoryAccountScope(MemoryAccount& account) : account_(account), outer_(current_scope) {
    // Pushes this scope onto the thread's chain; the destructor pops it back to outer_.
    current_scope = this;
}

MemoryAccountScope::~MemoryAccountScope() {
    current_scope = outer_;
}

std::shared_ptr<const void> MemoryAccountScope::find_shared(const std::string& key) const {
    const auto entry = shared_.find(key);
    return entry == shared_.end() ? nullptr : entry->second;
}

void MemoryAccountScope::keep_shared(const std::string& key, std::shared_ptr<const void> object) {
    // Keeping under a key already present replaces the earlier object.
    shared_[key] = std::move(object);
}

MemoryAccountScope* current_memory_scope() {
    return current_scope;
}

std::uint64_t available_memory_bytes() {
    if (current_scope == nullptr) {
        return usable_memory_bytes();
    }
    const MemoryAccount& account = current_scope->account();
    // Reports 0 for unknown usable memory, following the usable_memory_bytes convention, where
    // available_bytes would give the largest value.
    return account.usable_bytes() == 0 ? 0 : account.available_bytes();
}

void charge_memory(std::string_view what, double bytes) {
    if (current_scope != nullptr) {
        current_scope->account().charge(what, bytes);
    } else {
        // A temporary account holding nothing only checks the claim; nothing is recorded.
        MemoryAccount(usable_memory_bytes()).require(what, bytes);
    }
}

std::string memory_limit_text(std::uint64_t available) {
    if (current_scope == nullptr) {
        // Zeros select the short form of the text.
        return limit_text(available, 0, 0);
    }
    const MemoryAccount& account = current_scope->account();
    return limit_text(available, account.usable_bytes(), account.held_bytes());
}

std::string format_bytes(double bytes) {
    // The largest unit reached is used: 3,670,016 bytes is 3.5 × 1024 × 1024, printed "3.5 MiB".
    if (bytes >= kGiB) {
        return fmt::format("{:.2f} GiB", bytes / kGiB);
    }
    if (bytes >= kMiB) {
        return fmt::format("{:.1f} MiB", bytes / kMiB);
    }
    if (bytes >= kKiB) {
        return fmt::format("{:.1f} KiB", bytes / kKiB);
    }
    return fmt::format("{:.0f} bytes", bytes);
}

}  // namespace lumora
