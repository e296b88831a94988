#include "core/usable_memory.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace lumora {

std::uint64_t usable_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) {
        return 0;
    }
    const std::uint64_t bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
#ifdef PELLUX_FUZZING
    // The fuzz targets run under a 2 GB memory limit: what fits the machine but not that limit
    // must be refused like what does not fit, not reported as a finding.
    return std::min<std::uint64_t>(bytes, std::uint64_t{1} << 30);
#else
    return bytes;
#endif
}

}  // namespace lumora
