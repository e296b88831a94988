#include "imaging/io/io_openexr.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/atomic_file_writer.h"
#include "imaging/image_memory.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfPartType.h>
#include <ImfStringAttribute.h>
#include <ImfStdIO.h>
#include <ImfThreading.h>
#include <ImfTileDescription.h>
#include <ImfVersion.h>

namespace lumora {
namespace {

constexpr std::size_t kPixelStride = 3 * sizeof(float);
constexpr const char* kChannelNames[3] = {"R", "G", "B"};
// What OpenEXR holds for one part's header beyond its attributes' values, whatever its size
// in the file: its standard attributes, each a map entry with a 256-byte name.
constexpr std::uint64_t kHeaderBytes = 8 * 1024;
// A tile of up to this many pixels along an axis is accepted whatever the data window.
constexpr std::uint64_t kAlwaysAcceptedTileSize = 256;
// What OpenEXR holds for one attribute besides its value: its map entry and 256-byte name.
constexpr std::uint64_t kAttributeBytes = 512;

// OpenEXR's output stream over an atomic file writer. OpenEXR names the file in its own
// messages, so the stream carries the target's name rather than the temporary one.
class AtomicOutputStream : public Imf::OStream {
public:
    explicit AtomicOutputStream(AtomicFileWriter& file)
        : Imf::OStream(file.target_path().c_str()), file_(file) {}
    void write(const char c[], int n) override { file_.write(c, static_cast<std::size_t>(n)); }
    std::uint64_t tellp() override { return file_.position(); }
    void seekp(std::uint64_t position) override { file_.seek(position); }

private:
    AtomicFileWriter& file_;
};

// Raw pixel bytes per compressed byte a compression can reach at best: deflate 1032;
// run-length 128 bytes in 2; PIZ's wavelet and Huffman coding less than deflate; B44 32 bytes
// of a 4 x 4 block in at least 3. DWA codes each 8 x 8 block of a colour channel as half
// floats, a FLOAT channel too, so its samples count two bytes each (see sample_bytes); an
// image of zeros, OpenEXR's own writer's best case, reaches some 18500 at a million pixels
// wide, less when narrower.
double max_compression_ratio(Imf::Compression compression) {
    switch (compression) {
        case Imf::NO_COMPRESSION: return 1.0;
        case Imf::RLE_COMPRESSION: return 64.0;
        case Imf::ZIPS_COMPRESSION:
        case Imf::ZIP_COMPRESSION:
        case Imf::PIZ_COMPRESSION: return 1032.0;
        case Imf::PXR24_COMPRESSION: return 1032.0 * 4.0 / 3.0;
        case Imf::B44_COMPRESSION:
        case Imf::B44A_COMPRESSION: return 32.0 / 3.0;
        default: return 24000.0;  // DWAA, DWAB
    }
}

// The raw bytes of one sample of a channel, as the compression's ratio counts them.
double sample_bytes(Imf::Compression compression, Imf::PixelType type) {
    if (compression == Imf::DWAA_COMPRESSION || compression == Imf::DWAB_COMPRESSION) {
        return 2.0;
    }
    return type == Imf::HALF ? 2.0 : 4.0;
}

int lines_per_chunk(Imf::Compression compression) {
    switch (compression) {
        case Imf::ZIP_COMPRESSION:
        case Imf::PXR24_COMPRESSION: return 16;
        case Imf::PIZ_COMPRESSION:
        case Imf::B44_COMPRESSION:
        case Imf::B44A_COMPRESSION:
        case Imf::DWAA_COMPRESSION: return 32;
        case Imf::DWAB_COMPRESSION: return 256;
        default: return 1;
    }
}

std::uint64_t level_size(std::uint64_t size, int level, Imf::LevelRoundingMode rounding) {
    const std::uint64_t rounded =
        rounding == Imf::ROUND_UP ? (size + (std::uint64_t{1} << level) - 1) >> level : size >> level;
    return std::max<std::uint64_t>(rounded, 1);
}

int level_count(std::uint64_t size, Imf::LevelRoundingMode rounding) {
    int levels = 1;
    while (level_size(size, levels - 1, rounding) > 1) ++levels;
    return levels;
}

// The number of pixel blocks (scan-line chunks or tiles) a single-part file holds.
std::uint64_t chunk_count(const Imf::Header& header, bool tiled, std::uint64_t width, std::uint64_t height) {
    if (!tiled) {
        const int lines = lines_per_chunk(header.compression());
        return (height + lines - 1) / lines;
    }
    const Imf::TileDescription& tiles = header.tileDescription();
    const auto tiles_in = [&](int level_x, int level_y) {
        const std::uint64_t w = level_size(width, level_x, tiles.roundingMode);
        const std::uint64_t h = level_size(height, level_y, tiles.roundingMode);
        return ((w + tiles.xSize - 1) / tiles.xSize) * ((h + tiles.ySize - 1) / tiles.ySize);
    };
    std::uint64_t count = 0;
    switch (tiles.mode) {
        case Imf::ONE_LEVEL: return tiles_in(0, 0);
        case Imf::MIPMAP_LEVELS:
            for (int l = 0; l < level_count(std::max(width, height), tiles.roundingMode); ++l) count += tiles_in(l, l);
            return count;
        default:
            for (int ly = 0; ly < level_count(height, tiles.roundingMode); ++ly) {
                for (int lx = 0; lx < level_count(width, tiles.roundingMode); ++lx) count += tiles_in(lx, ly);
            }
            return count;
    }
}

template <typename T>
T read_little_endian(std::istream& in) {
    unsigned char bytes[sizeof(T)] = {};
    in.read(reinterpret_cast<char*>(bytes), sizeof(T));
    std::uint64_t value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) value = (value << 8) | bytes[i];
    return static_cast<T>(value);
}

[[noreturn]] void refuse(std::string_view path, const std::string& reason) {
    throw std::runtime_error(fmt::format("OpenEXR file \"{}\" is refused: {}", path, reason));
}

// The bytes OpenEXR reads for a value of the attribute types whose values have one size,
// whatever the attribute's size field says; 0 for the other types.
std::uint64_t fixed_value_size(std::string_view type) {
    struct Fixed {
        std::string_view type;
        std::uint64_t bytes;
    };
    static constexpr Fixed kFixed[] = {
        {"box2i", 16},   {"box2f", 16},  {"chromaticities", 32}, {"compression", 1}, {"deepImageState", 1},
        {"double", 8},   {"envmap", 1},  {"float", 4},           {"int", 4},         {"keycode", 28},
        {"lineOrder", 1}, {"m33f", 36},  {"m33d", 72},           {"m44f", 64},       {"m44d", 128},
        {"rational", 8}, {"tiledesc", 9}, {"timecode", 8},        {"v2i", 8},         {"v2f", 8},
        {"v2d", 16},     {"v3i", 12},    {"v3f", 12},            {"v3d", 24},
    };
    for (const Fixed& fixed : kFixed) {
        if (fixed.type == type) {
            return fixed.bytes;
        }
    }
    return 0;
}

// OpenEXR reads the header's attributes one after another, each the way its type reads:
// the types of one size and the channel list without regard to the size field in front,
// strings, float vectors, ID manifests and unknown types as long as that field says, string
// vectors and preview images as long as the sizes inside them say. It allocates each value
// before reading it, so every size it allocates from (the field, a string's length in a
// vector, a preview's width and height) must lie within the file: this walks the header
// the way OpenEXR does and refuses a size that does not. The stream stands at the header's
// start; returns the number of attributes walked.
std::uint64_t check_attribute_sizes(std::string_view path, std::istream& in, std::uint64_t file_size) {
    const auto read_text = [&in](std::string& text) {
        text.clear();
        for (char c = 0; in.get(c) && c != '\0';) {
            if (text.size() == 255) {
                return false;  // longer than any name OpenEXR accepts; it reports it
            }
            text.push_back(c);
        }
        return static_cast<bool>(in);
    };
    // The bytes left from the stream's position, or false when it is past the end.
    const auto left = [&in, file_size](std::uint64_t& bytes) {
        const std::streamoff position = in.tellg();
        if (!in || position < 0 || static_cast<std::uint64_t>(position) > file_size) {
            return false;  // truncated: OpenEXR reports it
        }
        bytes = file_size - static_cast<std::uint64_t>(position);
        return true;
    };
    const auto refuse_size = [path](const std::string& name, std::int64_t size, const char* what) {
        refuse(path, fmt::format("attribute \"{}\" claims {} bytes {}, more than the file holds", name, size, what));
    };

    std::string name;
    std::string type;
    std::string channel;
    std::uint64_t bytes_left = 0;
    std::uint64_t attributes = 0;
    while (read_text(name) && !name.empty() && read_text(type)) {
        ++attributes;
        const std::int32_t size = read_little_endian<std::int32_t>(in);
        if (!left(bytes_left)) {
            return attributes;
        }
        if (const std::uint64_t fixed = fixed_value_size(type); fixed != 0) {
            in.seekg(static_cast<std::streamoff>(fixed), std::ios::cur);
        } else if (type == "chlist") {
            // Channels up to an empty name: a name, then type, linearity, 3 reserved bytes
            // and the two sampling rates.
            while (read_text(channel) && !channel.empty()) {
                in.seekg(16, std::ios::cur);
            }
            if (!in) {
                return attributes;
            }
        } else if (type == "preview") {
            const std::uint32_t width = read_little_endian<std::uint32_t>(in);
            const std::uint32_t height = read_little_endian<std::uint32_t>(in);
            if (!left(bytes_left)) {
                return attributes;
            }
            const std::uint64_t pixel_bytes = std::uint64_t{width} * height * 4;
            if (pixel_bytes > bytes_left) {
                refuse_size(name, static_cast<std::int64_t>(pixel_bytes), "of preview pixels");
            }
            in.seekg(static_cast<std::streamoff>(pixel_bytes), std::ios::cur);
        } else if (type == "stringvector") {
            for (std::int64_t read = 0; read < size;) {
                const std::int32_t length = read_little_endian<std::int32_t>(in);
                if (!left(bytes_left)) {
                    return attributes;
                }
                if (length < 0 || static_cast<std::uint64_t>(length) > bytes_left) {
                    refuse_size(name, length, "for one of its strings");
                }
                in.seekg(length, std::ios::cur);
                read += 4 + std::int64_t{length};
            }
        } else {
            if (size < 0 || static_cast<std::uint64_t>(size) > bytes_left) {
                refuse_size(name, size, "for its value");
            }
            in.seekg(size, std::ios::cur);
        }
    }
    return attributes;
}

// The channels the reader takes from the file: red, green and blue where the file has any of
// them (a missing one reads as 0, as OpenEXR's RGBA interface fills it), else luminance as grey.
struct ChannelChoice {
    bool grey = false;
};

// Refuses a part without colour or luminance channels, or whose channels to read are
// sub-sampled (OpenEXR cannot read them into whole-resolution pixels); returns the choice.
ChannelChoice choose_channels(std::string_view path, const Imf::ChannelList& channels) {
    ChannelChoice choice;
    std::vector<const char*> names;
    for (const char* name : kChannelNames) {
        if (channels.findChannel(name) != nullptr) names.push_back(name);
    }
    if (names.empty() && channels.findChannel("Y") != nullptr) {
        choice.grey = true;
        names.push_back("Y");
    }
    if (names.empty()) {
        std::string found;
        for (auto channel = channels.begin(); channel != channels.end(); ++channel) {
            found += fmt::format("{}\"{}\"", found.empty() ? "" : ", ", channel.name());
        }
        refuse(path, fmt::format("it has no colour (R, G, B) or luminance (Y) channel; its channels: {}",
                                 found.empty() ? "none" : found));
    }
    for (const char* name : names) {
        const Imf::Channel& channel = *channels.findChannel(name);
        if (channel.xSampling != 1 || channel.ySampling != 1) {
            refuse(path, fmt::format("channel \"{}\" is sub-sampled {} x {}; only whole-resolution channels are read",
                                     name, channel.xSampling, channel.ySampling));
        }
    }
    return choice;
}

// The sum of the lengths of the byte ranges, where ranges that overlap count once.
std::uint64_t covered_bytes(std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
    std::sort(ranges.begin(), ranges.end());
    std::uint64_t bytes = 0;
    std::uint64_t covered_to = 0;
    for (const auto& [begin, end] : ranges) {
        const std::uint64_t from = std::max(begin, covered_to);
        if (end > from) {
            bytes += end - from;
            covered_to = end;
        }
    }
    return bytes;
}

// OpenEXR sizes its offset tables and buffers, and the reader its image, from the headers
// alone, and reads missing pixel blocks without complaint. So before that, the first part's
// size (the part that is read) must be justified by the file: every part's offset table
// inside it, every pixel block of the first part inside it, and enough compressed bytes in
// those blocks for its pixels at the compression's best ratio. Blocks that share bytes
// count them once: a file cannot justify its pixels by pointing every block at one.
void check_pixel_blocks(std::string_view path) {
    const std::string filename(path);
    std::ifstream in(filename, std::ios::binary);
    if (!in || read_little_endian<std::int32_t>(in) != Imf::MAGIC) {
        return;  // OpenEXR reports what is wrong with it
    }
    int version = read_little_endian<std::int32_t>(in);
    if (!in) {
        return;
    }
    const bool multi_part = Imf::isMultiPart(version);
    if (!multi_part && Imf::isNonImage(version)) {
        refuse(path, "deep data is not supported");
    }
    const std::uint64_t file_size = std::filesystem::file_size(filename);
    // The headers, one per part; several parts end with an empty header. Only the first is
    // kept: of the others, OpenEXR sizes nothing but their offset tables from them.
    Imf::Header header;
    std::uint64_t parts = 0;
    std::uint64_t other_table_entries = 0;
    std::uint64_t attributes = 0;
    std::streamoff position = 8;
    while (true) {
        in.clear();
        in.seekg(position);
        if (multi_part && in.peek() == 0) {
            position += 1;
            break;
        }
        attributes += check_attribute_sizes(path, in, file_size);
        in.clear();
        in.seekg(position);
        Imf::Header part_header;
        {
            Imf::StdIFStream stream(in, filename.c_str());
            part_header.readFrom(stream, version);
        }
        if (parts == 0) {
            header = part_header;
        } else if (part_header.hasChunkCount()) {
            if (part_header.chunkCount() < 0) {
                refuse(path, fmt::format("part {} claims {} pixel blocks", parts, part_header.chunkCount()));
            }
            other_table_entries += static_cast<std::uint64_t>(part_header.chunkCount());
        }
        ++parts;
        position = in.tellg();
        if (!multi_part || !in) {
            break;
        }
    }
    if (parts == 0) {
        refuse(path, "it has no parts");
    }
    if (multi_part && header.hasType() && Imf::isDeepData(header.type())) {
        refuse(path, "its first part holds deep data, which is not supported");
    }
    choose_channels(path, header.channels());
    const Imath::Box2i window = header.dataWindow();
    const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
    const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
    if (width <= 0 || height <= 0) {
        return;  // the size check of the reader names it
    }
    // OpenEXR holds every part's header beside the image, and each attribute in it takes
    // far more memory than the few bytes it may take in the file.
    check_image_memory(path, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), kPixelStride,
                       parts * kHeaderBytes + attributes * kAttributeBytes);
    const bool tiled = multi_part ? header.hasType() && Imf::isTiled(header.type()) : Imf::isTiled(version);
    if (tiled && (!header.hasTileDescription() || header.tileDescription().xSize == 0 ||
                  header.tileDescription().ySize == 0)) {
        return;  // OpenEXR refuses it
    }
    if (tiled) {
        // OpenEXR allocates its tile buffers from the tile size alone, and a tile never
        // holds more than the data window: a tile may be as large as the window rounded
        // up to a power of two, or a common size of up to 256 pixels, along each axis.
        const Imf::TileDescription& tiles = header.tileDescription();
        const auto fits = [](std::uint64_t tile, std::int64_t window) {
            return tile <= kAlwaysAcceptedTileSize || tile < 2 * static_cast<std::uint64_t>(window);
        };
        if (!fits(tiles.xSize, width) || !fits(tiles.ySize, height)) {
            refuse(path, fmt::format("its tiles of {} x {} pixels are larger than its {} x {} data window needs",
                                     tiles.xSize, tiles.ySize, width, height));
        }
    }
    const std::uint64_t chunks = chunk_count(header, tiled, width, height);
    // OpenEXR reads the offset table of every part, each as long as its chunk count says.
    const std::uint64_t table_entries = chunks + other_table_entries;
    const std::uint64_t table_start = static_cast<std::uint64_t>(position);
    if (!in || table_entries > (file_size - std::min(file_size, table_start)) / 8) {
        const std::string other_parts =
            multi_part ? fmt::format(" and its other parts claim {}", table_entries - chunks) : "";
        refuse(path, fmt::format("{} x {} pixels need {} pixel blocks{}, more than the file of {} bytes can hold", width,
                                 height, chunks, other_parts, file_size));
    }
    const std::uint64_t data_start = table_start + table_entries * 8;
    // Coordinates (and the part number of a file of several parts), then the data size.
    const std::uint64_t block_header_size = (tiled ? 20 : 8) + (multi_part ? 4 : 0);
    std::vector<std::uint64_t> offsets(chunks);  // no larger than the file
    in.seekg(static_cast<std::streamoff>(table_start));
    for (std::uint64_t& offset : offsets) offset = read_little_endian<std::uint64_t>(in);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> data_ranges;
    data_ranges.reserve(chunks);
    for (std::uint64_t i = 0; i < chunks; ++i) {
        const std::uint64_t offset = offsets[i];
        if (offset < data_start || offset > file_size || file_size - offset < block_header_size) {
            refuse(path, fmt::format("pixel block {} of {} is missing", i, chunks));
        }
        in.seekg(static_cast<std::streamoff>(offset + block_header_size - 4));
        const std::uint64_t size = read_little_endian<std::uint32_t>(in);
        if (!in || size > file_size - offset - block_header_size) {
            refuse(path, fmt::format("pixel block {} of {} is truncated", i, chunks));
        }
        data_ranges.emplace_back(offset + block_header_size, offset + block_header_size + size);
    }
    const std::uint64_t data_bytes = covered_bytes(data_ranges);
    // Only whole-resolution channels are sure to hold bytes for every pixel; the channels
    // read are such, so this is never 0.
    double bytes_per_pixel = 0.0;
    for (auto channel = header.channels().begin(); channel != header.channels().end(); ++channel) {
        const Imf::Channel& c = channel.channel();
        if (c.xSampling == 1 && c.ySampling == 1) {
            bytes_per_pixel += sample_bytes(header.compression(), c.type);
        }
    }
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    const double justified =
        static_cast<double>(data_bytes) * max_compression_ratio(header.compression()) / bytes_per_pixel;
    if (pixels > justified) {
        refuse(path, fmt::format("{} x {} pixels cannot come from {} bytes of pixel data", width, height, data_bytes));
    }
}

}  // namespace

