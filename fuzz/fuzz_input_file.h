#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace lumora::fuzz {

// A directory of this process alone (libFuzzer's -jobs run several at once), removed at exit.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pellux_fuzz_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Replaces the file's content with the bytes and answers its path.
    std::string write(const std::string& name, const void* data, std::size_t size) const {
        const std::string path = file(name);
        FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr || (size > 0 && std::fwrite(data, 1, size, out) != size)) {
            std::perror(path.c_str());
            std::abort();
        }
        std::fclose(out);
        return path;
    }

private:
    std::filesystem::path path_;
};

inline const ScratchDirectory& scratch() {
    static const ScratchDirectory directory;
    return directory;
}

// Writes the input where a loader expects a file of that name.
inline std::string write_input(const std::string& name, const std::uint8_t* data, std::size_t size) {
    return scratch().write(name, data, size);
}

// Runs one load of an input: a refusal by exception is a clean outcome; a crash, a
// sanitizer report, a hang or a huge allocation is a finding.
template <typename Load>
void load_or_refuse(Load&& load) {
    try {
        load();
    } catch (const std::exception&) {
        // A clean refusal.
    }
}

}  // namespace lumora::fuzz
