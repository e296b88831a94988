#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace lumora::test {

enum class JpegCoding { Huffman, Arithmetic, Progressive };

// The bytes of a JPEG of one uniform colour (one or three components): Huffman-coded in one
// scan, arithmetic-coded, or Huffman-coded in libjpeg's progression of scans.
inline std::string uniform_jpeg(int width, int height, const std::vector<JSAMPLE>& pixel,
                                JpegCoding coding = JpegCoding::Huffman) {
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
    info.arith_code = coding == JpegCoding::Arithmetic ? TRUE : FALSE;
    if (coding == JpegCoding::Progressive) {
        jpeg_simple_progression(&info);
    }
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

// Makes the baseline frame header of the JPEG bytes claim width x height pixels.
inline void claim_size(std::string& bytes, int width, int height) {
    const std::size_t frame = bytes.find("\xFF\xC0");
    bytes[frame + 5] = static_cast<char>(height >> 8);
    bytes[frame + 6] = static_cast<char>(height & 0xFF);
    bytes[frame + 7] = static_cast<char>(width >> 8);
    bytes[frame + 8] = static_cast<char>(width & 0xFF);
}

// A small JPEG whose frame header claims width x height pixels, padded after its start with
// comment segments of padding_bytes in all: bytes that carry no pixels.
inline std::string padded_jpeg(int width, int height, std::size_t padding_bytes) {
    std::string bytes = uniform_jpeg(16, 16, {10, 20, 30});
    claim_size(bytes, width, height);
    std::string comments;
    while (padding_bytes > 0) {
        const std::size_t length = std::min<std::size_t>(padding_bytes, 65533);
        comments += std::string("\xFF\xFE", 2) + static_cast<char>((length + 2) >> 8) +
                    static_cast<char>((length + 2) & 0xFF) + std::string(length, 'c');
        padding_bytes -= length;
    }
    return bytes.insert(2, comments);
}

// A grey JPEG whose frame header claims width x height pixels and whose scan data runs on for
// padding_bytes of zeros: bytes that do count as scan data, though they end long before the
// pixels claimed.
inline std::string scan_padded_grey_jpeg(int width, int height, std::size_t padding_bytes) {
    std::string bytes = uniform_jpeg(16, 16, {90});
    claim_size(bytes, width, height);
    return bytes.insert(bytes.size() - 2, std::string(padding_bytes, '\0'));
}

// A progressive grey JPEG of width x height pixels whose DC refinement scan is repeated until
// the file holds scan_count scans (libjpeg warns of the repeats and decodes them).
inline std::string progressive_jpeg_of_scans(int width, int height, int scan_count) {
    std::string bytes = uniform_jpeg(width, height, {90}, JpegCoding::Progressive);
    int written_scans = 0;
    for (std::size_t at = bytes.find("\xFF\xDA"); at != std::string::npos; at = bytes.find("\xFF\xDA", at + 2)) {
        ++written_scans;  // scan data never holds the marker: an 0xFF there is followed by 0
    }
    // The last scan but one refines the DC coefficients by a bit per block, which decodes
    // whatever came before.
    const std::size_t last_scan = bytes.rfind("\xFF\xDA");
    const std::size_t refinement = bytes.rfind("\xFF\xDA", last_scan - 1);
    const std::string scan = bytes.substr(refinement, last_scan - refinement);
    std::string repeats;
    for (int i = written_scans; i < scan_count; ++i) repeats += scan;
    return bytes.insert(last_scan, repeats);
}

}  // namespace lumora::test
