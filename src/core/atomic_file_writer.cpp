#include "core/atomic_file_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "core/logging/logging.h"

namespace lumora {
namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 16;
constexpr std::size_t kMaximumNameBytes = NAME_MAX;
// "." + the name + "." + pid, serial and ticks in hex (at most 8 + 1 + 8 + 1 + 6) + ".tmp".
constexpr std::size_t kTemporaryNameExtraBytes = 1 + 1 + 24 + 4;
constexpr const char* kTemporarySuffix = ".tmp";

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

std::string file_name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The part of a target's file name that its temporary names start with.
std::string temporary_stem(const std::string& file_name) {
    const std::string_view kept = std::string_view(file_name).substr(0, kMaximumNameBytes - kTemporaryNameExtraBytes);
    std::string stem;
    stem.reserve(kept.size() + 2);
    stem.append(".").append(kept).append(".");
    return stem;
}

// The process id in a temporary name of the given stem: "<stem><pid>-<serial>-<ticks>.tmp",
// all three in hex; 0 when the name is not one.
pid_t temporary_owner(std::string_view name, const std::string& stem) {
    if (!name.starts_with(stem) || !name.ends_with(kTemporarySuffix)) {
        return 0;
    }
    name.remove_prefix(stem.size());
    name.remove_suffix(std::strlen(kTemporarySuffix));
    unsigned pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid, 16);
    if (error != std::errc() || end == name.data() || pid > static_cast<unsigned>(INT_MAX)) {
        return 0;
    }
    const std::string_view rest(end, static_cast<std::size_t>(name.data() + name.size() - end));
    const auto dash = rest.find('-', 1);
    const auto is_hex = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
               });
    };
    if (rest.size() < 2 || rest[0] != '-' || dash == std::string_view::npos ||
        !is_hex(rest.substr(1, dash - 1)) || !is_hex(rest.substr(dash + 1))) {
        return 0;
    }
    return static_cast<pid_t>(pid);
}

// A store killed half-way leaves its temporary file; the next store of the same target
// removes those whose process is gone. A live process's file (another store running now)
// is kept, and so is anything that is not ours to remove.
void remove_stale_temporaries(const std::string& file_path) {
    const std::string directory = directory_of(file_path);
    const std::string stem = temporary_stem(file_name_of(file_path));
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const pid_t owner = temporary_owner(entry->d_name, stem);
        if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) {
            ::unlinkat(::dirfd(listing), entry->d_name, 0);
        }
    }
    ::closedir(listing);
}

int create_temporary(const std::string& target, std::string* temporary_path, int* error_number) {
    static std::atomic<unsigned> counter{0};
    const std::string prefix = target.rfind('/') == std::string::npos ? "" : directory_of(target) + "/";
    const std::string name = file_name_of(target);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const auto ticks = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        *temporary_path = prefix + detail::temporary_file_name(name, ::getpid(), counter.fetch_add(1), ticks);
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

// Where writing through the path would land: symbolic links followed, also the last one when
// it dangles, so that the file is created where the link points. A relative link is read
// from the link's own directory.
std::string resolve_links(const std::string& path) {
    std::string resolved = path;
    for (int hop = 0; hop < 40; ++hop) {  // the kernel's own bound on a chain of links
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(resolved.c_str(), buffer, sizeof(buffer));
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof(buffer)) {
            return resolved;
        }
        const std::string link(buffer, static_cast<std::size_t>(length));
        if (link.empty()) {
            return resolved;
        }
        resolved = link.front() == '/' || resolved.rfind('/') == std::string::npos
                       ? link
                       : directory_of(resolved) + "/" + link;
    }
    return resolved;  // a loop: the create reports it
}

bool in_groups(gid_t group, const std::vector<gid_t>& groups) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::string target_path) : AtomicFileWriter(std::move(target_path), Purpose::Store) {}

