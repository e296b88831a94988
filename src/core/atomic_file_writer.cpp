#include "core/atomic_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

namespace lumora {
namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 16;

std::atomic<detail::FileWriteFunction> write_function{nullptr};

ssize_t write_at(int fd, const void* data, std::size_t size, off_t offset) {
    const detail::FileWriteFunction function = write_function.load(std::memory_order_relaxed);
    return function != nullptr ? function(fd, data, size, offset) : ::pwrite(fd, data, size, offset);
}

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A hidden name beside the target that no other writer (another thread or process) uses.
std::string temporary_name(const std::string& target, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    const auto slash = target.rfind('/');
    const std::string prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return fmt::format("{}.{}.{:x}-{:x}-{:x}.tmp", prefix, name, static_cast<unsigned>(::getpid()),
                       counter.fetch_add(1) + attempt, static_cast<std::uint64_t>(ticks) & 0xffffffu);
}

int create_temporary(const std::string& target, std::string* temporary_path, int* error_number) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        *temporary_path = temporary_name(target, attempt);
        // 0666 so that the umask gives the file the same mode a plain create would.
        const int fd = ::open(temporary_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            *error_number = errno;
            return fd;
        }
    }
    *error_number = EEXIST;
    return -1;
}

// Makes the rename itself durable; a failure here loses nothing already written.
void sync_directory(const std::string& path) {
    const int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A target that is a symbolic link is replaced where the link points, as writing through
// the link did, rather than the link itself.
std::string resolve_link(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) {
        return path;
    }
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved.string();
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::string target_path)
    : target_path_(std::move(target_path)), file_path_(resolve_link(target_path_)) {
    int error_number = 0;
    fd_ = create_temporary(file_path_, &temporary_path_, &error_number);
    if (fd_ < 0) {
        temporary_path_.clear();
        fail("cannot create a temporary file in its directory", error_number);
    }
    buffer_.reserve(kBufferSize);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_ && !temporary_path_.empty()) {
        ::unlink(temporary_path_.c_str());
    }
}

void AtomicFileWriter::fail(const std::string& what, int error_number) {
    if (failure_.empty()) {
        failure_ = fmt::format("{}: {}", what, std::strerror(error_number));
    }
    throw FileWriteError(target_path_, failure_);
}

void AtomicFileWriter::write(const void* data, std::size_t size) {
    if (!failure_.empty()) {
        throw FileWriteError(target_path_, failure_);
    }
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        if (buffer_.size() == kBufferSize) {
            flush_buffer();
        }
        const std::size_t n = std::min(size, kBufferSize - buffer_.size());
        buffer_.insert(buffer_.end(), bytes, bytes + n);
        bytes += n;
        size -= n;
        position_ += n;
    }
}

void AtomicFileWriter::seek(std::uint64_t position) {
    flush_buffer();
    position_ = position;
    buffer_start_ = position;
}

void AtomicFileWriter::flush_buffer() {
    if (!failure_.empty()) {
        throw FileWriteError(target_path_, failure_);
    }
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = write_at(fd_, buffer_.data() + done, buffer_.size() - done,
                                   static_cast<off_t>(buffer_start_ + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail("cannot write", n < 0 ? errno : ENOSPC);
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_start_ += buffer_.size();
    buffer_.clear();
}

void AtomicFileWriter::commit() {
    flush_buffer();
    if (::fsync(fd_) != 0) {
        fail("cannot sync", errno);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        fail("cannot close", errno);
    }
    if (::rename(temporary_path_.c_str(), file_path_.c_str()) != 0) {
        fail("cannot replace it", errno);
    }
    committed_ = true;
    sync_directory(file_path_);
}

void check_file_writable(const std::string& target_path) {
    struct stat status {};
    if (::stat(target_path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        throw FileWriteError(target_path, fmt::format("cannot replace it: {}", std::strerror(EISDIR)));
    }
    AtomicFileWriter probe(target_path);  // removed again at once
}

namespace detail {

void set_file_write_function(FileWriteFunction function) {
    write_function.store(function, std::memory_order_relaxed);
}

}  // namespace detail
}  // namespace lumora
