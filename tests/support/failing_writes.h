#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/atomic_file_writer.h"

namespace lumora::test {

// While alive, writes of AtomicFileWriter fail with ENOSPC, as on a full disk, once they
// reach byte `limit` of the file; what lies before it is written.
class FailingWrites {
public:
    explicit FailingWrites(std::uint64_t limit) {
        limit_ = limit;
        detail::set_file_write_function(&write_until_limit);
    }
    ~FailingWrites() { detail::set_file_write_function(nullptr); }
    FailingWrites(const FailingWrites&) = delete;
    FailingWrites& operator=(const FailingWrites&) = delete;

private:
    static ssize_t write_until_limit(int fd, const void* data, std::size_t size, off_t offset) {
        const auto start = static_cast<std::uint64_t>(offset);
        if (start >= limit_) {
            errno = ENOSPC;
            return -1;
        }
        const std::size_t room = static_cast<std::size_t>(limit_ - start);
        return ::pwrite(fd, data, size < room ? size : room, offset);
    }
    static inline std::uint64_t limit_ = 0;
};

}  // namespace lumora::test
