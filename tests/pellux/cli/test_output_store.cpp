// How the rendered image is stored, seen through the binary on file-system setups that a
// hostile or careless neighbour can make: what is refused before rendering, and what every
// file looks like afterwards.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "imaging/io/io.h"
#include "support/pellux_process.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using test::ScratchDirectory;

constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = 65534;
#if defined(PELLUX_SANITIZED_BUILD)
constexpr int kImageSize = 32;  // sanitizers slow rendering down tenfold
#else
// The film is square, and after a successful run the stored image's width is compared with this
// value.
constexpr int kImageSize = 96;
#endif
// Name of the extended attribute that holds a file's access ACL. state_of reads it and with_acl
// writes it.
constexpr const char* kAccessControlList = "system.posix_acl_access";

// The filename goes into the XML attribute exactly as given, so rows pass paths relative to the
// scratch directory, where the scene is written, such as "shared/out.exr".
std::string scene_storing_to(const std::string& filename) {
    return "<scene><integrator type=\"next\"/><sensor><float name=\"fov\" value=\"45\"/><film>"
           "<integer name=\"width\" value=\"" + std::to_string(kImageSize) + "\"/><integer name=\"height\" value=\"" +
           std::to_string(kImageSize) + "\"/><string name=\"filename\" value=\"" + filename +
           "\"/></film></sensor><emitter type=\"constant\"><rgb name=\"radiance\" value=\"0.5\"/></emitter></scene>\n";
}

// What a file (or a link, or nothing) is, to compare before and after a run.
struct FileState {
    std::string content;  // the bytes, "link to <text>", or "missing"
    mode_t mode = 0;
    uid_t owner = 0;
    std::string acl;
};

// lstat, not stat, so a symbolic link is described by its own target text rather than by the file
// it points to. A missing path yields "missing" with zero mode and owner, and the loop then skips
// the mode, owner and ACL comparison.
FileState state_of(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return {"missing", 0, 0, ""};
    FileState state{"", status.st_mode & 07777, status.st_uid, ""};
    if (S_ISLNK(status.st_mode)) {
        state.content = "link to " + fs::read_symlink(path).string();
        return state;
    }
    std::ifstream in(path, std::ios::binary);
    state.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The ACL is read without following links. A file with no ACL, or with one longer than 256
    // bytes, leaves acl empty.
    char acl[256];
    const ssize_t size = ::lgetxattr(path.c_str(), kAccessControlList, acl, sizeof(acl));
    if (size > 0) state.acl.assign(acl, static_cast<std::size_t>(size));
    return state;
}

// An access ACL in the kernel's extended attribute form: the owner, one named user, the owning
// group, the mask and others, each with rwx bits. Setting it sets the mode bits to match.
std::string acl_with_user(unsigned owner, uid_t user, unsigned user_bits, unsigned group, unsigned mask,
                          unsigned others) {
    std::string bytes;
    // put appends the value's lowest byte first, so the encoding is little-endian: put(2, 4)
    // appends 02 00 00 00.
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    put(2, 4);  // version
    const std::uint32_t none = 0xffffffffu;
    // Each entry is tag, permission bits and id, listed in ascending tag order. Only the
    // named-user entry carries a real id; the others use the all-ones id.
    const std::uint32_t entries[][3] = {{0x01, owner, none}, {0x02, user_bits, user}, {0x04, group, none},
                                        {0x10, mask, none},  {0x20, others, none}};
    for (const auto& [tag, bits, id] : entries) {
        put(tag, 2);
        put(bits, 2);
        put(id, 4);
    }
    return bytes;
}

