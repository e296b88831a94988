/*
 * Tests JPEG loading through load_image and load_image_jpeg. Each test writes JPEG files into a
 * scratch directory, either with libjpeg directly or with the test support builders, then loads
 * them and checks dimensions, float pixel values or the text of the std::runtime_error thrown.
 * read_bytes lets a test cut or edit a file's bytes before writing it back, and error_of turns a
 * load into the message it throws, or "no error". The cases cover colour and grey decoding,
 * undecodable inputs, truncated, corrupt or oversized files, files that are valid but odd, and the
 * bound on the number of scans.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

#include "imaging/io/io.h"
#include "imaging/io/jpeg_files.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

// Writes a uniform width x height JPEG of one pixel value, stored losslessly enough to
// read back exactly: quality 100 and no colour transform.
void write_uniform_jpeg(const std::string& path, int width, int height, J_COLOR_SPACE space,
                        const std::vector<JSAMPLE>& pixel) {
    // ASSERT_NE in a void helper returns from the helper only; the calling test carries on and
    // fails later when the file cannot be read.
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // With libjpeg's standard error manager, a fatal error while writing prints a message and
    // exits the process instead of throwing.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = width;
    info.image_height = height;
    // The sample count per pixel sets the components: 3 for RGB, 1 for grey, 4 for CMYK.
    info.input_components = static_cast<int>(pixel.size());
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    // jpeg_set_defaults would pick YCbCr for RGB input; forcing the stored colour space to match
    // the input skips the RGB to YCbCr conversion, whose rounding would stop values from reading
    // back exactly.
    jpeg_set_colorspace(&info, space);
    // Quality 100 makes every quantisation step 1, and a uniform image has no detail to lose, so
    // 255, 128 and 0 decode unchanged; TRUE keeps the tables baseline-compatible.
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    // The image is uniform, so one row of width times components samples (24 x 3 = 72 for the RGB
    // test) is built once and written for every scanline.
    std::vector<JSAMPLE> row;
    for (int x = 0; x < width; ++x) {
        row.insert(row.end(), pixel.begin(), pixel.end());
    }
    // jpeg_write_scanlines advances next_scanline, which ends the loop after image_height rows.
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Finishing flushes the last data and the end marker before the struct is destroyed and the
    // file closed.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only std::runtime_error is caught, so any other exception escapes and fails the test; a
// successful load returns "no error", which then fails the message checks.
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
    // Two corners and the centre: (23, 8) is the last pixel of the 24 x 9 image.
    for (const auto& [x, y] : {std::pair{0, 0}, {23, 8}, {11, 4}}) {
        EXPECT_EQ(colour(x, y, 0), 1.0f);
        // Exact equality depends on the lossless writer above: a stored 128 must become exactly
        // 128 / 255.
        EXPECT_EQ(colour(x, y, 1), 128.0f / 255.0f);
        EXPECT_EQ(colour(x, y, 2), 0.0f);
    }

    const std::string grey = dir.file("grey.jpg");
    write_uniform_jpeg(grey, 17, 3, JCS_GRAYSCALE, {200});
    const Image3f grey_image = load_image(grey);
    ASSERT_EQ(grey_image.width(), 17);
    ASSERT_EQ(grey_image.height(), 3);
    // A one-channel file is spread into all three channels with the same value.
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(grey_image(16, 2, c), 200.0f / 255.0f);
    }
}

// Every undecodable input must give an error whose message contains the path in double quotes.
TEST(JpegReader, UndecodableFilesRaiseErrorsNamingTheFile) {
    test::ScratchDirectory dir;
    const std::string valid = dir.file("valid.jpg");
    write_uniform_jpeg(valid, 16, 16, JCS_RGB, {1, 2, 3});
    const std::string cmyk = dir.file("cmyk.jpg");
    // A well-formed four-component CMYK file, which the reader refuses with a message naming CMYK.
    write_uniform_jpeg(cmyk, 8, 8, JCS_CMYK, {1, 2, 3, 4});
    // A directory with a .jpg name exists but cannot be read as a file.
    std::filesystem::create_directory(dir.file("folder.jpg"));

    // A GIF signature, an empty file and the first 30 bytes of a valid file, which stop inside the
    // header.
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
    // The garbage file's message carries libjpeg's own text.
    EXPECT_NE(error_of(cases[0]).find("Not a JPEG file"), std::string::npos) << error_of(cases[0]);
    EXPECT_NE(error_of(cmyk).find("CMYK"), std::string::npos);
    // load_image_jpeg, called directly with a C string, also throws for a file that does not
    // exist.
    EXPECT_THROW(load_image_jpeg(dir.file("missing.jpg").c_str()), std::runtime_error);
}

// A JPEG of noise, so that its scan data is long enough to cut.
std::string noise_jpeg(const test::ScratchDirectory& dir, int size) {
    // The path is the same on every call, so a second call overwrites the file.
    const std::string path = dir.file("noise.jpg");
    FILE* file = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = size;
    info.image_height = size;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // Default settings: YCbCr storage and libjpeg's default quality, unlike write_uniform_jpeg.
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(size) * 3);
    // A fixed seed makes the file the same on every run, so the byte counts in the expected
    // messages hold.
    unsigned state = 1;
    while (info.next_scanline < info.image_height) {
        // A 32-bit linear congruential step that wraps modulo 2^32; the top 8 bits become each
        // sample, and noise compresses poorly, which gives long scan data.
        for (JSAMPLE& sample : row) sample = static_cast<JSAMPLE>((state = state * 1103515245u + 12345u) >> 24);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
    return read_bytes(path);
}

// Missing or corrupt scan data is an error (libjpeg itself only warns and fills in grey),
// and a header claiming more pixels than the file can hold is refused before allocating.
TEST(JpegReader, TruncatedCorruptAndOverclaimingFilesAreErrors) {
    test::ScratchDirectory dir;
    const std::string valid = noise_jpeg(dir, 64);
    // FF C0 starts the baseline frame header, which holds the image dimensions.
    const std::size_t sof = valid.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // Keeps the first keep bytes and then rewrites the claimed dimensions with test::claim_size.
    const auto claiming = [&](int width, int height, std::size_t keep) {
        std::string bytes = valid.substr(0, keep);
        test::claim_size(bytes, width, height);
        return bytes;
    };
    std::string corrupt = valid;
    const std::size_t scan = valid.find("\xFF\xDA");
    // From 40 bytes after the start-of-scan marker, every 7th byte becomes 0xFF, which in
    // entropy-coded data starts a marker; the last two bytes, the end marker, are left alone.
    for (std::size_t i = scan + 40; i < corrupt.size() - 2; i += 7) corrupt[i] = static_cast<char>(0xFF);
    // The 704-byte prefix holds 81 bytes of scan data according to the expected messages; 200 x
    // 200 passes that check and then fails as truncated, and an empty reason checks the prefix
    // only.
    const std::pair<std::string, std::string> cases[] = {
        {claiming(20000, 20000, 704), "it claims 20000 x 20000 pixels, more than its 81 bytes of scan data can hold"},
        {claiming(600, 600, 704), "it claims 600 x 600 pixels, more than its 81 bytes of scan data can hold"},
        {claiming(200, 200, 704), "Premature end of JPEG file"},
        {valid.substr(0, valid.size() / 2), "Premature end of JPEG file"},
        {corrupt, ""},
    };
    for (const auto& [bytes, reason] : cases) {
        SCOPED_TRACE(reason);
        // Each case overwrites the same file.
        const std::string path = dir.write_file("hostile.jpg", bytes);
        const std::string message = error_of(path);
        // rfind with position 0 returns 0 only when the message starts with the expected text.
        EXPECT_EQ(message.rfind("JPEG: could not decode \"" + path + "\": " + reason, 0), 0u) << message;
    }
}

// Only scan data justifies a Huffman-coded file's size: comments padding it justify none.
// Arithmetic coding can code a block in far less than a bit, so its files are held to the
// memory check alone; and a warning that loses no pixel does not refuse a file.
TEST(JpegReader, ScanDataJustifiesHuffmanPixelsAndValidFilesLoad) {
    test::ScratchDirectory dir;
    // A 65500 x 10900 header padded with 87 KiB of comments; the check stops before the byte
    // count, so only the claim is pinned.
    const std::string padded = dir.write_file("padded.jpg", test::padded_jpeg(65500, 10900, 87 * 1024));
    const std::string message = error_of(padded);
    EXPECT_EQ(message.rfind("JPEG: could not decode \"" + padded + "\": it claims 65500 x 10900 pixels, more than its ",
                            0),
              0u)
        << message;

    const std::string arithmetic = test::uniform_jpeg(2048, 2048, {77}, test::JpegCoding::Arithmetic);
    // So small that one bit per block would not fit.
    ASSERT_LT(arithmetic.size() * 8 * 32 * 32, std::size_t{2048} * 2048);
    std::string stray = test::uniform_jpeg(40, 24, {255, 128, 0});
    ASSERT_EQ(stray.substr(stray.size() - 2), "\xFF\xD9");
    // The stray bytes make libjpeg warn while every pixel still decodes, so this file must load.
    stray.insert(stray.size() - 2, "\x01\x02\x03");  // "3 extraneous bytes before marker 0xd9"
    const struct {
        std::string bytes;
        int width, height;
        float red, green;
    } valid[] = {
        {arithmetic, 2048, 2048, 77.0f / 255.0f, 77.0f / 255.0f},
        {stray, 40, 24, 1.0f, 128.0f / 255.0f},
    };
    for (const auto& v : valid) {
        // Both files are written to the same name in turn.
        const Image3f image = load_image(dir.write_file("valid.jpg", v.bytes));
        ASSERT_EQ(image.width(), v.width);
        ASSERT_EQ(image.height(), v.height);
        // A tolerance of two 8-bit steps covers the rounding of these lossy files; only the last
        // pixel is checked.
        EXPECT_NEAR(image(v.width - 1, v.height - 1, 0), v.red, 2.0f / 255.0f);
        EXPECT_NEAR(image(v.width - 1, v.height - 1, 1), v.green, 2.0f / 255.0f);
    }
}

// Each scan passes over the whole image, so the number of scans is bounded, where
// libjpeg-turbo's own tools bound it; real files have about ten.
TEST(JpegReader, FilesOfMoreThan500ScansAreRefused) {
    test::ScratchDirectory dir;
    // 500 scans is the limit and must still load.
    const std::string within = dir.write_file("within.jpg", test::progressive_jpeg_of_scans(64, 48, 500));
    const Image3f image = load_image(within);
    EXPECT_EQ(image.width(), 64);
    EXPECT_EQ(image.height(), 48);

    const std::string beyond = dir.write_file("beyond.jpg", test::progressive_jpeg_of_scans(64, 48, 501));
    // One scan over the limit gives exactly this message.
    EXPECT_EQ(error_of(beyond),
              "JPEG: could not decode \"" + beyond + "\": it has more than 500 scans, the most that are read");
}

}  // namespace
}  // namespace lumora
