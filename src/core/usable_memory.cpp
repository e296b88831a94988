#include "core/usable_memory.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace lumora {
namespace {

// The first line of a small control-group file as a byte count; nothing for "max", for a
// missing or unreadable file and for anything that is not a plain number.
std::optional<std::uint64_t> read_limit(const std::string& path) {
    std::ifstream file(path);
    std::string text;
    if (!file || !std::getline(file, text)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || last == text.data() || (last != end && *last != ' ')) {
        return std::nullopt;
    }
    return value;
}

// The group's own directory and each ancestor up to the hierarchy's root, tightest limit kept.
// In a container the group path names the group as the host sees it while the mount shows
// that group as its root, so the directories that do not exist are simply not counted.
std::uint64_t tightest_limit(const std::string& hierarchy_root, std::string group, const char* file_name) {
    std::uint64_t limit = 0;
    while (true) {
        while (!group.empty() && group.back() == '/') {
            group.pop_back();
        }
        if (const auto value = read_limit(hierarchy_root + group + "/" + file_name); value && *value > 0) {
            limit = limit == 0 ? *value : std::min(limit, *value);
        }
        if (group.empty()) {
            return limit;
        }
        group.erase(group.rfind('/') == std::string::npos ? 0 : group.rfind('/'));
    }
}

bool names_memory_controller(std::string_view controllers) {
    while (!controllers.empty()) {
        const auto comma = controllers.find(',');
        if (controllers.substr(0, comma) == "memory") {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        controllers.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

std::optional<std::uint64_t> parse_memory_override(const char* text) {
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    const std::string_view value(text);
    std::uint64_t number = 0;
    const auto [last, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || last == value.data() || number == 0) {
        return std::nullopt;
    }
    const std::string_view unit = value.substr(static_cast<std::size_t>(last - value.data()));
    int shift = 0;
    if (unit == "K") {
        shift = 10;
    } else if (unit == "M") {
        shift = 20;
    } else if (unit == "G") {
        shift = 30;
    } else if (!unit.empty()) {
        return std::nullopt;
    }
    if (number > (UINT64_MAX >> shift)) {
        return std::nullopt;
    }
    return number << shift;
}

std::uint64_t cgroup_memory_limit_bytes(std::string_view proc_self_cgroup, const std::string& cgroup_root) {
    std::uint64_t limit = 0;
    const auto keep = [&limit](std::uint64_t value) {
        if (value != 0) {
            limit = limit == 0 ? value : std::min(limit, value);
        }
    };
    // Lines are "hierarchy-id:controllers:path"; the unified hierarchy has id 0 and no
    // controllers.
    while (!proc_self_cgroup.empty()) {
        const auto newline = proc_self_cgroup.find('\n');
        const std::string_view line = proc_self_cgroup.substr(0, newline);
        proc_self_cgroup.remove_prefix(newline == std::string_view::npos ? proc_self_cgroup.size() : newline + 1);
        const auto first = line.find(':');
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) {
            continue;
        }
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string group(line.substr(second + 1));
        if (group.empty() || group.front() != '/') {
            continue;
        }
        if (id == "0" && controllers.empty()) {
            // Mounted at the root on its own, or under "unified" beside the v1 hierarchies.
            keep(tightest_limit(cgroup_root, group, "memory.max"));
            keep(tightest_limit(cgroup_root + "/unified", group, "memory.max"));
        } else if (names_memory_controller(controllers)) {
            keep(tightest_limit(cgroup_root + "/" + std::string(controllers), group, "memory.limit_in_bytes"));
        }
    }
    return limit;
}

std::uint64_t resident_memory_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size_pages = 0;
    std::uint64_t resident_pages = 0;
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (!(statm >> size_pages >> resident_pages) || page_size <= 0) {
        return 0;
    }
    return resident_pages * static_cast<std::uint64_t>(page_size);
}

std::uint64_t usable_memory_bytes() {
    static const std::uint64_t bytes = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page_size = sysconf(_SC_PAGE_SIZE);
        std::uint64_t usable = pages > 0 && page_size > 0
                                   ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
                                   : 0;
        std::ifstream file("/proc/self/cgroup");
        const std::string groups{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        const std::uint64_t group_limit = cgroup_memory_limit_bytes(groups, "/sys/fs/cgroup");
        if (group_limit != 0) {
            usable = usable == 0 ? group_limit : std::min(usable, group_limit);
        }
        // Lowers the figure below what the machine and its control group allow, so that a
        // test (or a user sharing the machine) can hold a run to less; it never raises it.
        if (const auto lowered = parse_memory_override(std::getenv(kUsableMemoryVariable)); lowered) {
            usable = usable == 0 ? *lowered : std::min(usable, *lowered);
        }
#ifdef PELLUX_FUZZING
        // The fuzz targets run under a 2 GB memory limit and a 10 s limit per input, with the
        // sanitizers slowing every write: what fits the machine but not those limits must be
        // refused like what does not fit, not reported as a finding. A valid file may claim
        // that much in a few bytes (an arithmetic-coded JPEG of 16427 x 4608 pixels took 11 s
        // to decode into its 908 MB image); 256 MiB of image decodes in a few seconds.
        usable = std::min<std::uint64_t>(usable, std::uint64_t{256} << 20);
#endif
        return usable;
    }();
    return bytes;
}

}  // namespace lumora