// Whether the user may write the file, as the kernel answers access(W_OK).
bool may_write(uid_t user, const std::string& path) {
    // The check runs in a child so that dropping the supplementary groups, the group and the user
    // leaves the test process root. The child's exit status carries the answer, and a failed
    // switch counts as not writable.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool switched = ::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0;
        ::_exit(switched && ::access(path.c_str(), W_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal also reads as not writable.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A read-only descriptor is enough for the ioctl. flags replaces the whole attribute set, so
// passing 0 clears immutable and append-only. The result is false when the open or the ioctl
// fails.
bool set_flags(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) ::close(fd);
    return set;
}

// As "nobody", opens every file that appears in the directory the moment it appears, until the
// returned function is called; that function tells whether the watcher ran and opened none.
std::function<bool()> watch_as_nobody(const std::string& directory) {
    // ready tells the parent that the watch is in place before the run starts, so no early file
    // escapes it. The parent closes the write end of stop to end the watcher.
    int ready[2];
    int stop[2];
    if (::pipe(ready) != 0 || ::pipe(stop) != 0) return [] { return false; };
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(stop[1]);
        // Exit codes 100 and 101 mark setup failures. Being non-zero, they make the finishing
        // function report false.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
        const int events = ::inotify_init1(IN_CLOEXEC);
        if (events < 0 || ::inotify_add_watch(events, directory.c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY) < 0) {
            ::_exit(101);
        }
        // This is written only after the watch is added. If the child exits before that, the
        // parent's read sees end of file and started stays false.
        [[maybe_unused]] const ssize_t signalled = ::write(ready[1], "r", 1);
        int opened = 0;
        // Closing stop[1] in the parent wakes the poll through stop[0]. The exit status is then
        // the number of files opened, so zero means success.
        for (pollfd watched[2] = {{events, POLLIN, 0}, {stop[0], POLLIN, 0}};;) {
            ::poll(watched, 2, -1);
            if (watched[1].revents != 0) ::_exit(opened);
            // Aligned so that each record can be read in place through the cast below.
            alignas(inotify_event) char buffer[4096];
            const ssize_t length = ::read(events, buffer, sizeof(buffer));
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Events with an empty name concern the watched directory itself, so there is no
                // file to open.
                if (event->len > 0) {
                    // O_NONBLOCK keeps the open from hanging on a FIFO. Each successful open as
                    // nobody is logged and counted, including repeats for the same file on later
                    // events.
                    const int fd = ::open((directory + "/" + event->name).c_str(), O_RDONLY | O_NONBLOCK);
                    if (fd >= 0) {
                        std::fprintf(stderr, "nobody opened %s\n", event->name);
                        ++opened;
                        ::close(fd);
                    }
                }
                // Each record is the fixed header followed by len bytes of name.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    ::close(ready[1]);
    ::close(stop[0]);
    char signal = 0;
    // Blocks until the child signals readiness or exits.
    const bool started = ::read(ready[0], &signal, 1) == 1;
    ::close(ready[0]);
    // Call this once: it closes stop and reaps the child.
    return [=] {
        ::close(stop[1]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return started && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
}

// Starts another run of the same scene in a new PID namespace, where this run's id means
// nothing; the returned function tells whether that run completed.
std::function<bool()> run_in_another_pid_namespace(const std::string& scene) {
    // The other run's output goes to /dev/null so it does not mix with this run's output. Exit
    // status 127 marks a failed exec.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execlp("unshare", "unshare", "-pf", "--mount-proc", PELLUX_BINARY, "--scene_filename", scene.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // test::wait_for is given the child's pid, and a zero result counts as completed.
    return [pid] { return test::wait_for(pid) == 0; };
}

// What a row made: the file whose state is compared, and how to undo what a scratch
// directory cannot remove on its own. A non-empty `skip` says why the row cannot run here.
struct Prepared {
    // Every argument has a default, so Prepared{} means no watched file, no undo and no skip
    // reason.
    explicit Prepared(std::string watched = "", std::function<void()> undo = nullptr, std::string skip = "")
        : watched(std::move(watched)), undo(std::move(undo)), skip(std::move(skip)) {}
    // The path whose state is compared before and after the run. When empty, every file check is
    // skipped.
    std::string watched;
    std::function<void()> undo;
    std::string skip;
};

// One case of the table. Fields left at their defaults describe a successful root run that leaves
// the new image in the watched file.
struct Row {
    std::string name;
    std::string film;  // the film's file name, beside the scene
    std::function<Prepared(const ScratchDirectory&)> prepare;
    uid_t user = kRoot;
    bool rendered = true;  // "Begin rendering." was logged
    // The binary's expected exit status.
    int status = 0;
    bool kept = false;  // the watched file keeps its content; otherwise it holds the new image
    // Must appear as a substring of the last output line, and that line must be at error level.
    std::string reason = "";  // in the error line
    std::optional<uid_t> owner_after = std::nullopt;  // default: the owner it had
    // Called before the run to start something concurrent. The function it returns is called after
    // the run and must report true.
    std::function<std::function<bool()>(const ScratchDirectory&)> beside = nullptr;  // runs alongside
};

// The setups below need root: to act as "nobody", to give files away, to set attributes and
// to mount a file system.
TEST(OutputStore, FileSystemSetups) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as two users, set file attributes and mount a file system";
    }
    // Builds a world-writable sticky "shared" directory containing a link, owned by link_owner, to
    // private/victim. victim itself is not created here, so the link dangles unless the caller
    // writes that file.
    const auto sticky_with_link = [](const ScratchDirectory& dir, const std::string& victim, uid_t link_owner) {
        fs::create_directory(dir.file("shared"));
        fs::permissions(dir.file("shared"), fs::perms::all | fs::perms::sticky_bit);  // like /tmp
        fs::create_directory(dir.file("private"));
        fs::create_symlink(dir.file("private/" + victim), dir.file("shared/out.exr"));
        // lchown changes the owner of the link itself, not of its target.
        EXPECT_EQ(::lchown(dir.file("shared/out.exr").c_str(), link_owner, link_owner), 0);
        return Prepared{dir.file("private/" + victim)};
    };
    // The test process is root, so the files it writes are owned by root; the mode is applied
    // after writing.
    const auto owned_by_root = [](const ScratchDirectory& dir, const std::string& name, mode_t mode) {
        const std::string path = dir.write_file(name, "the old image");
        fs::permissions(path, static_cast<fs::perms>(mode));
        return path;
    };
    // The acl directory is owned by nobody, so a run as nobody may create files beside out.exr.
    // Owner rw, group r and mask rw give mode 0660 plus the others bits: 0664 for others 4, and
    // 0666 for others 6.
    const auto with_acl = [&](const ScratchDirectory& dir, unsigned nobody_bits, unsigned others_bits) {
        fs::create_directory(dir.file("acl"));
        EXPECT_EQ(::chown(dir.file("acl").c_str(), kNobody, kNobody), 0);  // nobody may add files there
        const std::string path = owned_by_root(dir, "acl/out.exr", 0644);
        const std::string acl = acl_with_user(6, kNobody, nobody_bits, 4, 6, others_bits);
        EXPECT_EQ(::setxattr(path.c_str(), kAccessControlList, acl.data(), acl.size(), 0), 0);
        return Prepared{path};
    };
    // The undo clears the flag after the row, because an immutable or append-only file cannot be
    // removed with the scratch directory.
    const auto with_flag = [&](const ScratchDirectory& dir, int flag) {
        const std::string path = owned_by_root(dir, "out.exr", 0644);
        if (!set_flags(path, flag)) return Prepared{path, nullptr, "the file system takes no file attributes"};
        return Prepared{path, [path] { set_flags(path, 0); }};
    };

    // Each row runs in a fresh scratch directory. For root's own dangling link every expectation
    // is the default: private/made_by_root.exr is missing before the run and must afterwards hold
    // a kImageSize image.
    const std::vector<Row> rows = {
        {.name = "another user's link in a sticky directory, to a root 0600 file",
         .film = "shared/out.exr",
         .prepare = [&](const ScratchDirectory& dir) {
             // The victim is written after the link is made, so the link ends up pointing at an
             // existing root-only file.
             Prepared prepared = sticky_with_link(dir, "victim.exr", kNobody);
             owned_by_root(dir, "private/victim.exr", 0600);
             return prepared;
         },
         .rendered = false, .status = 5, .kept = true,
         .reason = "another user's link in a sticky world-writable directory"},
        {.name = "another user's dangling link in a sticky directory",
         .film = "shared/out.exr",
         .prepare = [&](const ScratchDirectory& dir) { return sticky_with_link(dir, "made_by_root.exr", kNobody); },
         .rendered = false, .status = 5, .kept = true,
         .reason = "another user's link in a sticky world-writable directory"},
        {.name = "root's own dangling link in a sticky directory is followed",
         .film = "shared/out.exr",
         .prepare = [&](const ScratchDirectory& dir) { return sticky_with_link(dir, "made_by_root.exr", kRoot); }},
        {.name = "0600 target while an unprivileged process opens every new file",
         .film = "out.exr",
         .prepare = [&](const ScratchDirectory& dir) { return Prepared{owned_by_root(dir, "out.exr", 0600)}; },
         .beside = [](const ScratchDirectory& dir) { return watch_as_nobody(dir.path()); }},
        {.name = "a run in another PID namespace storing to the same file",
         .film = "out.exr",
         .prepare = [&](const ScratchDirectory& dir) {
             // The probe uses the same unshare invocation as the concurrent run. A host without
             // that support therefore skips the row instead of failing it.
             if (std::system("unshare -pf --mount-proc true >/dev/null 2>&1") != 0) {
                 return Prepared{"", nullptr, "unshare -pf --mount-proc does not work here"};
             }
             return Prepared{owned_by_root(dir, "out.exr", 0644)};
         },
         .beside = [](const ScratchDirectory& dir) { return run_in_another_pid_namespace(dir.file("scene.xml")); }},
        {.name = "a file named like a temporary file of a dead process",
         .film = "out.exr",
         .prepare = [&](const ScratchDirectory& dir) {
             // Only this file is watched. The row expects a normal successful run that leaves this
             // file's content, mode and owner unchanged.
             return Prepared{owned_by_root(dir, ".out.exr.7ffffffe-0-0.tmp", 0644)};
         },
         .kept = true},
        {.name = "no free inode, an older smaller image",
         .film = "full/out.exr",
         .prepare = [&](const ScratchDirectory& dir) {
             // A tmpfs limited to 8 inodes gets a 4 by 4 image first. Empty files are then created
             // until creation fails or 100 tries pass, so the run can make no new file there.
             const std::string mount_point = dir.file("full");
             fs::create_directory(mount_point);
             if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "nr_inodes=8,mode=0755") != 0) {
                 return Prepared{"", nullptr, "cannot mount a tmpfs here"};
             }
             const std::string path = mount_point + "/out.exr";
             store_image(path, Image3f(4, 4));
             for (int i = 0; std::ofstream(mount_point + "/f" + std::to_string(i)) && i < 100; ++i) {
             }
             // MNT_DETACH detaches the mount even while it is still in use, so the scratch
             // directory can be removed afterwards.
             return Prepared{path, [mount_point] { ::umount2(mount_point.c_str(), MNT_DETACH); }};
         },
         .status = 5, .kept = true, .reason = "No space left on device"},
        {.name = "an ACL lets the running user write",
         .film = "acl/out.exr",
         .prepare = [&](const ScratchDirectory& dir) { return with_acl(dir, 6, 4); },
         .user = kNobody, .owner_after = kNobody},
        {.name = "an ACL forbids the running user to write a 0666 file",
         .film = "acl/out.exr",
         .prepare = [&](const ScratchDirectory& dir) { return with_acl(dir, 4, 6); },
         .user = kNobody, .rendered = false, .status = 5, .kept = true, .reason = "the file is not writable"},
        {.name = "root re-renders a file with an ACL",
         .film = "acl/out.exr",
         .prepare = [&](const ScratchDirectory& dir) { return with_acl(dir, 6, 4); }},
        {.name = "immutable target",
         .film = "out.exr",
         .prepare = [&](const ScratchDirectory& dir) { return with_flag(dir, FS_IMMUTABLE_FL); },
         .rendered = false, .status = 5, .kept = true, .reason = "immutable or append-only"},
        {.name = "append-only target",
         .film = "out.exr",
         .prepare = [&](const ScratchDirectory& dir) { return with_flag(dir, FS_APPEND_FL); },
         .rendered = false, .status = 5, .kept = true, .reason = "immutable or append-only"},
        {.name = "a 256-byte file name",
         .film = std::string(252, 'n') + ".exr",
         .prepare = [](const ScratchDirectory&) { return Prepared{}; },
         .rendered = false, .status = 5, .reason = "File name too long"},
        {.name = "an output that is a symbolic link loop",
         .film = "out.exr",
         .prepare = [](const ScratchDirectory& dir) {
             // The link's target, "out.exr", resolves relative to the link's own directory, so the
             // link points at itself and resolving it loops.
             fs::create_symlink("out.exr", dir.file("out.exr"));
             return Prepared{dir.file("out.exr")};
         },
         .rendered = false, .status = 5, .kept = true, .reason = "Too many levels of symbolic links"},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScratchDirectory dir;
        // 0755 lets nobody traverse the scratch directory to reach the scene and the rows'
        // subdirectories.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        const std::string scene = dir.write_file("scene.xml", scene_storing_to(row.film));
        const Prepared prepared = row.prepare(dir);
        // undo_on_exit is declared after dir, so it is destroyed first, on continue and on a
        // failing ASSERT alike. Any mount or file flag is therefore undone before the scratch
        // directory is removed.
        struct UndoOnExit {
            const Prepared& prepared;
            ~UndoOnExit() {
                if (prepared.undo) prepared.undo();
            }
        } undo_on_exit{prepared};
        // A skipped row is printed in gtest's style but does not mark the test as skipped.
        if (!prepared.skip.empty()) {
            std::printf("[  SKIPPED ] %s: %s\n", row.name.c_str(), prepared.skip.c_str());
            continue;
        }
        // The state and the kernel's write verdict are taken before the run, because the run may
        // replace the file.
        const FileState before = state_of(prepared.watched);
        const bool user_may_write = may_write(row.user, prepared.watched);
        const std::function<bool()> finish_beside = row.beside ? row.beside(dir) : nullptr;
        // Root rows pass no user, so the binary then runs as the test process.
        const test::ProcessResult result =
            test::run_pellux({"--scene_filename", scene}, std::nullopt,
                             row.user == kRoot ? std::nullopt : std::optional<uid_t>(row.user));
        if (finish_beside) {
            EXPECT_TRUE(finish_beside());
        }

        EXPECT_EQ(result.status, row.status) << result.output;
        const std::vector<test::OutputLine> lines = test::parse_output(result.output);
        const bool rendered =
            std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.message == "Begin rendering."; });
        EXPECT_EQ(rendered, row.rendered) << result.output;
        if (!row.reason.empty()) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().level, "error");
            EXPECT_NE(lines.back().message.find(row.reason), std::string::npos) << lines.back().message;
        }
        // For a non-root row, the run must succeed exactly when the kernel lets that user write
        // the watched file. The forbidding ACL row, for example, expects status 5 and a failing
        // access(W_OK) for nobody, even though the mode is 0666.
        if (row.user != kRoot) {
            EXPECT_EQ(user_may_write, row.status == 0) << "the store's verdict differs from the kernel's";
        }
        // Rows without a watched path, such as the over-long name, stop after the output checks.
        if (prepared.watched.empty()) continue;
        const FileState after = state_of(prepared.watched);
        if (row.kept) {
            // The contents are compared as a boolean, so a failure prints only the message and not
            // the file bytes.
            EXPECT_TRUE(after.content == before.content) << "the old content changed";
        } else {
            EXPECT_EQ(load_image(prepared.watched).width(), kImageSize);
        }
        // Mode, owner and ACL are compared only for a file that existed before the run. A path
        // that was missing, like the target of the followed dangling link, is created by the run.
        if (before.content != "missing") {
            EXPECT_EQ(after.mode, before.mode);
            // The ACL row run as nobody expects nobody to own the file afterwards, while its mode
            // and ACL stay as before.
            EXPECT_EQ(after.owner, row.owner_after.value_or(before.owner));
            EXPECT_EQ(after.acl, before.acl);
        }
    }
}

}  // namespace
}  // namespace lumora