void store_open_exr(const std::string_view& path, const Image3f& image) {
    const int width = image.width();
    const int height = image.height();

    Imf::Header header(width, height, 1.0f, Imath::V2f(0.0f, 0.0f), 1.0f, Imf::INCREASING_Y,
                       Imf::ZIP_COMPRESSION);
    header.insert("comments", Imf::StringAttribute("Generated by Pellux"));
    for (const char* name : kChannelNames) {
        header.channels().insert(name, Imf::Channel(Imf::FLOAT, 1, 1, false));
    }

    // The writer only reads through the slices; OpenEXR's interface is not const-aware.
    char* base = reinterpret_cast<char*>(const_cast<float*>(image.data()));
    Imf::FrameBuffer frame_buffer;
    for (int c = 0; c < 3; ++c) {
        frame_buffer.insert(kChannelNames[c],
                            Imf::Slice(Imf::FLOAT, base + c * sizeof(float), kPixelStride,
                                       kPixelStride * static_cast<std::size_t>(width), 1, 1, 0.0));
    }

    AtomicFileWriter file{std::string(path)};
    {
        AtomicOutputStream stream(file);
        Imf::OutputFile output(stream, header, Imf::globalThreadCount());
        output.setFrameBuffer(frame_buffer);
        output.writePixels(height);
    }  // the line offset table is written here; a failure there shows in commit()
    file.commit();
}

