#pragma once

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::test {

// Writes a PNG of the given bit depth and colour type, rows from row(y) (each a pointer to the
// row's packed codes), at the given zlib level.
template <typename Row>
inline void write_png(const std::string& path, int width, int height, int bit_depth, int color_type, Row row,
                      int compression_level = Z_DEFAULT_COMPRESSION) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw std::runtime_error("cannot create " + path);
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        throw std::runtime_error("cannot write " + path);
    }
    png_init_io(png, file);
    png_set_compression_level(png, compression_level);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bit_depth, color_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, row(y));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Writes an 8-bit RGBA PNG; rgba holds width * height * 4 codes, row 0 first.
inline void write_rgba_png(const std::string& path, int width, int height,
                           const std::vector<unsigned char>& rgba) {
    write_png(path, width, height, 8, PNG_COLOR_TYPE_RGBA,
              [&](int y) { return rgba.data() + static_cast<std::size_t>(y) * width * 4; });
}

// One PNG chunk: length, type, data and CRC.
inline std::string png_chunk(const std::string& type, const std::string& data) {
    const auto big_endian = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    const std::string body = type + data;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return big_endian(static_cast<std::uint32_t>(data.size())) + body + big_endian(crc);
}

// A 1-bit grey PNG whose header claims width x height pixels while its IDAT chunk holds one
// compressed row, padded with a private ancillary chunk of padding_bytes: bytes that carry
// no pixels, so they must not justify any.
inline std::string padded_grey1_png(std::uint32_t width, std::uint32_t height, std::size_t padding_bytes) {
    std::string header;
    for (const std::uint32_t v : {width, height}) {
        header += {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                   static_cast<char>(v)};
    }
    header += std::string{1, 0, 0, 0, 0};  // bit depth 1, grey, deflate, filter 0, no interlace
    const std::string row(1 + (width + 7) / 8, '\0');
    std::string compressed(compressBound(static_cast<uLong>(row.size())), '\0');
    uLongf compressed_size = static_cast<uLongf>(compressed.size());
    compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressed_size,
              reinterpret_cast<const Bytef*>(row.data()), static_cast<uLong>(row.size()), 9);
    compressed.resize(compressed_size);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) +
           png_chunk("prVt", std::string(padding_bytes, 'p')) + png_chunk("IDAT", compressed) + png_chunk("IEND", "");
}

// An all-black 1-bit grey PNG at the best compression: as many pixels per byte as a real
// file gets.
inline void write_black_grey1_png(const std::string& path, int width, int height) {
    const std::vector<png_byte> row(static_cast<std::size_t>(width + 7) / 8, 0);
    write_png(path, width, height, 1, PNG_COLOR_TYPE_GRAY, [&](int) { return row.data(); }, 9);
}

}  // namespace lumora::test
