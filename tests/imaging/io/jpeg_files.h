#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace lumora::test {

// The bytes of a JPEG of one uniform colour (one or three components), Huffman- or
// arithmetic-coded.
inline std::string uniform_jpeg(int width, int height, const std::vector<JSAMPLE>& pixel, bool arithmetic = false) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = static_cast<int>(pixel.size());
    info.in_color_space = pixel.size() == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    info.arith_code = arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row;
    for (int x = 0; x < width; ++x) row.insert(row.end(), pixel.begin(), pixel.end());
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

// A small JPEG whose frame header claims width x height pixels, padded after its start with
// comment segments of padding_bytes in all: bytes that carry no pixels.
inline std::string padded_jpeg(int width, int height, std::size_t padding_bytes) {
    std::string bytes = uniform_jpeg(16, 16, {10, 20, 30});
    const std::size_t frame = bytes.find("\xFF\xC0");
    bytes[frame + 5] = static_cast<char>(height >> 8);
    bytes[frame + 6] = static_cast<char>(height & 0xFF);
    bytes[frame + 7] = static_cast<char>(width >> 8);
    bytes[frame + 8] = static_cast<char>(width & 0xFF);
    std::string comments;
    while (padding_bytes > 0) {
        const std::size_t length = std::min<std::size_t>(padding_bytes, 65533);
        comments += std::string("\xFF\xFE", 2) + static_cast<char>((length + 2) >> 8) +
                    static_cast<char>((length + 2) & 0xFF) + std::string(length, 'c');
        padding_bytes -= length;
    }
    return bytes.insert(2, comments);
}

}  // namespace lumora::test
