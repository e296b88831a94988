#pragma once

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

// Writes a file so that its path only ever holds the old content or the complete new one, the
// way editors and version control tools save: the bytes go to a new file in the target's
// directory, private to the process (unnamed where the file system allows, else named
// ".<name>.<8 hex digits>.tmp" with mode 0600), which commit() syncs, gives the old file's
// owner and group (where the process may), mode and access control list, and renames over the
// target. Nothing is ever removed that this writer did not create.
//
// Symbolic links are followed, a dangling one too, as a plain write would; a link in a sticky
// world-writable directory that belongs to neither the process's user nor the directory's
// owner is refused, as is a loop. The target is refused when the kernel would not let the
// process write it, when it is immutable or append-only, when it is another user's file in a
// sticky directory, or when it is no regular file (a directory, FIFO, device or socket). Where
// the directory takes no new file (EACCES, EPERM, EROFS) but the target itself is writable,
// the target is written in place, with a warning: the new content is kept in memory until
// commit(), which reserves the room it needs and then writes it over the old, so that only a
// failure during that last write leaves the target broken. Any other failure leaves the old
// file as it was.
//
// Failures throw FileWriteError naming the target, the step and the OS error. A failed write
// is also remembered, so a caller that cannot propagate it (a destructor, a C callback) still
// gets it from commit().
class AtomicFileWriter {
public:
    // Checks the target and creates the new file; throws when either fails.
    explicit AtomicFileWriter(std::string target_path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(const void* data, std::size_t size);
    // Position of the next write, in bytes from the start of the file.
    std::uint64_t position() const { return position_; }
    void seek(std::uint64_t position);

    // Flushes and syncs the new file and puts it in the target's place.
    void commit();

    const std::string& target_path() const { return target_path_; }
    // The reason of the first failure, or "" while everything went well.
    const std::string& failure() const { return failure_; }

private:
    friend void check_file_writable(const std::string& target_path);
    // Only sets the path: the constructors that delegate to it do the work in their bodies, so
    // that a failure there still runs the destructor, which closes what was opened.
    struct Unopened {};
    AtomicFileWriter(std::string target_path, Unopened);

    void find_target();
    void create_file();
    void take_over_attributes();
    void flush_buffer();
    void write_in_place();
    // Throws "<what>: <the OS error's text>", or the reason as it stands.
    [[noreturn]] void fail(const std::string& what, int error_number);
    [[noreturn]] void fail(const std::string& reason);

    std::string target_path_;
    int directory_ = -1;       // the directory the file is in, after any links
    std::string name_;         // the file's name there
    int old_file_ = -1;        // the file being replaced, opened as a path; -1 when there is none
    bool in_place_ = false;
    std::string temporary_name_;  // the new file's name while it has one
    int fd_ = -1;
    std::vector<char> buffer_;        // in place: the whole new content
    std::uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
    std::uint64_t position_ = 0;
    std::string failure_;
    bool committed_ = false;
};

// Throws, with the same message a store would give, what a store of the target would refuse
// before writing anything; asks the kernel and changes nothing.
void check_file_writable(const std::string& target_path);

namespace detail {

// Test seam: every write of an AtomicFileWriter goes through this function (pwrite by
// default), so a test can make writes fail the way a full disk does.
using FileWriteFunction = ssize_t (*)(int fd, const void* data, std::size_t size, off_t offset);
void set_file_write_function(FileWriteFunction function);  // nullptr restores pwrite

// Test seam: with false, new files are named from the start, as on a file system without
// unnamed files.
void set_unnamed_files(bool allowed);

}  // namespace detail
}  // namespace lumora
