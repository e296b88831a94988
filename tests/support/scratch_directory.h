/*
 * Gives each test its own temporary directory. The constructor creates a uniquely named directory,
 * file and write_file build paths and write bytes inside it, and the destructor restores owner
 * permissions before deleting the whole tree. Copying is deleted so that only one object ever
 * removes the directory.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumora::test {

// A fresh directory under the system's temporary directory, removed with its contents.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pellux_test_XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so pattern must be a writable buffer, and
        // afterwards it holds the created path.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        // A test may have locked the directory itself.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        // Failures land in ignored, so the destructor never throws. A failed removal just leaves
        // the directory behind.
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::string file(std::string_view name) const { return (path_ / name).string(); }

    std::string write_file(std::string_view name, std::string_view bytes) const {
        const std::string path = file(name);
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

private:
    std::filesystem::path path_;
};

}  // namespace lumora::test
