#include "imaging/io/io_jpeg.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <jpeglib.h>

// The library's standard error handler ends the process. Decoder errors come back here by
// longjmp instead and become exceptions; a longjmp must not skip a C++ destructor, so the
// setjmp sits in a function whose locals are trivially destructible.

namespace lumora {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;  // first member: the library sees only this part
    std::jmp_buf jump_buffer;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_decoder_error(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump_buffer, 1);
}

// A warning means corrupt or missing data (the decoder would fill it with grey and go on),
// so it ends the decode like an error; trace messages (levels above -1) are dropped.
void on_decoder_message(j_common_ptr info, int level) {
    if (level < 0) {
        on_decoder_error(info);
    }
}

// Every scan codes each 8 x 8 block of its component in at least one bit, and a component
// sampled four times coarser than the image has one block per 32 x 32 pixels; a smaller
// file cannot hold the pixels its header claims.
constexpr std::uint64_t kMaxPixelsPerByte = 8 * 32 * 32;

enum class DecodeResult { Done, DecoderError, UnsupportedColorSpace };

// Decodes into image (already sized by the caller's header read) or stops at the first
// decoder error. Only RGB and greyscale output is read: one or three samples per pixel.
DecodeResult decode_pixels(jpeg_decompress_struct* info, ErrorManager* errors, Image3f* image) {
    if (setjmp(errors->jump_buffer)) {
        return DecodeResult::DecoderError;
    }
    jpeg_start_decompress(info);
    if (static_cast<int>(info->output_width) != image->width() ||
        static_cast<int>(info->output_height) != image->height()) {
        std::snprintf(errors->message, sizeof(errors->message), "unexpected output size");
        return DecodeResult::DecoderError;
    }
    const int components = info->output_components;
    if (components != 1 && components != 3) {
        return DecodeResult::UnsupportedColorSpace;
    }
    JSAMPARRAY row = (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                                info->output_width * components, 1);
    while (info->output_scanline < info->output_height) {
        jpeg_read_scanlines(info, row, 1);
        const int y = static_cast<int>(info->output_scanline) - 1;
        for (int x = 0; x < image->width(); ++x) {
            for (int c = 0; c < 3; ++c) {
                const int sample = components == 3 ? row[0][x * 3 + c] : row[0][x];
                (*image)(x, y, c) = static_cast<float>(sample) / 255.0f;
            }
        }
    }
    jpeg_finish_decompress(info);
    return DecodeResult::Done;
}

bool read_header(jpeg_decompress_struct* info, ErrorManager* errors, FILE* file) {
    if (setjmp(errors->jump_buffer)) {
        return false;
    }
    jpeg_create_decompress(info);
    jpeg_stdio_src(info, file);
    jpeg_read_header(info, TRUE);
    // The output size is known before decoding starts, so the image can be sized first.
    jpeg_calc_output_dimensions(info);
    return true;
}

// Owns the file and the decompressor of one decode.
struct JpegDecoder {
    FILE* file = nullptr;
    jpeg_decompress_struct info{};
    ErrorManager errors{};

    explicit JpegDecoder(FILE* f) : file(f) {
        info.err = jpeg_std_error(&errors.base);
        errors.base.error_exit = on_decoder_error;
        errors.base.emit_message = on_decoder_message;
    }
    ~JpegDecoder() {
        jpeg_destroy_decompress(&info);
        std::fclose(file);
    }
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;
};

}  // namespace

Image3f load_image_jpeg(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        throw std::runtime_error(fmt::format("JPEG: can't open \"{}\".", path));
    }
    JpegDecoder decoder(file);
    if (!read_header(&decoder.info, &decoder.errors, file)) {
        throw std::runtime_error(
            fmt::format("JPEG: could not decode \"{}\": {}", path, decoder.errors.message));
    }
    if (decoder.info.jpeg_color_space == JCS_CMYK || decoder.info.jpeg_color_space == JCS_YCCK) {
        throw std::runtime_error(
            fmt::format("JPEG: \"{}\" is a CMYK image, which is not supported.", path));
    }
    const std::uint64_t pixels = std::uint64_t{decoder.info.image_width} * decoder.info.image_height;
    const std::uint64_t file_size = std::filesystem::file_size(path);
    if (pixels > file_size * kMaxPixelsPerByte) {
        throw std::runtime_error(fmt::format(
            "JPEG: could not decode \"{}\": it claims {} x {} pixels, more than its {} bytes can hold", path,
            decoder.info.image_width, decoder.info.image_height, file_size));
    }
    Image3f image(static_cast<int>(decoder.info.output_width),
                  static_cast<int>(decoder.info.output_height));
    switch (decode_pixels(&decoder.info, &decoder.errors, &image)) {
        case DecodeResult::Done:
            return image;
        case DecodeResult::UnsupportedColorSpace:
            throw std::runtime_error(fmt::format(
                "JPEG: \"{}\" decodes to {} components per pixel, which is not supported.", path,
                decoder.info.output_components));
        case DecodeResult::DecoderError:
            break;
    }
    throw std::runtime_error(
        fmt::format("JPEG: could not decode \"{}\": {}", path, decoder.errors.message));
}

}  // namespace lumora
