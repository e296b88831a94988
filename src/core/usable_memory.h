#pragma once

#include <cstdint>

namespace lumora {

// Bytes of memory this process may use: the smaller of the machine's physical memory and the
// memory limit of the process's own control group, where one is set. 0 when neither is known.
std::uint64_t usable_memory_bytes();

}  // namespace lumora
