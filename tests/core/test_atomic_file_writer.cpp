#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> entries(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const FileWriteError& e) {
        return e.what();
    }
    return "no error";
}

TEST(AtomicFileWriter, CommitReplacesTheTargetWithEverythingWrittenAndSeeksOverwrite) {
    const test::ScratchDirectory dir;
    const std::string target = dir.write_file("out.bin", "old content");
    const std::string big(200000, 'x');  // more than the writer buffers at once
    {
        AtomicFileWriter file(target);
        file.write("header..", 8);
        file.write(big.data(), big.size());
        EXPECT_EQ(file.position(), 8 + big.size());
        file.seek(6);  // fill in a field written earlier, as OpenEXR does with its offsets
        file.write("42", 2);
        file.seek(8 + big.size());
        file.write("end", 3);
        EXPECT_EQ(read_file(target), "old content");  // nothing visible before the commit
        file.commit();
    }
    EXPECT_EQ(read_file(target), "header42" + big + "end");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.bin"});
    // A new file gets the mode a plain create gives, not a temporary file's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

TEST(AtomicFileWriter, LinkedTargetIsReplacedWhereTheLinkPoints) {
    const test::ScratchDirectory dir;
    fs::create_directory(dir.file("real"));
    const std::string real = dir.write_file("real/out.bin", "old");
    fs::create_symlink("real/out.bin", dir.file("link.bin"));
    AtomicFileWriter file(dir.file("link.bin"));
    file.write("new", 3);
    file.commit();
    EXPECT_TRUE(fs::is_symlink(dir.file("link.bin")));
    EXPECT_EQ(read_file(real), "new");
    EXPECT_EQ(entries(dir.file("real")), std::vector<std::string>{"out.bin"});
}

TEST(AtomicFileWriter, FailedStoreLeavesTheOldFileAndNoTemporaryFile) {
    const std::string big(300000, 'y');
    struct Case {
        const char* name;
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ScratchDirectory dir;
        const std::string target = dir.write_file("out.bin", "old content");
        std::string message = "no error";
        {
            test::FailingWrites disk(c.fail_from_byte);
            AtomicFileWriter file(target);
            message = failure_of([&] {
                file.write(big.data(), big.size());
                if (!c.abandon) file.commit();
            });
            if (*c.reason != '\0') {
                EXPECT_EQ(file.failure(), c.reason);
                // Later calls (a destructor that cannot throw) still fail with the reason.
                EXPECT_EQ(failure_of([&] { file.commit(); }), message);
            }
        }
        EXPECT_EQ(message, *c.reason ? target + ": " + c.reason : "no error");
        EXPECT_EQ(read_file(target), "old content");
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.bin"});
    }
}

TEST(AtomicFileWriter, PlacesThatCannotTakeTheFileAreReportedWithTheOsError) {
    const test::ScratchDirectory dir;
    dir.write_file("file", "x");
    fs::create_directory(dir.file("directory"));
    fs::create_directory(dir.file("busy.bin"));
    dir.write_file("busy.bin/inside", "keeps the directory from being replaced");
    const std::pair<std::string, std::string> cases[] = {
        {"missing/out.bin", "cannot create a temporary file in its directory: No such file or directory"},
        {"file/out.bin", "cannot create a temporary file in its directory: Not a directory"},
        {"busy.bin", "cannot replace it: Is a directory"},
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
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"busy.bin", "directory", "file"}));
    }
    EXPECT_EQ(failure_of([&] { check_file_writable(dir.file("directory/new.bin")); }), "no error");
    EXPECT_TRUE(fs::is_empty(dir.file("directory")));
}

}  // namespace
}  // namespace lumora
