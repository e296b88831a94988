/*
 * Tests AtomicFileWriter and check_file_writable against a scratch directory. Writes land in a new
 * file, not in the target, and commit puts that file in the target's place; before the commit and
 * after any failure, the old content and the directory listing are unchanged. Helpers read files
 * back, list a directory in sorted order, turn a FileWriteError into its message, run a body with
 * both kinds of new file, and run a check as user 65534 in a forked child. The cases cover seeks
 * that overwrite, symbolic links followed to their end, mode, owner and group kept, refusals
 * reported with the OS error before anything is written, in-place writing where the directory
 * takes no new file, name length limits and injected full-disk failures.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "core/atomic_file_writer.h"
#include "support/failing_writes.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Binary mode with istreambuf_iterator reads every byte unchanged; a file that cannot be
    // opened reads as "".
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> entries(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
    // Sorted so comparisons with the expected vectors do not depend on the order in which the
    // directory lists its entries.
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the body once with unnamed new files (where the file system has them) and once with
// named ones, as on a file system without.
void in_both_modes(const std::function<void()>& body) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed new file" : "named new file");
        detail::set_unnamed_files(unnamed);
        body();
    }
    // The unnamed mode is switched back on afterwards, so later tests run with it.
    detail::set_unnamed_files(true);
}

// Only FileWriteError is turned into text; a normal return gives "no error", and any other
// exception passes through.
std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const FileWriteError& e) {
        return e.what();
    }
    return "no error";
}

TEST(AtomicFileWriter, CommitReplacesTheTargetWithEverythingWrittenAndSeeksOverwrite) {
    in_both_modes([] {
        const test::ScratchDirectory dir;
        const std::string target = dir.write_file("out.bin", "old content");
        const std::string big(200000, 'x');  // more than the writer buffers at once
        {
            AtomicFileWriter file(target);
            file.write("header..", 8);
            file.write(big.data(), big.size());
            // The position counts the bytes written so far: 8 + 200000 = 200008.
            EXPECT_EQ(file.position(), 8 + big.size());
            file.seek(6);  // fill in a field written earlier, as OpenEXR does with its offsets
            file.write("42", 2);
            // Seeking back to the end makes "end" follow the big block instead of overwriting it.
            file.seek(8 + big.size());
            file.write("end", 3);
            EXPECT_EQ(read_file(target), "old content");  // nothing visible before the commit
            file.commit();
        }
        // Bytes 6 and 7 of "header.." were overwritten with "42", which gives "header42".
        EXPECT_EQ(read_file(target), "header42" + big + "end");
        // Only the target remains, so no new file was left behind.
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.bin"});
        // A new file gets the mode a plain create gives, not a temporary file's 0600.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        struct stat status {};
        ASSERT_EQ(::stat(target.c_str(), &status), 0);
        // The umask is read by setting it and putting it back; with 022 the expected mode is 0644.
        EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
    });
}

TEST(AtomicFileWriter, LinkedTargetIsWrittenWhereTheLinkPoints) {
    const test::ScratchDirectory dir;
    fs::create_directory(dir.file("real"));
    const std::string real = dir.write_file("real/out.bin", "old");
    fs::create_symlink("real/out.bin", dir.file("link.bin"));
    // A link to a file not made yet creates that file, as writing through the link would.
    fs::create_symlink("new.bin", dir.file("real/dangling.bin"));
    // chain.bin points to real/dangling.bin, which points to new.bin relative to real/, so writing
    // through chain.bin must create real/new.bin.
    fs::create_symlink("real/dangling.bin", dir.file("chain.bin"));
    for (const char* link : {"link.bin", "chain.bin"}) {
        SCOPED_TRACE(link);
        AtomicFileWriter file(dir.file(link));
        file.write("new", 3);
        file.commit();
        // The commit must not replace the link itself with a regular file.
        EXPECT_TRUE(fs::is_symlink(dir.file(link)));
    }
    EXPECT_EQ(read_file(real), "new");
    EXPECT_EQ(read_file(dir.file("real/new.bin")), "new");
    EXPECT_TRUE(fs::is_symlink(dir.file("real/dangling.bin")));
    // Apart from the new file the link pointed to, no entry was added in real/.
    EXPECT_EQ(entries(dir.file("real")), (std::vector<std::string>{"dangling.bin", "new.bin", "out.bin"}));
}

TEST(AtomicFileWriter, ReplacementKeepsModeOwnerAndGroup) {
    const test::ScratchDirectory dir;
    const bool root = ::geteuid() == 0;
    for (const mode_t mode : {0600, 0640, 0604, 0444, 04755}) {
        SCOPED_TRACE(mode);
        if (!root && (mode & S_IWUSR) == 0) continue;  // refused: only root replaces it
        const std::string target = dir.write_file("out.bin", "old");
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        if (root) {
            // 65534 is used as the other user's id and group.
            ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(target.c_str(), mode), 0);  // chown cleared the set-id bit
        }
        AtomicFileWriter file(target);
        file.write("new", 3);
        file.commit();
        struct stat status {};
        ASSERT_EQ(::stat(target.c_str(), &status), 0);
        // The 07777 mask includes the set-user-id bit, so 04755 must come back whole.
        EXPECT_EQ(status.st_mode & 07777, mode);
        if (root) {
            EXPECT_EQ(status.st_uid, 65534u);
            EXPECT_EQ(status.st_gid, 65534u);
        }
        EXPECT_EQ(read_file(target), "new");
        // Removed so the next mode starts from a freshly created file.
        fs::remove(target);
    }
}

// Runs the check in a child process that is the user "nobody"; its exit status is 0 when
// every expectation held.
void expect_as_nobody(const std::function<bool()>& check) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Supplementary groups and the group are dropped before the user id, because a process
        // that is no longer root cannot change them afterwards.
        const bool switched = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(switched ? (check() ? 0 : 1) : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Expectation failures in the child are not counted by the parent's test framework, so the
    // check returns a bool and prints its mismatches to stderr.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not become nobody; 1: an expectation failed (see above)";
}

TEST(AtomicFileWriter, AnotherUserSeesTheRefusalsBeforeAnythingIsWritten) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as two users";
    }
    const test::ScratchDirectory dir;
    // In a sticky directory only the owner of a file (or root) may rename or remove it, even when
    // others can write to it.
    fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);  // like /tmp
    const std::string foreign = dir.write_file("foreign.bin", "root's");
    fs::permissions(foreign, fs::perms::all);  // writable, yet not to be replaced by others
    const std::string read_only = dir.write_file("read_only.bin", "nobody's");
    ASSERT_EQ(::chown(read_only.c_str(), 65534, 65534), 0);
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    expect_as_nobody([&] {
        bool ok = true;
        const std::pair<std::string, std::string> cases[] = {
            {foreign, "cannot replace it (another user's file in a sticky directory): Operation not permitted"},
            {read_only, "cannot replace it (the file is not writable): Permission denied"},
        };
        for (const auto& [target, reason] : cases) {
            const std::string check = failure_of([&] { check_file_writable(target); });
            const std::string store = failure_of([&] { AtomicFileWriter file(target); });
            // The writer's constructor must fail with the same message as check_file_writable, so
            // the refusal comes before any write.
            if (check != target + ": " + reason || store != check) {
                std::fprintf(stderr, "%s\n%s\n", check.c_str(), store.c_str());
                ok = false;
            }
        }
        return ok;
    });
    EXPECT_EQ(read_file(foreign), "root's");
    EXPECT_EQ(read_file(read_only), "nobody's");
    // No file was left behind, so neither refusal created a temporary file.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"foreign.bin", "read_only.bin"}));
}

TEST(AtomicFileWriter, WritableTargetInADirectoryThatTakesNoNewFileIsWrittenInPlace) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a directory that its user cannot write";
    }
    const test::ScratchDirectory dir;
    const std::string target = dir.write_file("out.bin", "old and longer content");
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    // The directory belongs to root and gives others no write permission, so user 65534 can change
    // the file it owns but cannot create a new one there.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    expect_as_nobody([&] {
        try {
            check_file_writable(target);
            {
                // A producer that fails before the commit (an exception in an image writer)
                // leaves the old content.
                AtomicFileWriter abandoned(target);
                abandoned.write("half", 4);
            }
            if (read_file(target) != "old and longer content") {
                std::fprintf(stderr, "abandoned store changed the file: %s\n", read_file(target).c_str());
                return false;
            }
            AtomicFileWriter file(target);
            file.write("nev", 3);
            file.seek(2);
            file.write("w", 1);
            // "nev" with 'w' written at offset 2 gives "new".
            file.commit();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return false;
        }
        // With no room for a new file in this directory, checking a name that does not exist yet
        // must fail.
        return failure_of([&] { check_file_writable(dir.file("new.bin")); })
            .ends_with("cannot create a temporary file in its directory: Permission denied");
    });
    // Seeks overwrite, and the old, longer content is cut to the new length.
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.bin"});
}

// A named new file is private to the store, fits the name limit however long the target's name,
// and nothing that the store did not create goes, look-alikes of its own names included.
TEST(AtomicFileWriter, NamedNewFileIsPrivateFitsTheNameLimitAndTouchesNothingElse) {
    // Named mode makes the new file appear in the directory listing, where its name and mode can
    // be checked.
    detail::set_unnamed_files(false);
    const test::ScratchDirectory dir;
    // These names imitate the store's own temporary names and must survive everything below.
    const std::vector<std::string> others = {".out.bin.7ffffffe-0-0.tmp", ".out.bin.00000000.tmp", "other.bin"};
    for (const std::string& name : others) dir.write_file(name, "someone else's");
    // Name lengths in bytes are (length - 6) 'n' characters, 2 for the é and 4 for ".bin": 255 is
    // 249 + 2 + 4. The added "." prefix, ".", 8 hex digits and ".tmp" take 14 bytes, so 231 still
    // fits whole while 250 and 255 must be cut.
    for (const std::size_t length : {7u, 231u, 250u, 255u}) {
        SCOPED_TRACE(length);
        // Long names end in a two-byte character that a cut must not split.
        const std::string name = length == 7 ? "out.bin" : std::string(length - 6, 'n') + "\xc3\xa9.bin";
        const std::string target = dir.write_file(name, "old");
        // With umask 0, a plain create would not be 0600, so a 0600 result shows that the file
        // gets its private mode explicitly.
        const mode_t mask = ::umask(0);  // the new file must be private whatever the umask
        AtomicFileWriter file(target);
        ::umask(mask);
        file.write("new", 3);
        std::vector<std::string> added;
        for (const std::string& entry : entries(dir.path())) {
            // Any entry that is neither the target nor one of the look-alikes is the store's new
            // file.
            if (entry != name && std::find(others.begin(), others.end(), entry) == others.end()) added.push_back(entry);
        }
        ASSERT_EQ(added.size(), 1u);
        EXPECT_LE(added[0].size(), 255u);
        // The target's name, or as much of it as fits, then a random part.
        const std::regex pattern(R"(\.(out\.bin|n+\xc3\xa9\.bin|n+\xc3\xa9|n+)\.[0-9a-f]{8}\.tmp)");
        EXPECT_TRUE(std::regex_match(added[0], pattern)) << added[0];
        struct stat status {};
        ASSERT_EQ(::stat(dir.file(added[0]).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        file.commit();
        EXPECT_EQ(read_file(target), "new");
        fs::remove(target);
    }
    detail::set_unnamed_files(true);
    for (const std::string& name : others) EXPECT_EQ(read_file(dir.file(name)), "someone else's");
    // Each target was removed, so only the look-alikes are left, all untouched.
    EXPECT_EQ(entries(dir.path()).size(), others.size());
}

TEST(AtomicFileWriter, FailedStoreLeavesTheOldFileAndNoTemporaryFile) {
    const std::string big(300000, 'y');
    struct Case {
        const char* name;
        // 299999 fails on the last of the 300000 bytes, which is written only by the final flush.
        std::uint64_t fail_from_byte;  // injected full disk; ~0 = none
        bool abandon;                  // destroyed without commit (an exception in the producer)
        const char* reason;
    };
    const Case cases[] = {
        {"first write fails", 0, false, "cannot write: No space left on device"},
        {"write fails half-way", 100000, false, "cannot write: No space left on device"},
        {"write fails at the final flush", 299999, false, "cannot write: No space left on device"},
        {"abandoned", ~std::uint64_t{0}, true, ""},
    };
    in_both_modes([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const test::ScratchDirectory dir;
            const std::string target = dir.write_file("out.bin", "old content");
            std::string message = "no error";
            {
                // The injected failure lasts as long as disk, which covers the writer's whole
                // life.
                test::FailingWrites disk(c.fail_from_byte);
                AtomicFileWriter file(target);
                message = failure_of([&] {
                    file.write(big.data(), big.size());
                    if (!c.abandon) file.commit();
                });
                if (*c.reason != '\0') {
                    // failure() gives the bare reason; the thrown message adds the target and ": "
                    // in front, as checked below.
                    EXPECT_EQ(file.failure(), c.reason);
                    // Later calls (a destructor that cannot throw) still fail with the reason.
                    EXPECT_EQ(failure_of([&] { file.commit(); }), message);
                }
            }
            EXPECT_EQ(message, *c.reason ? target + ": " + c.reason : "no error");
            EXPECT_EQ(read_file(target), "old content");
            EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.bin"});
        }
    });
}

TEST(AtomicFileWriter, PlacesThatCannotTakeTheFileAreReportedWithTheOsError) {
    const test::ScratchDirectory dir;
    dir.write_file("file", "x");
    fs::create_directory(dir.file("directory"));
    fs::create_directory(dir.file("busy.bin"));
    dir.write_file("busy.bin/inside", "keeps the directory from being replaced");
    fs::create_symlink("loop.bin", dir.file("loop.bin"));
    fs::create_symlink("loop_b.bin", dir.file("loop_a.bin"));
    fs::create_symlink("loop_a.bin", dir.file("loop_b.bin"));
    ASSERT_EQ(::mkfifo(dir.file("pipe.bin").c_str(), 0644), 0);
    fs::create_symlink("pipe.bin", dir.file("to_pipe.bin"));
    const std::vector<std::string> made = {"busy.bin",   "directory", "file",     "loop.bin",
                                           "loop_a.bin", "loop_b.bin", "pipe.bin", "to_pipe.bin"};
    const std::pair<std::string, std::string> cases[] = {
        {"missing/out.bin", "cannot open its directory: No such file or directory"},
        {"file/out.bin", "cannot open its directory: Not a directory"},
        {"busy.bin", "cannot replace it: Is a directory"},
        {"busy.bin/", "cannot replace it: Is a directory"},
        {"loop.bin", "cannot follow the symbolic link: Too many levels of symbolic links"},
        {"loop_a.bin", "cannot follow the symbolic link: Too many levels of symbolic links"},
        {std::string(252, 'n') + ".bin", "cannot create it: File name too long"},
        // Renamed over, a FIFO (or a device) would be gone.
        {"pipe.bin", "cannot replace it: it is a FIFO, not a regular file"},
        {"to_pipe.bin", "cannot replace it: it is a FIFO, not a regular file"},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        const std::string target = dir.file(name);
        EXPECT_EQ(failure_of([&] { check_file_writable(target); }), target + ": " + reason);
        EXPECT_EQ(failure_of([&] {
                      AtomicFileWriter file(target);
                      file.write("new", 3);
                      file.commit();
                  }),
                  target + ": " + reason);
        // The listing stays the same after every case, so no failure created anything.
        EXPECT_EQ(entries(dir.path()), made);
    }
    // The FIFO is still there; the refusal did not rename anything over it.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir.file("pipe.bin"))));
    EXPECT_EQ(failure_of([&] { check_file_writable(dir.file("directory/new.bin")); }), "no error");
    // Checking a new name in an empty directory succeeds and creates nothing.
    EXPECT_TRUE(fs::is_empty(dir.file("directory")));
}

}  // namespace
}  // namespace lumora
