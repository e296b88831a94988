#include "imaging/io/io_png.h"

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <png.h>

#include "core/atomic_file_writer.h"
#include "core/exception.h"
#include "core/logging/logging.h"
#include "imaging/image_memory.h"

// libpng reports errors by longjmp to the last setjmp. A longjmp must not skip a C++
// destructor, so every setjmp below sits in a small function whose locals are trivially
// destructible, and C++ objects (buffers, images) live in its callers.

namespace lumora {
namespace {

std::uint8_t quantize(float v) {
    const float w = v * 255.0f;
    if (std::isnan(w) || w < 0.0f) {
        return 0;
    }
    if (w > 255.0f) {
        return 255;
    }
    return static_cast<std::uint8_t>(w);
}

// Where libpng's writer sends its bytes and its error message.
struct PngWriteTarget {
    AtomicFileWriter* file;
    char message[256];
};

void write_to_file(png_structp png, png_bytep data, png_size_t size) {
    auto* target = static_cast<PngWriteTarget*>(png_get_io_ptr(png));
    bool written = true;
    try {
        target->file->write(data, size);
    } catch (const FileWriteError&) {
        written = false;  // the writer keeps the reason
    }
    if (!written) {
        png_error(png, "write failed");
    }
}

void flush_nothing(png_structp) {}

[[noreturn]] void on_write_error(png_structp png, png_const_charp message) {
    auto* target = static_cast<PngWriteTarget*>(png_get_error_ptr(png));
    std::snprintf(target->message, sizeof(target->message), "%s", message);
    png_longjmp(png, 1);
}

// Returns false when libpng reported an error while writing.
bool write_png_rows(png_structp png, png_infop info, PngWriteTarget* target, const Image3f& image,
                    png_bytep row) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_write_fn(png, target, write_to_file, flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
                 static_cast<png_uint_32>(image.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int components = image.width() * 3;
    for (int y = 0; y < image.height(); ++y) {
        const float* source = image.data() + static_cast<std::size_t>(y) * components;
        for (int i = 0; i < components; ++i) {
            row[i] = quantize(source[i]);
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    return true;
}

struct PngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    png_size_t row_bytes = 0;
    std::uint64_t file_row_bytes = 0;  // one row as the file's compressed stream holds it
};

// Deflate codes at most 258 repeated bytes in two bits, so a compressed stream holds at
// least one byte for every 1032 bytes it expands to.
constexpr std::uint64_t kDeflateMaxRatio = 1032;

// The bytes of the file's IDAT chunks, the only ones that carry the image's pixels: other
// chunks, whatever their size, justify no pixels. A length running past the end of the
// file counts only the bytes that are there.
std::uint64_t pixel_data_bytes(const std::string& filename, std::uint64_t file_size) {
    std::ifstream in(filename, std::ios::binary);
    std::uint64_t position = 8;  // after the signature
    std::uint64_t bytes = 0;
    unsigned char chunk_head[8];
    while (position + 8 <= file_size && in.seekg(static_cast<std::streamoff>(position)) &&
           in.read(reinterpret_cast<char*>(chunk_head), 8)) {
        const std::uint64_t length = (std::uint64_t{chunk_head[0]} << 24) | (std::uint64_t{chunk_head[1]} << 16) |
                                     (std::uint64_t{chunk_head[2]} << 8) | chunk_head[3];
        position += 8;
        const std::string_view type(reinterpret_cast<const char*>(chunk_head + 4), 4);
        if (type == "IDAT") {
            bytes += std::min(length, file_size - position);
        } else if (type == "IEND") {
            break;
        }
        position += length + 4;  // data and CRC
    }
    return bytes;
}

// Reads the header and sets up the expansion of every colour type to 8-bit RGBA.
bool read_png_header(png_structp png, png_infop info, FILE* file, PngHeader* header) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    const png_byte color_type = png_get_color_type(png, info);
    const png_byte bit_depth = png_get_bit_depth(png, info);
    header->file_row_bytes =
        (std::uint64_t{header->width} * png_get_channels(png, info) * bit_depth + 7) / 8;

    if (bit_depth == 16) {
        png_set_strip_16(png);
    }
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
    }
    if (color_type == PNG_COLOR_TYPE_RGB || color_type == PNG_COLOR_TYPE_GRAY ||
        color_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header->row_bytes = png_get_rowbytes(png, info);
    return true;
}

bool read_png_rows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_image(png, rows);
    return true;
}

// Owns the file and libpng's read structures of one decode.
class PngReader {
public:
    explicit PngReader(FILE* file) : file_(file) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, message_, on_read_error, nullptr);
        if (png_ != nullptr) {
            info_ = png_create_info_struct(png_);
        }
        if (png_ == nullptr || info_ == nullptr) {
            close();
            throw std::runtime_error("Invalid file format: libpng could not allocate its read structures");
        }
    }
    ~PngReader() { close(); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    png_structp png() const { return png_; }
    png_infop info() const { return info_; }
    FILE* file() const { return file_; }
    // libpng's reason for the last error it reported.
    const char* message() const { return message_; }

private:
    [[noreturn]] static void on_read_error(png_structp png, png_const_charp message) {
        std::snprintf(static_cast<char*>(png_get_error_ptr(png)), kMessageSize, "%s", message);
        png_longjmp(png, 1);
    }

    void close() {
        if (png_ != nullptr) {
            png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
        }
        if (file_ != nullptr) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }

    static constexpr std::size_t kMessageSize = 256;

    FILE* file_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    char message_[kMessageSize] = {};
};

}  // namespace