AtomicFileWriter::AtomicFileWriter(std::string target_path, Purpose purpose)
    : target_path_(std::move(target_path)), file_path_(resolve_links(target_path_)) {
    struct stat target {};
    const bool exists = ::stat(file_path_.c_str(), &target) == 0;
    if (exists && S_ISDIR(target.st_mode)) {
        fail("cannot replace it", EISDIR);
    }
    if (exists && S_ISREG(target.st_mode)) {
        struct stat directory {};
        if (::stat(directory_of(file_path_).c_str(), &directory) == 0) {
            const int error_number = detail::replacement_error(target, directory, detail::Credentials::of_process());
            if (error_number != 0) {
                fail(error_number == EPERM ? "cannot replace it (another user's file in a sticky directory)"
                                           : "cannot replace it (the file is not writable)",
                     error_number);
            }
        }
    }
    remove_stale_temporaries(file_path_);

    int error_number = 0;
    fd_ = create_temporary(file_path_, &temporary_path_, &error_number);
    if (fd_ < 0) {
        temporary_path_.clear();
        if (exists && S_ISREG(target.st_mode)) {
            fd_ = ::open(file_path_.c_str(), O_WRONLY | O_CLOEXEC);
        }
        if (fd_ < 0) {
            fail("cannot create a temporary file in its directory", error_number);
        }
        if (purpose == Purpose::Store) {
            log_warning(fmt::format(
                "Writing {} in place: no temporary file can be made in its directory ({}); a failed store "
                "leaves the file broken",
                target_path_, std::strerror(error_number)));
        }
    } else if (exists) {
        // The new file takes the old one's place with its owner, group and mode, as writing
        // it in place would keep them; the owner first, since a change of owner clears the
        // set-id bits. Where the process may not give the file away, it keeps its own.
        if (::fchown(fd_, target.st_uid, target.st_gid) != 0) {
            [[maybe_unused]] const int ignored = ::fchown(fd_, static_cast<uid_t>(-1), target.st_gid);
        }
        ::fchmod(fd_, target.st_mode & 07777);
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
    end_ = std::max(end_, buffer_start_);
    buffer_.clear();
}

void AtomicFileWriter::commit() {
    flush_buffer();
    // Written in place, the old content may reach past the new.
    if (temporary_path_.empty() && ::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
        fail("cannot truncate", errno);
    }
    if (::fsync(fd_) != 0) {
        fail("cannot sync", errno);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        fail("cannot close", errno);
    }
    if (temporary_path_.empty()) {
        committed_ = true;
        return;
    }
    if (::rename(temporary_path_.c_str(), file_path_.c_str()) != 0) {
        fail("cannot replace it", errno);
    }
    committed_ = true;
    sync_directory(file_path_);
}

void check_file_writable(const std::string& target_path) {
    AtomicFileWriter probe(target_path, AtomicFileWriter::Purpose::Probe);  // removed again at once
}

namespace detail {

Credentials Credentials::of_process() {
    Credentials who;
    who.uid = ::geteuid();
    who.groups.push_back(::getegid());
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> supplementary(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, supplementary.data());
        if (got > 0) {
            who.groups.insert(who.groups.end(), supplementary.begin(), supplementary.begin() + got);
        }
    }
    return who;
}

int replacement_error(const struct stat& target, const struct stat& directory, const Credentials& who) {
    if (who.uid == 0) {
        return 0;
    }
    const mode_t write_bit = who.uid == target.st_uid             ? S_IWUSR
                             : in_groups(target.st_gid, who.groups) ? S_IWGRP
                                                                    : S_IWOTH;
    if ((target.st_mode & write_bit) == 0) {
        return EACCES;
    }
    if ((directory.st_mode & S_ISVTX) != 0 && who.uid != target.st_uid && who.uid != directory.st_uid) {
        return EPERM;
    }
    return 0;
}

std::string temporary_file_name(const std::string& file_name, pid_t pid, unsigned serial, std::uint64_t ticks) {
    return fmt::format("{}{:x}-{:x}-{:x}{}", temporary_stem(file_name), static_cast<unsigned>(pid), serial,
                       ticks & 0xffffffu, kTemporarySuffix);
}

void set_file_write_function(FileWriteFunction function) {
    write_function.store(function, std::memory_order_relaxed);
}

}  // namespace detail
}  // namespace lumora
