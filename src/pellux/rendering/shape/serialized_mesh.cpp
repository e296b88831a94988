#include "pellux/rendering/shape/serialized_mesh.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/logging/logging.h"
#include "core/object_factory.h"
#include "core/scene_paths.h"
#include "core/regular_file.h"
#include "core/usable_memory.h"
#include "pellux/rendering/shape/mesh_memory.h"
#include "pellux/rendering/shape/z_stream.h"

namespace lumora {
namespace {

static_assert(std::endian::native == std::endian::little,
              "serialized meshes are little-endian and read without byte swapping");

constexpr std::uint16_t kSerializedMeshIdentifier = 0x041C;
constexpr std::uint16_t kVersion3 = 3;
constexpr std::uint16_t kVersion4 = 4;

constexpr std::uint32_t kHasVertexNormals = 0x0001;
constexpr std::uint32_t kHasTexcoords = 0x0002;
constexpr std::uint32_t kHasColors = 0x0008;
constexpr std::uint32_t kDoublePrecision = 0x2000;
// 0x0010 (face normals) and 0x1000 (single precision) need nothing from the reader.

// Blocks are inflated in pieces of this many tuples, so that the counts of a body only size
// memory that its data actually fills.
constexpr std::uint64_t kChunkTuples = std::uint64_t(1) << 15;

// The most bytes that deflate packs into one byte of compressed data.
constexpr std::uint64_t kDeflateMaxRatio = 1032;

template <typename T>
bool read_raw(std::istream& file, T& value) {
    file.read(reinterpret_cast<char*>(&value), sizeof(T));
    return static_cast<bool>(file);
}

// Inflates count tuples of N values, stored as floats or (double precision) doubles, and
// hands them to sink as floats, one piece at a time.
template <int N, typename Sink>
void read_float_tuples(ZStream& stream, std::istream& file, std::uint64_t count, bool doubles,
                       Sink&& sink) {
    std::vector<float> values;
    std::vector<double> wide;
    for (std::uint64_t done = 0; done < count;) {
        const auto n = static_cast<std::size_t>(std::min(count - done, kChunkTuples));
        values.resize(n * N);
        if (doubles) {
            wide.resize(n * N);
            stream.read(file, wide.data(), wide.size() * sizeof(double));
            std::transform(wide.begin(), wide.end(), values.begin(),
                           [](double v) { return static_cast<float>(v); });
        } else {
            stream.read(file, values.data(), values.size() * sizeof(float));
        }
        sink(values.data(), n);
        done += n;
    }
}

}  // namespace

template <typename ScalarType>
SerializedMesh<ScalarType>::SerializedMesh(const PropertySet& properties)
    : TriangleMesh<ScalarType>(properties, typename TriangleMesh<ScalarType>::ListsFilledLater{}) {
    const auto& filename = properties.get_property<std::string>("filename");
    const std::string path =
        properties.has_property("parent_path")
            ? resolve_scene_path(properties.get_property<std::string>("parent_path"), filename)
            : filename;
    log_info(fmt::format("Loading mesh from {}", path));

    const int shape_index = properties.get_property<int>("shape_index", 0);
    if (shape_index < 0) {
        throw std::runtime_error("shape index must be nonnegative!");
    }
    require_regular_file(path);
    try {
        read_mesh(path, shape_index);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(fmt::format("{} (serialized mesh {})", error.what(), path));
    }
    this->finish_loading(fmt::format("Serialized mesh {}", path));
}

template <typename ScalarType>
void SerializedMesh<ScalarType>::read_mesh(const std::string& path, int shape_index) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("Could not load file");
    }
    file.seekg(0, std::ios::end);
    const std::int64_t file_size = file.tellg();
    file.seekg(0);

    std::uint16_t identifier = 0;
    std::uint16_t version = 0;
    if (!read_raw(file, identifier) || !read_raw(file, version) ||
        identifier != kSerializedMeshIdentifier) {
        throw std::runtime_error("encountered an invalid file format!");
    }
    if (version != kVersion3 && version != kVersion4) {
        throw std::runtime_error("encountered an incompatible file version!");
    }

    if (shape_index > 0) {
        // The table at the end of the file: one offset per mesh (32-bit in version 3, 64-bit
        // in version 4), then the mesh count as a 32-bit integer in the last four bytes.
        std::int32_t count = 0;
        if (file_size < 8 || !file.seekg(file_size - 4) || !read_raw(file, count)) {
            throw std::runtime_error("Unable to unserialize mesh, the offset table is corrupt!");
        }
        if (shape_index >= count) {
            throw std::runtime_error("Unable to unserialize mesh, shape index is out of range!");
        }
        const std::int64_t entry_size = version == kVersion3 ? 4 : 8;
        const std::int64_t entry_position =
            file_size - 4 - entry_size * (std::int64_t(count) - shape_index);
        std::uint64_t offset = 0;
        bool read_ok = entry_position >= 4 && static_cast<bool>(file.seekg(entry_position));
        if (read_ok && version == kVersion3) {
            std::uint32_t offset32 = 0;
            read_ok = read_raw(file, offset32);
            offset = offset32;
        } else if (read_ok) {
            read_ok = read_raw(file, offset);
        }
        // The mesh's own header must lie inside the file.
        if (!read_ok || offset + 4 > static_cast<std::uint64_t>(file_size)) {
            throw std::runtime_error("Unable to unserialize mesh, the offset table is corrupt!");
        }
        file.seekg(static_cast<std::streamoff>(offset + 4));
    }

    ZStream stream;
    std::uint32_t flags = 0;
    stream.read(file, &flags, sizeof(flags));
    if (version == kVersion4) {
        // The shape's name, a null-terminated UTF-8 string; not used.
        char c = 0;
        do {
            stream.read(file, &c, 1);
        } while (c != '\0');
    }
    std::uint64_t vertex_count = 0;
    std::uint64_t triangle_count = 0;
    stream.read(file, &vertex_count, sizeof(vertex_count));
    stream.read(file, &triangle_count, sizeof(triangle_count));
    const bool doubles = (flags & kDoublePrecision) != 0;
    // A few kilobytes of zeros inflate to millions of triangles: the counts are charged before
    // the lists grow, so a mesh that does not fit is refused instead of filling memory.
    charge_mesh_memory(fmt::format("Serialized mesh {}", path),
                       {vertex_count, triangle_count, (flags & kHasVertexNormals) != 0, (flags & kHasTexcoords) != 0,
                        false});
    // Within a known budget the lists take their counted size at once, without the slack and
    // copies of growing, but no more than the rest of the file can inflate to (deflate packs at
    // most 1032 bytes into one).
    if (usable_memory_bytes() != 0) {
        const auto most_bytes = static_cast<std::uint64_t>(file_size) * kDeflateMaxRatio;
        this->positions_.reserve(static_cast<std::size_t>(std::min(vertex_count, most_bytes / 12)));
        this->position_indices_.reserve(static_cast<std::size_t>(std::min(triangle_count, most_bytes / 12) * 3));
    }

    using Point = typename TriangleMesh<ScalarType>::Point;
    using Normal = typename TriangleMesh<ScalarType>::Normal;
    using TexCoord = typename TriangleMesh<ScalarType>::TexCoord;

    read_float_tuples<3>(stream, file, vertex_count, doubles, [this](const float* v, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i, v += 3) {
            this->positions_.push_back(Point(v[0], v[1], v[2]));
        }
    });
    if (flags & kHasVertexNormals) {
        read_float_tuples<3>(stream, file, vertex_count, doubles, [this](const float* v, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i, v += 3) {
                this->normals_.push_back(Normal(v[0], v[1], -v[2]));
            }
        });
    }
    if (flags & kHasTexcoords) {
        read_float_tuples<2>(stream, file, vertex_count, doubles, [this](const float* v, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i, v += 2) {
                this->uvs_.push_back(TexCoord(v[0], v[1]));
            }
        });
    }
    if (flags & kHasColors) {
        read_float_tuples<3>(stream, file, vertex_count, doubles, [](const float*, std::size_t) {});
    }

    std::vector<std::uint32_t> indices;
    for (std::uint64_t done = 0; done < triangle_count;) {
        const auto n = static_cast<std::size_t>(std::min(triangle_count - done, kChunkTuples));
        indices.resize(3 * n);
        stream.read(file, indices.data(), indices.size() * sizeof(std::uint32_t));
        for (std::size_t i = 0; i < indices.size(); ++i) {
            if (indices[i] >= vertex_count) {
                throw std::runtime_error(fmt::format(
                    "triangle {} names vertex {}, but the mesh has {} vertices", done + i / 3,
                    indices[i], vertex_count));
            }
        }
        this->position_indices_.insert(this->position_indices_.end(), indices.begin(), indices.end());
        done += n;
    }
    this->normal_indices_ = this->position_indices_;
}

template class SerializedMesh<float>;

void register_SerializedMesh3f() {
    ObjectFactoryType::instance().register_class<SerializedMesh<float>>("serialized");
}

}  // namespace lumora
