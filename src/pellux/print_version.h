#pragma once

#include <string>

namespace lumora {

// Source-control state of the tree the program was built from; defined in a source the
// build generates.
struct VersionInfo {
    static const char git_hash[40];  // 40 hexadecimal digits, not terminated
    static const bool git_is_workspace_dirty;
};

void print_boost_version();
void print_open_exr_version();  // OpenEXR, then Imath
void print_one_tbb_version();
void print_embree_version();

// The 40 characters of VersionInfo::git_hash.
std::string get_git_commit_hash();

}  // namespace lumora
