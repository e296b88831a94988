#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumora {

// Bytes of memory this process may use: the smaller of the machine's physical memory and the
// memory limit of the process's own control group, where one is set. 0 when neither is known.
// Read once per process: a container's limit does not change under a running render.
std::uint64_t usable_memory_bytes();

// The tightest memory limit on the control group that `proc_self_cgroup` (the contents of
// /proc/self/cgroup) names, read from the files under `cgroup_root` (normally /sys/fs/cgroup):
// memory.max of the unified hierarchy (at the root or under "unified"), or memory.limit_in_bytes of the "memory" controller's
// hierarchy. The group and every ancestor below the root are asked, since a parent's limit
// binds its children. 0 when no limit is set or none can be read ("max", missing files).
std::uint64_t cgroup_memory_limit_bytes(std::string_view proc_self_cgroup, const std::string& cgroup_root);

}  // namespace lumora
