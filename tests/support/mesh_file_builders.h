/*
 * Produces in-memory bytes for two mesh formats: PLY in ASCII or either binary byte order through
 * PlyBuilder, and the zlib-compressed serialized mesh format through SerializedBody, ByteWriter
 * and serialized_file. PlyBuilder keeps header text and data separately and joins them only in
 * str(), so the data must follow the order of the declared properties, which nothing checks.
 * serialized_file compresses each mesh body on its own and appends an offset table and count;
 * vertex_count_override and the identifier argument let a file disagree with its contents.
 */
#pragma once

// Builders for the small mesh files the shape tests write themselves.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pellux/rendering/shape/ply/ply_element.h"

namespace lumora::test {

// A PLY file in any of the three encodings: declare elements and properties, then append the
// rows' values in order (end_row after each row; it matters only for ASCII).
class PlyBuilder {
public:
    using Type = miniply::PLYPropertyType;

    explicit PlyBuilder(miniply::PLYFileType encoding) : encoding_(encoding) {}

    // Header lines come out in call order, so each property belongs to the element declared before
    // it.
    PlyBuilder& element(const std::string& name, std::uint32_t count) {
        header_ += fmt::format("element {} {}\n", name, count);
        return *this;
    }
    PlyBuilder& property(const std::string& type, const std::string& name) {
        header_ += fmt::format("property {} {}\n", type, name);
        return *this;
    }
    PlyBuilder& list(const std::string& count_type, const std::string& type, const std::string& name) {
        header_ += fmt::format("property list {} {} {}\n", count_type, type, name);
        return *this;
    }
    PlyBuilder& header_line(const std::string& line) {
        header_ += line + "\n";
        return *this;
    }

    // Values are appended in call order with no check against the header.
    PlyBuilder& value(Type type, double v) {
        if (encoding_ == miniply::PLYFileType::ASCII) {
            // row_empty_ puts one space between values of a row and none before the first.
            if (!row_empty_) {
                data_ += ' ';
            }
            // Integer types are written after conversion to int64, which truncates towards zero;
            // float and double use fmt's shortest round-trip form.
            data_ += (type == Type::Float || type == Type::Double) ? fmt::format("{}", v)
                                                                   : fmt::format("{}", std::int64_t(v));
            row_empty_ = false;
            return *this;
        }
        // Binary: the value is converted to the declared type and its bytes copied in host order
        // into a buffer wide enough for a double.
        unsigned char bytes[8];
        std::uint32_t size = miniply::property_size(type);
        switch (type) {
            case Type::Char: { auto x = std::int8_t(v); std::memcpy(bytes, &x, 1); break; }
            case Type::UChar: { auto x = std::uint8_t(v); std::memcpy(bytes, &x, 1); break; }
            case Type::Short: { auto x = std::int16_t(v); std::memcpy(bytes, &x, 2); break; }
            case Type::UShort: { auto x = std::uint16_t(v); std::memcpy(bytes, &x, 2); break; }
            case Type::Int: { auto x = std::int32_t(v); std::memcpy(bytes, &x, 4); break; }
            case Type::UInt: { auto x = std::uint32_t(v); std::memcpy(bytes, &x, 4); break; }
            case Type::Float: { auto x = float(v); std::memcpy(bytes, &x, 4); break; }
            case Type::Double: std::memcpy(bytes, &v, 8); break;
            // None writes no bytes.
            case Type::None: size = 0; break;
        }
        // Bytes are reversed only for big-endian output, so both binary encodings come out right
        // only on a little-endian host.
        if (encoding_ == miniply::PLYFileType::BinaryBigEndian) {
            std::reverse(bytes, bytes + size);
        }
        data_.append(reinterpret_cast<const char*>(bytes), size);
        return *this;
    }
    PlyBuilder& values(Type type, std::initializer_list<double> vs) {
        for (double v : vs) {
            value(type, v);
        }
        return *this;
    }
    // Only ASCII rows end in a newline; binary rows are simply concatenated.
    PlyBuilder& end_row() {
        if (encoding_ == miniply::PLYFileType::ASCII) {
            data_ += '\n';
        }
        row_empty_ = true;
        return *this;
    }

