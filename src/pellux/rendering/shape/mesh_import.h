#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumora {

// The vertex and face data of a PLY mesh as the file stores it (before the coordinate
// conversion of the triangle mesh import).
struct PlyMeshData {
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<float> normals;    // nx, ny, nz per vertex; empty when the file has none
    std::vector<float> uvs;        // two per vertex; empty when the file has none
    std::uint32_t vertex_count = 0;
    // Three per triangle: the file's signed 32-bit indices, kept bit for bit in the unsigned
    // type of the mesh's index list (a negative index reads as a huge one). Unchecked against
    // vertex_count.
    std::vector<std::uint32_t> indices;
    std::uint32_t index_count = 0;
};

// Reads the first "vertex" element with x, y, z (and nx, ny, nz and a texture coordinate pair
// when present) and the first "face" element with a vertex index list, triangulating polygons.
// Null when the file cannot be read as such a mesh; then reason, when given, says why.
std::unique_ptr<PlyMeshData> load_trimesh_from_ply(const char* path, std::string* reason = nullptr);

}  // namespace lumora
