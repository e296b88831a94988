#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora {

// A file that could not be written; what() is "<path>: <reason>".
class FileWriteError : public std::runtime_error {
public:
    FileWriteError(const std::string& path, std::string reason)
        : std::runtime_error(path + ": " + reason), reason_(std::move(reason)) {}
    // What went wrong and the OS error, without the path.
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// Writes a file so that its path only ever holds the old content or the complete new one:
// the bytes go to a temporary file in the target's directory, which commit() syncs and
// renames over the target. A writer destroyed without a successful commit() removes its
// temporary file, so a failed store leaves the old target untouched and nothing behind.
// Temporary files left by processes that were killed during a store of the same target are
// removed when the next writer starts.
//
// The replacement behaves like writing the target in place: a target that the process could
// not open for writing is refused (so is replacing another user's file in a sticky
// directory), a symbolic link is followed, even to a file that does not exist yet, and the
// new file keeps the old one's mode, and its owner and group where the process may set them.
// Where no temporary file can be made but the target itself is writable, the target is
// written in place, with a warning: a failed store then leaves it broken.
//
// Failures throw FileWriteError naming the target, the step and the OS error. A
// failed write is also remembered, so a caller that cannot propagate it (a destructor, a C
// callback) still gets it from commit().
class AtomicFileWriter {
public:
    // Creates the temporary file; throws when the directory does not take it.
    explicit AtomicFileWriter(std::string target_path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(const void* data, std::size_t size);
    // Position of the next write, in bytes from the start of the file.
    std::uint64_t position() const { return position_; }
    void seek(std::uint64_t position);

    // Flushes, syncs and renames the temporary file over the target.
    void commit();

    const std::string& target_path() const { return target_path_; }
    const std::string& temporary_path() const { return temporary_path_; }
    // The reason of the first failure, or "" while everything went well.
    const std::string& failure() const { return failure_; }

private:
    friend void check_file_writable(const std::string& target_path);
    enum class Purpose { Store, Probe };
    AtomicFileWriter(std::string target_path, Purpose purpose);

    void flush_buffer();
    [[noreturn]] void fail(const std::string& what, int error_number);

    std::string target_path_;
    std::string file_path_;  // the target with a symbolic link resolved
    std::string temporary_path_;
    int fd_ = -1;
    std::vector<char> buffer_;
    std::uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
    std::uint64_t position_ = 0;
    std::uint64_t end_ = 0;  // bytes flushed to the file so far, at their furthest
    std::string failure_;
    bool committed_ = false;
};

// Throws, with the same message a store would give, when the store would fail to start:
// the target is a directory or may not be replaced, or neither a temporary file beside it
// nor the target itself can be written. Leaves nothing behind and changes nothing.
void check_file_writable(const std::string& target_path);

namespace detail {

// Who asks, for the permission checks the kernel makes on a replacement.
struct Credentials {
    uid_t uid = 0;
    std::vector<gid_t> groups;  // the effective group first
    static Credentials of_process();
};

// The error number (0 when allowed) the kernel gives someone who replaces the existing file
// `target` in `directory`: EACCES when its mode does not let them write it, EPERM when the
// directory is sticky and neither the file nor the directory is theirs. Root may do both.
int replacement_error(const struct stat& target, const struct stat& directory, const Credentials& who);

// The name of the temporary file for a target file name: hidden, unique to the process, and
// no longer than a file name may be, however long the target's name.
std::string temporary_file_name(const std::string& file_name, pid_t pid, unsigned serial, std::uint64_t ticks);

// Test seam: every write of an AtomicFileWriter goes through this function (pwrite by
// default), so a test can make writes fail the way a full disk does.
using FileWriteFunction = ssize_t (*)(int fd, const void* data, std::size_t size, off_t offset);
void set_file_write_function(FileWriteFunction function);  // nullptr restores pwrite

}  // namespace detail
}  // namespace lumora
