#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// The environment variable that lowers the usable memory: a byte count, or a count of
// binary kilo-, mega- or gigabytes with the suffix K, M or G ("512M").
inline constexpr const char* kUsableMemoryVariable = "PELLUX_USABLE_MEMORY";

// Bytes of memory this process may use: the smallest of the machine's physical memory, the
// memory limit of the process's own control group, where one is set, and PELLUX_USABLE_MEMORY,
// where it is set. 0 when none is known. Read once per process: a container's limit does not
// change under a running render.
std::uint64_t usable_memory_bytes();

// Bytes of memory this process holds now (its resident set), 0 when unknown.
std::uint64_t resident_memory_bytes();

// The byte count that a PELLUX_USABLE_MEMORY value gives; none for an absent, empty, zero or
// malformed value (a malformed one lowers nothing rather than guessing).
std::optional<std::uint64_t> parse_memory_override(const char* text);

// The tightest memory limit on the control group that `proc_self_cgroup` (the contents of
// /proc/self/cgroup) names, read from the files under `cgroup_root` (normally /sys/fs/cgroup):
// memory.max of the unified hierarchy (at the root or under "unified"), or memory.limit_in_bytes of the "memory" controller's
// hierarchy. The group and every ancestor below the root are asked, since a parent's limit
// binds its children. 0 when no limit is set or none can be read ("max", missing files).
std::uint64_t cgroup_memory_limit_bytes(std::string_view proc_self_cgroup, const std::string& cgroup_root);

}  // namespace lumora