Image3f load_image_openexr(std::string_view path) {
    check_pixel_blocks(path);
    // A file of several parts opens at its first part.
    Imf::InputFile file(std::string(path).c_str(), Imf::globalThreadCount());
    const ChannelChoice channels = choose_channels(path, file.header().channels());
    const Imath::Box2i data_window = file.header().dataWindow();
    const std::int64_t width = std::int64_t{data_window.max.x} - data_window.min.x + 1;
    const std::int64_t height = std::int64_t{data_window.max.y} - data_window.min.y + 1;
    if (width <= 0 || height <= 0 ||
        width * height * 3 > std::numeric_limits<std::int32_t>::max()) {
        throw std::runtime_error(fmt::format(
            "OpenEXR file \"{}\" has an unsupported data window size ({} x {}).", path, width,
            height));
    }
    check_image_memory(path, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), kPixelStride);

    Image3f image(static_cast<int>(width), static_cast<int>(height));
    // Pixel (min.x, min.y) of the data window lands on pixel (0, 0) of the image; luminance
    // is read into red and copied to green and blue.
    Imf::FrameBuffer frame_buffer;
    for (int c = 0; c < (channels.grey ? 1 : 3); ++c) {
        frame_buffer.insert(channels.grey ? "Y" : kChannelNames[c],
                            Imf::Slice::Make(Imf::FLOAT, image.data() + c, data_window, kPixelStride,
                                             kPixelStride * static_cast<std::size_t>(width), 1, 1, 0.0));
    }
    file.setFrameBuffer(frame_buffer);
    file.readPixels(data_window.min.y, data_window.max.y);
    if (channels.grey) {
        float* pixel = image.data();
        for (int i = 0; i < image.element_count(); i += 3) {
            pixel[i + 1] = pixel[i];
            pixel[i + 2] = pixel[i];
        }
    }
    return image;
}

}  // namespace lumora