    // The encoding's enum value indexes kPLYFileTypes for the format keyword.
    std::string str() const {
        return "ply\nformat " + std::string(miniply::kPLYFileTypes[int(encoding_)]) + " 1.0\n" +
               header_ + "end_header\n" + data_;
    }

private:
    miniply::PLYFileType encoding_;
    std::string header_;
    std::string data_;
    bool row_empty_ = true;
};

// A PLY triangle mesh: float positions (and normals), faces as a uchar-counted int list.
inline std::string ply_mesh(miniply::PLYFileType encoding, const std::vector<float>& positions,
                            const std::vector<std::vector<int>>& faces,
                            const std::vector<float>& normals = {}) {
    using Type = miniply::PLYPropertyType;
    // Positions are flat xyz triples; any trailing partial triple is dropped by the division, and
    // normals must have at least as many entries.
    const std::uint32_t vertex_count = std::uint32_t(positions.size() / 3);
    PlyBuilder ply(encoding);
    ply.element("vertex", vertex_count).property("float", "x").property("float", "y").property("float", "z");
    if (!normals.empty()) {
        ply.property("float", "nx").property("float", "ny").property("float", "nz");
    }
    // Each face row starts with its vertex count as a uchar, so a face can have at most 255
    // vertices.
    ply.element("face", std::uint32_t(faces.size())).list("uchar", "int", "vertex_indices");
    for (std::uint32_t v = 0; v < vertex_count; ++v) {
        ply.values(Type::Float, {positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]});
        if (!normals.empty()) {
            // Normals follow the position in the same row, matching the order the properties were
            // declared.
            ply.values(Type::Float, {normals[3 * v], normals[3 * v + 1], normals[3 * v + 2]});
        }
        ply.end_row();
    }
    for (const auto& face : faces) {
        ply.value(Type::UChar, double(face.size()));
        for (int index : face) {
            ply.value(Type::Int, index);
        }
        ply.end_row();
    }
    return ply.str();
}

// Little-endian bytes of plain values.
class ByteWriter {
public:
    template <typename T>
    ByteWriter& put(T value) {
        // Copies the object's bytes as they are in memory, so the output is little-endian only on
        // a little-endian host, and T must be trivially copyable.
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof(T));
        return *this;
    }
    ByteWriter& put_bytes(const std::string& bytes) {
        bytes_ += bytes;
        return *this;
    }
    const std::string& str() const { return bytes_; }

private:
    std::string bytes_;
};

inline std::string zlib_compress(const std::string& raw) {
    // compressBound gives the worst-case size; compress2 writes the actual length back into size,
    // which the resize then keeps; level 6 is zlib's default.
    uLongf size = compressBound(uLong(raw.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 6) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(size);
    return out;
}

// One mesh of a serialized mesh file before compression.
struct SerializedBody {
    std::uint32_t flags = 0;
    std::string name = "mesh";  // version 4 only
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> uvs;
    std::vector<float> colors;
    std::vector<std::uint32_t> indices;
    std::uint64_t vertex_count_override = 0;  // when non-zero, written instead of the real count

    std::string raw(std::uint16_t version) const {
        // Bit 0x2000 switches every attribute block to doubles; other flag bits are written but
        // change nothing in the layout here.
        const bool doubles = (flags & 0x2000) != 0;
        ByteWriter w;
        w.put(flags);
        if (version == 4) {
            // Version 4 bodies carry the name as a NUL-terminated string right after the flags.
            w.put_bytes(name).put('\0');
        }
        // Counts are 64-bit; an override such as 100 on a three-vertex body makes the stated count
        // disagree with the data.
        w.put(vertex_count_override != 0 ? vertex_count_override : std::uint64_t(positions.size() / 3));
        w.put(std::uint64_t(indices.size() / 3));
        const auto block = [&](const std::vector<float>& values) {
            for (float v : values) {
                if (doubles) {
                    w.put(double(v));
                } else {
                    w.put(v);
                }
            }
        };
        // Blocks follow in this fixed order and an empty vector adds no bytes.
        block(positions);
        block(normals);
        block(uvs);
        block(colors);
        // Indices stay 32-bit even when the doubles flag is set.
        for (std::uint32_t i : indices) {
            w.put(i);
        }
        return w.str();
    }
};

// A whole serialized mesh file: each mesh's header and compressed body, then the offset table
// (32-bit entries in version 3, 64-bit in version 4) and the 32-bit count.
inline std::string serialized_file(std::uint16_t version, const std::vector<SerializedBody>& meshes,
                                   std::uint16_t identifier = 0x041C) {
    ByteWriter w;
    std::vector<std::uint64_t> offsets;
    for (const SerializedBody& mesh : meshes) {
        // Each offset is where that mesh's identifier starts, from the beginning of the file; the
        // first mesh is at 0.
        offsets.push_back(w.str().size());
        w.put(identifier).put(version).put_bytes(zlib_compress(mesh.raw(version)));
    }
    for (std::uint64_t offset : offsets) {
        if (version == 4) {
            w.put(offset);
        } else {
            // Any version other than 4 narrows offsets to 32 bits.
            w.put(std::uint32_t(offset));
        }
    }
    // The trailing mesh count is a signed 32-bit value.
    w.put(std::int32_t(meshes.size()));
    return w.str();
}

// One triangle (0,0,0), (1,0,0), (0,1,0) with flags 0: float data with no normals, uvs or colours.
inline SerializedBody unit_triangle_body() {
    SerializedBody body;
    body.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    body.indices = {0, 1, 2};
    return body;
}

}  // namespace lumora::test
