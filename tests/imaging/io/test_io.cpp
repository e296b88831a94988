#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "imaging/io/io.h"
#include "scratch_directory.h"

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

TEST(StoreImage, RefusesSuffixesOtherThanLowerCaseExrAndPng) {
    test::ScratchDirectory dir;
    const Image3f image(2, 2);
    for (const char* name : {"out.jpg", "out.PNG", "out.Exr", "out.tga", "out"}) {
        EXPECT_EQ(error_of([&] { store_image(dir.file(name), image); }), "Invalid file extension")
            << name;
        EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
    }
}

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

TEST(LoadImage, UnreadablePngIsAnErrorNotAnImage) {
    test::ScratchDirectory dir;
    const std::string corrupt = dir.write_file("corrupt.png", "not a png at all");
    std::filesystem::create_directory(dir.file("folder.png"));
    for (const std::string& path : {corrupt, dir.file("folder.png")}) {
        EXPECT_EQ(error_of([&] { load_image(path); }), "Could not read PNG file \"" + path + "\".");
    }
}

TEST(LoadImageAsImage4f, ChecksExistenceThenSuffix) {
    test::ScratchDirectory dir;
    const std::string missing = dir.file("missing.png");
    EXPECT_EQ(error_of([&] { load_image_asImage4f(missing); }),
              "File \"" + missing + "\" does not exist.");
    const std::string exr = dir.write_file("texture.exr", "x");
    EXPECT_EQ(error_of([&] { load_image_asImage4f(exr); }), "Invalid file extension");
    const std::string corrupt = dir.write_file("corrupt.png", "x");
    EXPECT_EQ(error_of([&] { load_image_asImage4f(corrupt); }), "Invalid file format");
}

}  // namespace
}  // namespace lumora