namespace detail {

std::string store_png_unless_unopenable(const char* path, const Image3f& image) {
    std::optional<AtomicFileWriter> file;
    try {
        file.emplace(path);
    } catch (const FileWriteError& error) {
        return error.reason();
    }
    PngWriteTarget target{&*file, {}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, on_write_error, nullptr);
    if (png == nullptr) {
        throw Exception(fmt::format("Store PNG: Could not allocate write struct ({})", path));
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        throw Exception(fmt::format("Store PNG: Could not allocate info struct ({})", path));
    }
    std::vector<png_byte> row(static_cast<std::size_t>(image.width()) * 3);
    const bool written = write_png_rows(png, info, &target, image, row.data());
    png_free_data(png, info, PNG_FREE_ALL, -1);
    png_destroy_write_struct(&png, &info);
    std::string reason = file->failure().empty() ? target.message : file->failure();
    if (written) {
        try {
            file->commit();
        } catch (const FileWriteError& error) {
            reason = error.reason();
        }
    }
    if (!written || !file->failure().empty()) {
        // The writer is the only one who knows why; libpng's own text says nothing more.
        throw std::runtime_error(
            fmt::format("Store PNG: Set jumpbuf failed ({}): {}", path, reason));
    }
    return {};
}

}  // namespace detail

bool store_png(const char* path, const Image3f& image) {
    const std::string reason = detail::store_png_unless_unopenable(path, image);
    if (!reason.empty()) {
        log_info(fmt::format("Store PNG: Could not open file {}: {}", path, reason));
        return false;
    }
    return true;
}

std::shared_ptr<Image4b> load_image_png_as_Image4b(std::string_view path) {
    const std::string filename(path);
    FILE* file = std::fopen(filename.c_str(), "rb");
    if (file == nullptr) {
        throw std::runtime_error(fmt::format("Could not open PNG file \"{}\".", filename));
    }
    PngReader reader(file);

    const auto invalid = [](const std::string& reason) {
        return std::runtime_error(fmt::format("Invalid file format: {}", reason));
    };
    PngHeader header;
    if (!read_png_header(reader.png(), reader.info(), reader.file(), &header)) {
        throw invalid(reader.message());
    }
    // The pixels of the header's size cannot come from fewer compressed bytes than this
    // (each row starts with its filter byte), so a file too small for them is refused before
    // its image is allocated.
    const std::uint64_t least_compressed_bytes =
        (header.file_row_bytes + 1) * header.height / kDeflateMaxRatio;
    const std::uint64_t data_bytes = pixel_data_bytes(filename, std::filesystem::file_size(filename));
    if (least_compressed_bytes > data_bytes) {
        throw invalid(fmt::format(
            "\"{}\" claims {} x {} pixels, which take at least {} bytes of compressed data, but its IDAT chunks "
            "hold {} bytes",
            filename, header.width, header.height, least_compressed_bytes, data_bytes));
    }
    // The 8-bit image, then its float form beside it while a caller converts it.
    check_image_memory(filename, header.width, header.height, 4.0 + 4.0 * sizeof(float));
    // The image's size check refuses dimensions whose pixel count does not fit.
    auto image = std::make_shared<Image4b>(static_cast<int>(std::min<png_uint_32>(header.width, INT32_MAX)),
                                           static_cast<int>(std::min<png_uint_32>(header.height, INT32_MAX)));
    if (header.row_bytes != static_cast<png_size_t>(image->width()) * 4) {
        throw invalid("unexpected decoded row size");
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(image->height()));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        rows[y] = image->data() + y * header.row_bytes;
    }
    if (!read_png_rows(reader.png(), rows.data())) {
        throw invalid(reader.message());
    }
    return image;
}

std::shared_ptr<Image3f> convert_to_Image3f(const Image4b* image) {
    auto result = std::make_shared<Image3f>(image->width(), image->height());
    const std::size_t pixel_count =
        static_cast<std::size_t>(image->width()) * static_cast<std::size_t>(image->height());
    const unsigned char* source = image->data();
    float* target = result->data();
    for (std::size_t i = 0; i < pixel_count; ++i) {
        for (int c = 0; c < 3; ++c) {
            target[i * 3 + c] = static_cast<float>(source[i * 4 + c]) / 255.0f;
        }
    }
    return result;
}

std::shared_ptr<Image3f> load_image_png(std::string_view path) {
    if (std::filesystem::status(std::string(path)).type() ==
        std::filesystem::file_type::not_found) {
        return nullptr;
    }
    try {
        const std::shared_ptr<Image4b> image = load_image_png_as_Image4b(path);
        return convert_to_Image3f(image.get());
    } catch (...) {
        return nullptr;
    }
}

}  // namespace lumora
