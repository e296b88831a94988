/*
 * Tests cgroup_memory_limit_bytes by writing /proc/self/cgroup text and a mount tree of limit
 * files into a scratch directory, then checking the limit found. The cases cover v2 groups and
 * their ancestors, v2 beside v1 hierarchies, v1 memory controllers and inputs that give 0.
 * usable_memory_bytes is only checked to be positive on the host running the tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/usable_memory.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// A control-group tree with one limit file per entry (path below the root, contents).
void write_tree(const test::ScratchDirectory& root, const std::vector<std::pair<std::string, std::string>>& files) {
    // Parent directories are created first so that nested paths such as a/b/memory.max can be
    // written.
    for (const auto& [path, contents] : files) {
        fs::create_directories(fs::path(root.file(path)).parent_path());
        root.write_file(path, contents);
    }
}

// The smallest limit from the process's group up to the root wins, max counts as no limit, and 0
// means none was found. For /a/b with a/b at max and a at 2 GiB, the result is 2 GiB.
TEST(CgroupMemoryLimit, TakesTheTightestLimitOfTheGroupAndItsAncestors) {
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    const std::string v1_self = "12:pids:/\n4:memory:/docker/abc\n1:cpu,cpuacct:/\n0::/\n";
    struct Case {
        const char* name;
        std::string proc_self_cgroup;
        std::vector<std::pair<std::string, std::string>> files;
        std::uint64_t limit;
    };
    const std::vector<Case> cases = {
        {"v2 group", "0::/user.slice/run-1.scope\n", {{"user.slice/run-1.scope/memory.max", "1073741824\n"}}, kGiB},
        {"v2 parent binds the child", "0::/a/b\n",
         {{"a/b/memory.max", "max\n"}, {"a/memory.max", "2147483648\n"}, {"memory.max", "max\n"}}, 2 * kGiB},
        {"v2 child below its parent", "0::/a/b\n", {{"a/b/memory.max", "536870912\n"}, {"a/memory.max", "2147483648\n"}},
         kGiB / 2},
        {"v2 max everywhere", "0::/a\n", {{"a/memory.max", "max\n"}, {"memory.max", "max\n"}}, 0},
        // A container sees its own group as the root of the mount.
        {"v2 in a container", "0::/\n", {{"memory.max", "1073741824\n"}}, kGiB},
        {"v2 beside v1 hierarchies", "4:memory:/\n0::/x\n", {{"unified/x/memory.max", "1073741824\n"}}, kGiB},
        {"v1 group", v1_self, {{"memory/docker/abc/memory.limit_in_bytes", "1073741824\n"}}, kGiB},
        {"v1 unlimited", v1_self,
         {{"memory/docker/abc/memory.limit_in_bytes", "9223372036854771712\n"}}, 9223372036854771712u},
        {"v1 mounted at the group", v1_self, {{"memory/memory.limit_in_bytes", "3221225472\n"}}, 3 * kGiB},
        {"v1 combined controllers", "3:cpu,memory:/g\n", {{"cpu,memory/g/memory.limit_in_bytes", "4096\n"}}, 4096},
        {"v1 other controllers only", "4:cpu:/g\n", {{"cpu/g/memory.limit_in_bytes", "4096\n"}}, 0},
        {"missing files", v1_self + "0::/a\n", {}, 0},
        {"unreadable contents", "0::/a\n", {{"a/memory.max", "lots\n"}, {"memory.max", "\n"}}, 0},
        {"malformed lines", "garbage\n0:\n::relative\n", {{"memory.max", "4096\n"}}, 0},
        {"no /proc/self/cgroup", "", {{"memory.max", "4096\n"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ScratchDirectory root;
        write_tree(root, c.files);
        // The root argument points the search at the scratch tree, so each case reads only the
        // files it wrote.
        EXPECT_EQ(cgroup_memory_limit_bytes(c.proc_self_cgroup, root.path().string()), c.limit);
    }
    EXPECT_GT(usable_memory_bytes(), 0u);
}

}  // namespace
}  // namespace lumora
