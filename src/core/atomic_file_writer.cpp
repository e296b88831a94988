#include "core/atomic_file_writer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/logging/logging.h"
#include "core/regular_file.h"

namespace lumora {
namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 16;
constexpr int kMaximumLinks = 40;  // the kernel's own bound on a chain of links
constexpr const char* kAccessControlList = "system.posix_acl_access";

std::atomic<detail::FileWriteFunction> write_function{nullptr};
std::atomic<bool> unnamed_files{true};

ssize_t write_at(int fd, const void* data, std::size_t size, off_t offset) {
    const detail::FileWriteFunction function = write_function.load(std::memory_order_relaxed);
    return function != nullptr ? function(fd, data, size, offset) : ::pwrite(fd, data, size, offset);
}

// The directory part of a path ("." when it has none) and its last component.
std::pair<std::string, std::string> split(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::size_t name_limit(int directory) {
    const long limit = ::fpathconf(directory, _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// ".<name>.<8 hex digits>.tmp", the name cut (never inside a UTF-8 character) to fit the limit.
std::string temporary_name(const std::string& name, std::size_t limit) {
    static std::atomic<std::uint32_t> serial{0};
    std::uint32_t random = 0;
    [[maybe_unused]] const ssize_t ignored = ::getrandom(&random, sizeof(random), 0);
    random ^= serial.fetch_add(0x9e3779b9u);
    constexpr std::size_t kExtraBytes = 1 + 1 + 8 + 4;
    std::size_t kept = std::min(name.size(), limit > kExtraBytes ? limit - kExtraBytes : 0);
    while (kept > 0 && kept < name.size() && (static_cast<unsigned char>(name[kept]) & 0xc0) == 0x80) {
        --kept;
    }
    return fmt::format(".{}.{:08x}.tmp", std::string_view(name).substr(0, kept), random);
}

// A path the kernel resolves to the open file itself, for the calls that take no descriptor.
std::string path_of(int fd) {
    return fmt::format("/proc/self/fd/{}", fd);
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::string target_path, Unopened) : target_path_(std::move(target_path)) {}

AtomicFileWriter::AtomicFileWriter(std::string target_path) : AtomicFileWriter(std::move(target_path), Unopened{}) {
    find_target();
    create_file();
    buffer_.reserve(kBufferSize);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_ && !temporary_name_.empty()) {
        ::unlinkat(directory_, temporary_name_.c_str(), 0);
    }
    for (const int fd : {old_file_, directory_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// Follows links as a plain write would, each step relative to the directory the link is in,
// and refuses what the kernel would not let a plain write do or a rename complete. Each
// decision is made on the entry opened once, not looked up again by its name.
void AtomicFileWriter::find_target() {
    std::pair<std::string, std::string> place = split(target_path_);  // directory and name
    struct statx file {};
    struct statx folder {};
    for (int links = 0;; ++links) {
        const int next = ::openat(directory_ >= 0 ? directory_ : AT_FDCWD, place.first.c_str(),
                                  O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) {
            fail("cannot open its directory", errno);
        }
        for (const int fd : {directory_, old_file_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        directory_ = next;
        name_ = place.second.empty() ? "." : place.second;
        if (name_.size() > name_limit(directory_)) {
            fail("cannot create it", ENAMETOOLONG);
        }
        if (::statx(directory_, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &folder) != 0) {
            fail("cannot open its directory", errno);
        }
        old_file_ = ::openat(directory_, name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (old_file_ < 0 && errno == ENOENT) {
            break;
        }
        if (old_file_ < 0 || ::statx(old_file_, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &file) != 0) {
            fail("cannot open it", errno);
        }
        if (!S_ISLNK(file.stx_mode)) {
            break;
        }
        // Whatever fs.protected_symlinks says: a link that a stranger planted in a shared
        // directory must not send the output elsewhere.
        const bool shared = (folder.stx_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
        if (shared && file.stx_uid != ::geteuid() && file.stx_uid != folder.stx_uid) {
            fail("cannot follow the symbolic link (another user's link in a sticky world-writable directory)", EACCES);
        }
        char link[PATH_MAX];
        const ssize_t length = ::readlinkat(old_file_, "", link, sizeof(link));
        if (links == kMaximumLinks || length < 0) {
            fail("cannot follow the symbolic link", links == kMaximumLinks ? ELOOP : errno);
        }
        place = split(std::string(link, static_cast<std::size_t>(length)));
    }

    const bool exists = old_file_ >= 0;
    if (exists) {
        if (S_ISDIR(file.stx_mode)) {
            fail("cannot replace it", EISDIR);
        }
        // The new file would be renamed over a FIFO, device or socket and so destroy it (a link
        // to /dev/null would leave the system without one); nor could the image writers, which
        // seek, write into one in place.
        if (const char* kind = special_file_kind(file.stx_mode)) {
            fail(fmt::format("cannot replace it: it is {}, not a regular file", kind));
        }
        if ((file.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0) {
            fail("cannot replace it (the file is immutable or append-only)", EPERM);
        }
        if (::faccessat(old_file_, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) != 0) {
            fail("cannot replace it (the file is not writable)", errno);
        }
    }
    if (::faccessat(directory_, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) != 0) {
        // Written in place where the directory takes no new file, as a plain write would be.
        const int error_number = errno;
        if (!exists || (error_number != EACCES && error_number != EPERM && error_number != EROFS)) {
            fail("cannot create a temporary file in its directory", error_number);
        }
    } else if (exists) {
        if ((folder.stx_attributes & STATX_ATTR_APPEND) != 0) {
            fail("cannot replace it (its directory is append-only)", EPERM);
        }
        const uid_t user = ::geteuid();
        if ((folder.stx_mode & S_ISVTX) != 0 && user != 0 && user != file.stx_uid && user != folder.stx_uid) {
            fail("cannot replace it (another user's file in a sticky directory)", EPERM);
        }
    }
}

// The new file is private (mode 0600) until it is complete.
void AtomicFileWriter::create_file() {
    if (unnamed_files.load(std::memory_order_relaxed)) {
        fd_ = ::openat(directory_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    }
    int error_number = 0;
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        temporary_name_ = temporary_name(name_, name_limit(directory_));
        fd_ = ::openat(directory_, temporary_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        error_number = errno;
        if (fd_ < 0 && error_number != EEXIST) {
            break;
        }
    }
    if (fd_ >= 0) {
        return;
    }
    temporary_name_.clear();
    // Only a directory that takes no new entry is reason to write in place: on a full disk
    // or quota the old file must stay as it is.
    if (old_file_ < 0 || (error_number != EACCES && error_number != EPERM && error_number != EROFS)) {
        fail("cannot create a temporary file in its directory", error_number);
    }
    in_place_ = true;
    // Not truncated here: the old content stays until commit() has the whole new one.
    fd_ = ::openat(directory_, name_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        fail("cannot open it", errno);
    }
    log_warning(fmt::format("Writing {} in place: no temporary file can be made in its directory ({}); the old "
                            "content stays until the new one is complete, but a failure while it is written over "
                            "leaves the file broken",
                            target_path_, std::strerror(error_number)));
}

// Writes the whole new content over the old, once there is room for it: a full disk or quota
// is met before a byte of the old content is lost.
void AtomicFileWriter::write_in_place() {
    const auto size = static_cast<off_t>(buffer_.size());
    // File systems without fallocate (NFS, some FUSE ones) are written without the reservation.
    if (size > 0 && ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        fail("cannot reserve room for it", errno);
    }
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = write_at(fd_, buffer_.data() + done, buffer_.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail("cannot write", n < 0 ? errno : ENOSPC);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::ftruncate(fd_, size) != 0) {
        fail("cannot cut it to its new length", errno);
    }
}

// Gives the complete new file what writing the old one in place would have kept.
void AtomicFileWriter::take_over_attributes() {
    if (old_file_ < 0) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd_, 0666 & ~mask) != 0) {
            fail("cannot set its mode", errno);
        }
        return;
    }
    struct stat old {};
    if (::fstat(old_file_, &old) != 0) {
        fail("cannot read its mode", errno);
    }
    // The owner first, since a change of owner clears the set-id bits; a file the process may
    // not give away stays its own, and without set-id bits, as a plain write leaves it.
    const bool owner_kept = ::fchown(fd_, old.st_uid, old.st_gid) == 0;
    if (!owner_kept) {
        [[maybe_unused]] const int ignored = ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
    }
    if (::fchmod(fd_, old.st_mode & (owner_kept ? 07777 : 01777)) != 0) {
        fail("cannot set its mode", errno);
    }
    const std::string old_path = path_of(old_file_);
    const ssize_t size = ::getxattr(old_path.c_str(), kAccessControlList, nullptr, 0);
    if (size < 0 && errno != ENODATA && errno != ENOTSUP) {
        fail("cannot read its access control list", errno);
    }
    if (size > 0) {
        std::vector<char> list(static_cast<std::size_t>(size));
        if (::getxattr(old_path.c_str(), kAccessControlList, list.data(), list.size()) != size ||
            ::fsetxattr(fd_, kAccessControlList, list.data(), list.size(), 0) != 0) {
            fail("cannot copy its access control list", errno);
        }
    }
}

void AtomicFileWriter::fail(const std::string& what, int error_number) {
    fail(fmt::format("{}: {}", what, std::strerror(error_number)));
}

void AtomicFileWriter::fail(const std::string& reason) {
    if (failure_.empty()) {
        failure_ = reason;
    }
    throw FileWriteError(target_path_, failure_);
}

void AtomicFileWriter::write(const void* data, std::size_t size) {
    if (!failure_.empty()) {
        throw FileWriteError(target_path_, failure_);
    }
    const char* bytes = static_cast<const char*>(data);
    if (in_place_) {
        // The whole file is kept in memory until commit(), from offset 0.
        if (buffer_.size() < position_ + size) {
            buffer_.resize(position_ + size);
        }
        std::copy_n(bytes, size, buffer_.begin() + static_cast<std::ptrdiff_t>(position_));
        position_ += size;
        return;
    }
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
    if (in_place_) {
        position_ = position;
        return;
    }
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
    if (!failure_.empty()) {
        throw FileWriteError(target_path_, failure_);
    }
    if (in_place_) {
        write_in_place();
    } else {
        flush_buffer();
    }
    if (::fsync(fd_) != 0) {
        fail("cannot sync", errno);
    }
    if (!in_place_) {
        take_over_attributes();
    }
    // An unnamed file gets a name of its own first: a link cannot replace an entry.
    for (int attempt = 0; !in_place_ && temporary_name_.empty() && attempt < 100; ++attempt) {
        const std::string name = temporary_name(name_, name_limit(directory_));
        if (::linkat(AT_FDCWD, path_of(fd_).c_str(), directory_, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno == ENOENT && ::linkat(fd_, "", directory_, name.c_str(), AT_EMPTY_PATH) == 0)) {
            temporary_name_ = name;
        } else if (errno != EEXIST) {
            fail("cannot give the new file a name in its directory", errno);
        }
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        fail("cannot close", errno);
    }
    if (!in_place_) {
        if (::renameat(directory_, temporary_name_.c_str(), directory_, name_.c_str()) != 0) {
            fail("cannot replace it", errno);
        }
        // Makes the rename itself durable; a failure here loses nothing already written.
        const int directory = ::openat(directory_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory >= 0) {
            ::fsync(directory);
            ::close(directory);
        }
    }
    committed_ = true;
}

void check_file_writable(const std::string& target_path) {
    AtomicFileWriter probe(target_path, AtomicFileWriter::Unopened{});
    probe.find_target();
}

namespace detail {

void set_file_write_function(FileWriteFunction function) {
    write_function.store(function, std::memory_order_relaxed);
}

void set_unnamed_files(bool allowed) {
    unnamed_files.store(allowed, std::memory_order_relaxed);
}

}  // namespace detail
}  // namespace lumora
