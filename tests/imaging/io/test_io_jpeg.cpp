#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

#include "imaging/io/io.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

// Writes a uniform width x height JPEG of one pixel value, stored losslessly enough to
// read back exactly: quality 100 and no colour transform.
void write_uniform_jpeg(const std::string& path, int width, int height, J_COLOR_SPACE space,
                        const std::vector<JSAMPLE>& pixel) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = width;
    info.image_height = height;
    info.input_components = static_cast<int>(pixel.size());
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, space);
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row;
    for (int x = 0; x < width; ++x) {
        row.insert(row.end(), pixel.begin(), pixel.end());
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string error_of(const std::string& path) {
    try {
        load_image(path);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(JpegReader, ColourAndGreyDecodeToRgbBytesOver255) {
    test::ScratchDirectory dir;
    const std::string rgb = dir.file("rgb.jpg");
    write_uniform_jpeg(rgb, 24, 9, JCS_RGB, {255, 128, 0});
    const Image3f colour = load_image(rgb);
    ASSERT_EQ(colour.width(), 24);
    ASSERT_EQ(colour.height(), 9);
    for (const auto& [x, y] : {std::pair{0, 0}, {23, 8}, {11, 4}}) {
        EXPECT_EQ(colour(x, y, 0), 1.0f);
        EXPECT_EQ(colour(x, y, 1), 128.0f / 255.0f);
        EXPECT_EQ(colour(x, y, 2), 0.0f);
    }

    const std::string grey = dir.file("grey.jpg");
    write_uniform_jpeg(grey, 17, 3, JCS_GRAYSCALE, {200});
    const Image3f grey_image = load_image(grey);
    ASSERT_EQ(grey_image.width(), 17);
    ASSERT_EQ(grey_image.height(), 3);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(grey_image(16, 2, c), 200.0f / 255.0f);
    }
}

TEST(JpegReader, UndecodableFilesRaiseErrorsNamingTheFile) {
    test::ScratchDirectory dir;
    const std::string valid = dir.file("valid.jpg");
    write_uniform_jpeg(valid, 16, 16, JCS_RGB, {1, 2, 3});
    const std::string cmyk = dir.file("cmyk.jpg");
    write_uniform_jpeg(cmyk, 8, 8, JCS_CMYK, {1, 2, 3, 4});
    std::filesystem::create_directory(dir.file("folder.jpg"));

    const std::string cases[] = {
        dir.write_file("garbage.jpg", "GIF89a, not a JPEG"),
        dir.write_file("empty.jpg", ""),
        dir.write_file("cut_header.jpg", read_bytes(valid).substr(0, 30)),
        cmyk,
        dir.file("folder.jpg"),
    };
    for (const std::string& path : cases) {
        const std::string message = error_of(path);
        EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
    }
    EXPECT_NE(error_of(cases[0]).find("Not a JPEG file"), std::string::npos) << error_of(cases[0]);
    EXPECT_NE(error_of(cmyk).find("CMYK"), std::string::npos);
    EXPECT_THROW(load_image_jpeg(dir.file("missing.jpg").c_str()), std::runtime_error);
}

}  // namespace
}  // namespace lumora
