#pragma once

#include <cstddef>

#include "core/huge_page_allocator.h"

namespace lumora::test {

// Counts the bytes of huge-page blocks mapped (less those given back) while it lives.
class MappedBytes {
public:
    MappedBytes() {
        bytes_ = 0;
        set_huge_page_observer(observe);
    }
    ~MappedBytes() { set_huge_page_observer(nullptr); }
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    std::ptrdiff_t now() const { return bytes_; }

private:
    static void observe(std::ptrdiff_t bytes) { bytes_ += bytes; }

    static inline std::ptrdiff_t bytes_ = 0;
};

}  // namespace lumora::test
