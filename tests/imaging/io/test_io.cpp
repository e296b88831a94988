/*
 * Tests image storing and loading through their error messages and the files left behind. error_of
 * returns the text of any std::exception a call throws, or "no error", so each case compares one
 * string. Store tests check suffix refusals, failed writes under test::FailingWrites that must
 * leave the old file and no extra entry, and check_image_writable, which refuses without writing.
 * Load tests check the order of name, existence and suffix checks, and the messages for unreadable
 * or non-regular files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <functional>
#include <stdexcept>
#include <string>

#include "support/failing_writes.h"
#include "imaging/io/io.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// The extension runs from the last dot anywhere in the path, so a dot in a directory name yields
// .v2/texture. No dot gives an empty string, and a trailing dot gives the dot alone.
TEST(ExtractFileExtension, SearchesTheWholePathBackwards) {
    const std::pair<std::string, std::string> cases[] = {
        {"scene/image.png", ".png"},
        {"archive.tar.gz", ".gz"},
        {"scenes.v2/texture", ".v2/texture"},
        {"texture", ""},
        {"", ""},
        {"name.", "."},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(extract_file_extension(path), expected) << path;
    }
}

// Matching is case-sensitive, a name with no suffix is refused too, and no file is created for a
// refused name.
TEST(StoreImage, RefusesSuffixesOtherThanLowerCaseExrAndPng) {
    test::ScratchDirectory dir;
    const Image3f image(2, 2);
    for (const char* name : {"out.jpg", "out.PNG", "out.Exr", "out.tga", "out"}) {
        EXPECT_EQ(error_of([&] { store_image(dir.file(name), image); }),
                  "Invalid file extension: \"" + dir.file(name) +
                      "\" (images are stored as \".exr\" or \".png\", in lower case)")
            << name;
        EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StoreImage, FailedStoreLeavesTheOldFileByteIdenticalAndNoTemporaryFile) {
    // Noise, so that both formats write far more than a few buffers' worth.
    Image3f image(256, 256);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::generate(image.data(), image.data() + image.element_count(), [&] { return value(random); });
    struct Case {
        const char* name;
        std::uint64_t fail_from_byte;
        std::string message;  // %s stands for the path
    };
    // Offset 0 fails the first write, and the larger offsets fail partway through the data. Each
    // format words the error differently, but both include the path and the system error text.
    const Case cases[] = {
        {"out.exr", 0, "Could not write image file %s: cannot write: No space left on device"},
        {"out.exr", 300000, "Could not write image file %s: cannot write: No space left on device"},
        {"out.png", 0, "Store PNG: Set jumpbuf failed (%s): cannot write: No space left on device"},
        {"out.png", 100000, "Store PNG: Set jumpbuf failed (%s): cannot write: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " failing from byte " + std::to_string(c.fail_from_byte));
        const test::ScratchDirectory dir;
        const std::string path = dir.write_file(c.name, "the previous image");
        std::string expected = c.message;
        expected.replace(expected.find("%s"), 2, path);
        {
            // Writes fail from the given byte on while disk is in scope; the braces end it before
            // the file is read back and stored again.
            const test::FailingWrites disk(c.fail_from_byte);
            EXPECT_EQ(error_of([&] { store_image(path, image); }), expected);
        }
        EXPECT_EQ(read_file(path), "the previous image");
        // Exactly one entry remains, so the failed store left nothing beside the target.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1);
        // Without the fault the same store replaces the file with the complete image.
        store_image(path, image);
        const Image3f stored = load_image(path);
        EXPECT_EQ(stored.width(), 256);
        // Still one entry after a good store: the new image took the original name instead of
        // sitting beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

// check_image_writable refuses a bad or empty suffix, a missing directory and a target that is a
// directory, and accepts both valid suffixes.
TEST(StoreImage, CheckFindsWhatTheStoreWouldRefuseWithoutWriting) {
    const test::ScratchDirectory dir;
    std::filesystem::create_directory(dir.file("taken.png"));
    const std::pair<std::string, std::string> cases[] = {
        {"out.tga", "Invalid file extension: \"%s\" (images are stored as \".exr\" or \".png\", in lower case)"},
        {"", "Invalid file extension: \"%s\" (images are stored as \".exr\" or \".png\", in lower case)"},
        {"no_such_dir/out.exr", "Could not write image file %s: cannot open its directory: "
                                "No such file or directory"},
        {"taken.png", "Could not write image file %s: cannot replace it: Is a directory"},
        {"out.exr", "no error"},
        {"out.png", "no error"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        std::string expected = message;
        // The success cases have no %s, so they expect the literal "no error".
        if (const auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, path);
        EXPECT_EQ(error_of([&] { check_image_writable(path); }), expected);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
              1);  // only taken.png
}

// A name without a dot fails before the existence check, and a missing file fails before its
// suffix is looked at. So missing.bmp is reported missing rather than unsupported.
TEST(LoadImage, ReportsNameExistenceAndSuffixProblemsInThatOrder) {
    test::ScratchDirectory dir;
    const std::string no_dot = dir.write_file("texture", "x");
    const std::string bitmap = dir.write_file("texture.bmp", "x");
    const std::string upper = dir.write_file("texture.PNG", "x");
    std::filesystem::create_directory(dir.file("maps.d"));
    const std::string dotted_dir = dir.write_file("maps.d/texture", "x");
    const std::string missing = dir.file("missing.bmp");

    const std::pair<std::string, std::string> cases[] = {
        {no_dot, "A filename (\"" + no_dot + "\") has been provided without an extension."},
        {missing, "File \"" + missing + "\" does not exist."},
        {bitmap, "Unsupported file extension (\".bmp\")."},
        {upper, "Unsupported file extension (\".PNG\")."},
        {dotted_dir, "Unsupported file extension (\".d/texture\")."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { load_image(c.first); }), c.second) << c.first;
    }
}

TEST(LoadImage, UnreadablePngIsAnErrorThatSaysWhy) {
    test::ScratchDirectory dir;
    const std::string corrupt = dir.write_file("corrupt.png", "not a png at all");
    // A .png that fails to decode reports the path and the decoder's reason.
    EXPECT_EQ(error_of([&] { load_image(corrupt); }),
              "Could not read PNG file \"" + corrupt + "\": Invalid file format: Not a PNG file");
    // Neither reader opens what is not a regular file.
    std::filesystem::create_directory(dir.file("folder.png"));
    const std::string folder = dir.file("folder.png");
    const std::string refusal = "Image file \"" + folder + "\" cannot be read: it is a directory, not a regular file.";
    EXPECT_EQ(error_of([&] { load_image(folder); }), refusal);
    EXPECT_EQ(error_of([&] { load_image_asImage4f(folder); }), refusal);
}

// The alpha reader accepts only lower-case .png. A corrupt .png here gives a bare format error
// without the path, unlike load_image.
TEST(LoadImageAsImage4f, ChecksExistenceThenSuffix) {
    test::ScratchDirectory dir;
    const std::string missing = dir.file("missing.png");
    EXPECT_EQ(error_of([&] { load_image_asImage4f(missing); }),
              "File \"" + missing + "\" does not exist.");
    const std::string exr = dir.write_file("texture.exr", "x");
    EXPECT_EQ(error_of([&] { load_image_asImage4f(exr); }),
              "Invalid file extension: \"" + exr + "\" (only \".png\" files are read with alpha, in lower case)");
    const std::string corrupt = dir.write_file("corrupt.png", "x");
    EXPECT_EQ(error_of([&] { load_image_asImage4f(corrupt); }), "Invalid file format: Read Error");
}

}  // namespace
}  // namespace lumora
