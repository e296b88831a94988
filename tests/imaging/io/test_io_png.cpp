/*
 * Tests PNG reading and writing. write_png encodes a PngSpec with libpng; the readers decode it,
 * and the tests compare 8-bit RGBA bytes, float values or the error. On failure, load_image_png
 * returns null while load_image_png_as_Image4b and load_image throw std::runtime_error. Further
 * cases cover header dimensions the file cannot hold, which are refused before pixels are
 * allocated, files that cannot be opened, and store_image, whose 8-bit output is checked against a
 * truncating and clamping rule.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "imaging/io/io.h"
#include "support/png_files.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

// A PNG file as the encoder sees it: rows of samples in the file's own format.
struct PngSpec {
    // Label shown by SCOPED_TRACE.
    const char* name;
    int color_type;
    int bit_depth;
    // Width in pixels; the height is the number of rows.
    int width;
    // Samples smaller than a byte are packed with the high bits first, so the 1-bit row 0b10100000
    // of width 3 holds 1, 0, 1; 16-bit samples take two bytes, high byte first.
    std::vector<std::vector<png_byte>> rows;  // packed file bytes per row
    std::vector<png_color> palette;
    // Entry i is the alpha of palette index i; indices past the end stay opaque.
    std::vector<png_byte> transparency;  // tRNS entries of a palette
    bool interlaced = false;
    // Left empty by tests that do not compare bytes.
    std::vector<unsigned char> expected_rgba;  // decoded 8-bit RGBA, row by row
};

void write_png(const std::string& path, const PngSpec& spec) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // With no error callbacks, libpng reports a write error by long-jumping to png_jmpbuf.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 when first called; if libpng jumps back after an error it returns nonzero,
    // and the assertion fails and returns from the helper.
    ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
    png_init_io(png, file);
    png_set_IHDR(png, info, spec.width, static_cast<png_uint_32>(spec.rows.size()), spec.bit_depth,
                 spec.color_type, spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty()) {
        png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    }
    if (!spec.transparency.empty()) {
        // nullptr for the colour value, because a palette image takes its transparency from the
        // alpha array.
        png_set_tRNS(png, info, spec.transparency.data(), static_cast<int>(spec.transparency.size()),
                     nullptr);
    }
    png_write_info(png, info);
    std::vector<png_bytep> rows;
    for (const auto& row : spec.rows) {
        // png_write_image takes non-const row pointers.
        rows.push_back(const_cast<png_bytep>(row.data()));
    }
    // With Adam7 set, png_write_image writes all seven passes from the full rows.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

std::vector<unsigned char> bytes_of(const Image4b& image) {
    // element_count covers every sample, four per pixel for Image4b.
    return {image.data(), image.data() + image.element_count()};
}

TEST(PngReader, DecodesEveryColourTypeAndDepthToRgba8) {
    // Worked cases: rgb16 samples 0xABFF, 0x1201, 0x00FF give 0xAB, 0x12, 0x00; grey4 0x7F holds 7
    // and 15, scaled by 17 to 0x77 and 0xFF; the 2-bit tRNS row holds indices 1, 0, 2, and only
    // index 0 gets alpha 17.
    const std::vector<PngSpec> cases = {
        {"rgb8", PNG_COLOR_TYPE_RGB, 8, 2, {{255, 128, 0, 1, 2, 3}}, {}, {}, false,
         {255, 128, 0, 255, 1, 2, 3, 255}},
        {"rgba8", PNG_COLOR_TYPE_RGBA, 8, 1, {{10, 20, 30, 40}, {50, 60, 70, 80}}, {}, {}, false,
         {10, 20, 30, 40, 50, 60, 70, 80}},
        {"rgb16 keeps the high bytes", PNG_COLOR_TYPE_RGB, 16, 1, {{0xAB, 0xFF, 0x12, 0x01, 0x00, 0xFF}},
         {}, {}, false, {0xAB, 0x12, 0x00, 255}},
        {"rgba16", PNG_COLOR_TYPE_RGBA, 16, 1, {{1, 0, 2, 0, 3, 0, 4, 0xFF}}, {}, {}, false,
         {1, 2, 3, 4}},
        {"grey8", PNG_COLOR_TYPE_GRAY, 8, 2, {{7, 200}}, {}, {}, false, {7, 7, 7, 255, 200, 200, 200, 255}},
        {"grey16", PNG_COLOR_TYPE_GRAY, 16, 1, {{0x9A, 0x01}}, {}, {}, false, {0x9A, 0x9A, 0x9A, 255}},
        {"grey1", PNG_COLOR_TYPE_GRAY, 1, 3, {{0b10100000}}, {}, {}, false,
         {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
        {"grey4", PNG_COLOR_TYPE_GRAY, 4, 2, {{0x7F}}, {}, {}, false,
         {0x77, 0x77, 0x77, 255, 0xFF, 0xFF, 0xFF, 255}},
        {"grey alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 1, {{90, 30}}, {}, {}, false, {90, 90, 90, 30}},
        {"palette", PNG_COLOR_TYPE_PALETTE, 8, 2, {{1, 0}}, {{1, 2, 3}, {4, 5, 6}}, {}, false,
         {4, 5, 6, 255, 1, 2, 3, 255}},
        {"palette with tRNS", PNG_COLOR_TYPE_PALETTE, 2, 3, {{0b01001000}}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
         {17}, false, {4, 5, 6, 255, 1, 2, 3, 17, 7, 8, 9, 255}},
        {"interlaced", PNG_COLOR_TYPE_RGB, 8, 2, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}, {}, {}, true,
         {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}},
    };
    test::ScratchDirectory dir;
    for (const PngSpec& spec : cases) {
        SCOPED_TRACE(spec.name);
        // Every case overwrites the same file.
        const std::string path = dir.file("image.png");
        write_png(path, spec);
        const auto image = load_image_png_as_Image4b(path);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width(), spec.width);
        EXPECT_EQ(image->height(), static_cast<int>(spec.rows.size()));
        EXPECT_EQ(bytes_of(*image), spec.expected_rgba);
    }
}

TEST(PngReader, FloatFormsDivideBy255) {
    test::ScratchDirectory dir;
    const std::string path = dir.file("grey.png");
    write_png(path, {"grey", PNG_COLOR_TYPE_GRAY, 8, 2, {{51, 255}}, {}, {}, false, {}});

    const Image3f rgb = load_image(path);
    ASSERT_EQ(rgb.width(), 2);
    for (int c = 0; c < 3; ++c) {
        // The stored 51 becomes exactly 51 / 255 in each channel.
        EXPECT_EQ(rgb(0, 0, c), 51.0f / 255.0f);
        EXPECT_EQ(rgb(1, 0, c), 1.0f);
    }
    const Image4f rgba = load_image_asImage4f(path);
    EXPECT_EQ(rgba(0, 0, 0), 51.0f / 255.0f);
    EXPECT_EQ(rgba(0, 0, 3), 1.0f);  // no alpha in the file
}

TEST(PngReader, FailuresGiveAnEmptyResultOrAnException) {
    test::ScratchDirectory dir;
    const std::string valid = dir.file("valid.png");
    // 4 x 4 RGB with every sample 9: 12 bytes per row.
    write_png(valid, {"rgb", PNG_COLOR_TYPE_RGB, 8, 4, std::vector<std::vector<png_byte>>(4, std::vector<png_byte>(12, 9)),
                      {}, {}, false, {}});
    std::ifstream in(valid, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // Dropping 20 bytes removes the 12-byte IEND chunk and the last 8 bytes of the IDAT chunk; 40
    // bytes keep the 8-byte signature, the 25-byte IHDR chunk and 7 bytes after it.
    const std::string cases[] = {
        dir.write_file("garbage.png", "definitely not a PNG"),
        dir.write_file("truncated.png", bytes.substr(0, bytes.size() - 20)),
        dir.write_file("header_only.png", bytes.substr(0, 40)),
        dir.write_file("empty.png", ""),
    };
    for (const std::string& path : cases) {
        EXPECT_EQ(load_image_png(path), nullptr) << path;
        EXPECT_THROW(load_image_png_as_Image4b(path), std::runtime_error) << path;
    }
    // For a missing file, only the null result is checked.
    EXPECT_EQ(load_image_png(dir.file("missing.png")), nullptr);
}

TEST(PngReader, HeaderDimensionsTheFileCannotHoldAreRefusedBeforeAllocating) {
    test::ScratchDirectory dir;
    struct Case {
        PngSpec spec;
        std::uint32_t width, height;  // written into IHDR afterwards
        std::string reason;
    };
    // The dimensions are patched into a file written with one real pixel, so the pixel data is
    // nowhere near large enough for the claimed size.
    const Case cases[] = {
        {{"rgb", PNG_COLOR_TYPE_RGB, 8, 1, {{1, 2, 3}}, {}, {}, false, {}}, 1000000, 1000000, "claims 1000000 x 1000000 pixels"},
        {{"grey1", PNG_COLOR_TYPE_GRAY, 1, 1, {{0}}, {}, {}, false, {}}, 23000, 23000, "claims 23000 x 23000 pixels"},
        // Small enough to pass the size check, but the rows are not in the file.
        {{"grey8", PNG_COLOR_TYPE_GRAY, 8, 1, {{0}}, {}, {}, false, {}}, 200, 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec.name);
        const std::string valid = dir.file("valid.png");
        write_png(valid, c.spec);
        std::ifstream in(valid, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

        // IHDR follows the 8-byte signature: length, "IHDR", width, height, ..., CRC.
        const auto put_u32 = [&bytes](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) {
                bytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
            }
        };
        // Width at offset 16 and height at 20, after the signature (8), the chunk length (4) and
        // "IHDR" (4).
        put_u32(16, c.width);
        put_u32(20, c.height);
        // The IHDR CRC covers the type and the 13 data bytes, 17 bytes from offset 12, and sits at
        // 29; without it the file would fail as corrupt rather than on size.
        put_u32(29, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17)));
        const std::string path = dir.write_file("huge.png", bytes);
        try {
            load_image_png_as_Image4b(path);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            // An empty reason only requires the prefix.
            EXPECT_EQ(message.rfind("Invalid file format", 0), 0u) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
        // The null-returning reader must refuse the same file.
        EXPECT_EQ(load_image_png(path), nullptr);
    }
}

// Only the IDAT chunks carry pixels: a private chunk padding the file justifies none, while a
// real file at deflate's best ratio still loads.
TEST(PngReader, OnlyIdatBytesJustifyTheHeadersSize) {
    test::ScratchDirectory dir;
    // 12 KiB is 12288 bytes, more than the 12122 the message demands, so counting the padding
    // would let the file through.
    const std::string padded = dir.write_file("padded.png", test::padded_grey1_png(10000, 10000, 12 * 1024));
    try {
        load_image_png_as_Image4b(padded);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("Invalid file format: \"" + padded + "\" claims 10000 x 10000 pixels, which take at "
                                "least 12122 bytes of compressed data, but its IDAT chunks hold", 0),
                  0u)
            << message;
    }

    const std::string black = dir.file("black.png");
    // An all-black 1-bit image compresses about as well as deflate can, yet it is a real image and
    // must load.
    test::write_black_grey1_png(black, 3000, 2000);
    const auto image = load_image_png_as_Image4b(black);
    ASSERT_EQ(image->width(), 3000);
    ASSERT_EQ(image->height(), 2000);
    EXPECT_EQ((*image)(2999, 1999, 0), 0);
    // Black decodes to 0 with opaque alpha.
    EXPECT_EQ((*image)(2999, 1999, 3), 255);
}

TEST(PngReader, ExistingFileThatCannotBeOpenedIsAFailure) {
    // A socket exists in the file system but cannot be opened as a file.
    test::ScratchDirectory dir;
    const std::string path = dir.file("socket.png");
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path with its terminating NUL.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, path.c_str());
    // bind creates the socket file at the path.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    EXPECT_EQ(load_image_png(path), nullptr);
    try {
        load_image_png_as_Image4b(path);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    // load_image also reports this as an exception.
    EXPECT_THROW(load_image(path), std::runtime_error);
    close(fd);
}

TEST(PngWriter, QuantisesByTruncationAndClamping) {
    test::ScratchDirectory dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {0.5f, 1.0f, 2.0f, -1.0f, nan, 0.0f, 0.999f, 1.0f / 255.0f, inf, -inf, 0.00392f, 0.2f};
    // 0.5 x 255 = 127.5 truncates to 127, 0.999 gives 254.7 and becomes 254, 0.00392 gives 0.9996
    // and becomes 0, 2 and +inf clamp to 255, and -1, NaN and -inf become 0.
    const unsigned char expected[] = {127, 255, 255, 0, 0, 0, 254, 1, 255, 0, 0, 51};
    Image3f image(2, 2);
    // The 12 values fill the 2 x 2 RGB image pixel by pixel, three channels each.
    std::copy(std::begin(values), std::end(values), image.data());

    const std::string path = dir.file("out.png");
    store_image(path, image);

    // The file is plain 8-bit RGB.
    png_image header{};
    header.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&header, path.c_str()), 0);
    EXPECT_EQ(header.format, static_cast<png_uint_32>(PNG_FORMAT_RGB));
    EXPECT_EQ(header.width, 2u);
    EXPECT_EQ(header.height, 2u);
    png_image_free(&header);

    const auto decoded = load_image_png_as_Image4b(path);
    for (int i = 0; i < 12; ++i) {
        const int pixel = i / 3;
        // The decoded image is RGBA, so component i sits at pixel * 4 + i % 3.
        EXPECT_EQ(decoded->data()[pixel * 4 + i % 3], expected[i]) << "component " << i;
    }
}

TEST(PngWriter, UnopenableFileIsReportedAndStoreImageFails) {
    test::ScratchDirectory dir;
    // The parent directory does not exist, so the file cannot be created.
    const std::string path = dir.file("no_such_dir/out.png");
    EXPECT_FALSE(store_png(path.c_str(), Image3f(2, 2)));
    EXPECT_THROW(store_image(path, std::make_shared<Image3f>(2, 2)), std::runtime_error);
    // Neither call may leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace lumora
