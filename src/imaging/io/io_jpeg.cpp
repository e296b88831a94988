#include "imaging/io/io_jpeg.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <jpeglib.h>
#include <jerror.h>

#include "core/memory_account.h"
#include "imaging/image_memory.h"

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

// Each scan of a progressive file or a file of several scans passes over every block of the
// image, and a scan that adds nothing to the image may take a few dozen bytes: the number of
// scans bounds the time a file takes. Real files have about ten; libjpeg-turbo's own tools
// stop at 500, as does this.
constexpr int kMaxScans = 500;

// The progress monitor ends a decode past the last scan allowed, as an error would.
struct ScanLimit {
    jpeg_progress_mgr base;  // first member: the library sees only this part
    ErrorManager* errors;
};

[[noreturn]] void on_decoder_error(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump_buffer, 1);
}

void on_progress(j_common_ptr info) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxScans) {
        auto* limit = reinterpret_cast<ScanLimit*>(info->progress);
        std::snprintf(limit->errors->message, sizeof(limit->errors->message),
                      "it has more than %d scans, the most that are read", kMaxScans);
        std::longjmp(limit->errors->jump_buffer, 1);
    }
}

// The warnings that mean pixels are missing or undecodable (the decoder would fill them in
// with grey and go on) end the decode like an error. Others (stray bytes between segments,
// an unknown colour transform code, a bad ICC marker) leave every pixel decoded: they are
// dropped, like trace messages.
void on_decoder_message(j_common_ptr info, int level) {
    if (level >= 0) {
        return;
    }
    switch (info->err->msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
            on_decoder_error(info);
        default:
            break;
    }
}

// A Huffman-coded file codes each 8 x 8 block of its full-resolution component in at least
// one bit (a code is never shorter); fewer bytes of scan data cannot hold the pixels a header
// claims. Arithmetic coding has no such bound: a few hundred bytes may hold an image of any
// size, so its files are held to the memory check alone.
constexpr std::uint64_t kMaxPixelsPerHuffmanByte = 8 * 8 * 8;

// The bytes of the file's entropy-coded segments (the data of its scans, restart markers
// and stuffed bytes included), the only bytes that carry pixels: comments, application
// data and stray bytes between segments, however long, justify none.
std::uint64_t scan_data_bytes(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::streambuf& in = *file.rdbuf();
    constexpr int kEnd = std::char_traits<char>::eof();
    std::uint64_t bytes = 0;
    int c = in.sbumpc();
    while (c != kEnd) {
        if (c != 0xFF) {
            c = in.sbumpc();  // a stray byte between segments
            continue;
        }
        int marker = in.sbumpc();
        while (marker == 0xFF) marker = in.sbumpc();  // fill bytes
        if (marker == kEnd || marker == 0xD9) {
            break;  // end of image
        }
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x00) {
            c = in.sbumpc();  // a marker without a segment
            continue;
        }
        const int high = in.sbumpc();
        const int low = in.sbumpc();
        if (high == kEnd || low == kEnd) {
            break;
        }
        const int length = (high << 8) | low;
        if (length > 2) {
            in.pubseekoff(length - 2, std::ios::cur, std::ios::in);
        }
        c = in.sbumpc();
        if (marker != 0xDA) {
            continue;
        }
        // Scan data runs up to a marker other than a restart marker or a stuffed zero.
        while (c != kEnd) {
            if (c == 0xFF) {
                const int next = in.sgetc();
                if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7) && next != 0xFF) {
                    break;
                }
            }
            ++bytes;
            c = in.sbumpc();
        }
    }
    return bytes;
}

// The bytes libjpeg holds for the whole image's coefficients when it must read every scan
// before it can give out a row (progressive files and files of several scans): a 64-value
// block of 2-byte coefficients per block of each component.
std::uint64_t coefficient_buffer_bytes(jpeg_decompress_struct* info) {
    if (!jpeg_has_multiple_scans(info)) {
        return 0;
    }
    std::uint64_t bytes = 0;
    for (int c = 0; c < info->num_components; ++c) {
        const jpeg_component_info& component = info->comp_info[c];
        // Rounded up to whole MCUs, as libjpeg stores them.
        const std::uint64_t columns = component.width_in_blocks + component.h_samp_factor;
        const std::uint64_t rows = component.height_in_blocks + component.v_samp_factor;
        bytes += columns * rows * DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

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

bool read_header(jpeg_decompress_struct* info, ErrorManager* errors, jpeg_progress_mgr* progress, FILE* file) {
    if (setjmp(errors->jump_buffer)) {
        return false;
    }
    jpeg_create_decompress(info);
    info->progress = progress;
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
    ScanLimit scan_limit{};

    explicit JpegDecoder(FILE* f) : file(f) {
        info.err = jpeg_std_error(&errors.base);
        errors.base.error_exit = on_decoder_error;
        errors.base.emit_message = on_decoder_message;
        scan_limit.base.progress_monitor = on_progress;
        scan_limit.errors = &errors;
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
    if (!read_header(&decoder.info, &decoder.errors, &decoder.scan_limit.base, file)) {
        throw std::runtime_error(
            fmt::format("JPEG: could not decode \"{}\": {}", path, decoder.errors.message));
    }
    if (decoder.info.jpeg_color_space == JCS_CMYK || decoder.info.jpeg_color_space == JCS_YCCK) {
        throw std::runtime_error(
            fmt::format("JPEG: \"{}\" is a CMYK image, which is not supported.", path));
    }
    const std::uint64_t pixels = std::uint64_t{decoder.info.image_width} * decoder.info.image_height;
    if (!decoder.info.arith_code) {
        const std::uint64_t scan_bytes = scan_data_bytes(path);
        if (pixels > scan_bytes * kMaxPixelsPerHuffmanByte) {
            throw std::runtime_error(fmt::format(
                "JPEG: could not decode \"{}\": it claims {} x {} pixels, more than its {} bytes of scan data can "
                "hold",
                path, decoder.info.image_width, decoder.info.image_height, scan_bytes));
        }
    }
    check_image_memory(path, decoder.info.output_width, decoder.info.output_height, 3 * sizeof(float),
                       coefficient_buffer_bytes(&decoder.info));
    // Whatever else libjpeg would allocate beyond that becomes a decoder error ("Backing
    // store not supported"), not an allocation the process cannot hold. 0 would mean no limit.
    if (const std::uint64_t available = available_memory_bytes(); available != 0) {
        const std::uint64_t image_bytes =
            std::uint64_t{decoder.info.output_width} * decoder.info.output_height * 3 * sizeof(float);
        decoder.info.mem->max_memory_to_use = static_cast<long>(std::clamp<std::uint64_t>(
            available - std::min(available, image_bytes), 1, static_cast<std::uint64_t>(LONG_MAX)));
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
