#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumora {

// What a triangle mesh holds, counted before its lists are filled.
struct MeshMemory {
    std::uint64_t vertex_count = 0;
    std::uint64_t triangle_count = 0;
    bool normals = false;     // a normal per vertex (read or computed)
    bool uvs = false;         // texture coordinates per vertex
    bool uv_indices = false;  // and three indices of them per triangle (OBJ)
};

// Peak bytes per triangle of the acceleration structure an intersector type builds (octree,
// Embree), measured on random and degenerate meshes and rounded up; 0 for a type that builds
// none.
double acceleration_bytes_per_triangle(std::string_view intersector_type);

// Charges the current memory account (charge_memory) with the mesh's lists and its triangles'
// share of the acceleration structure, refusing it by `source` when that does not fit.
void charge_mesh_memory(const std::string& source, const MeshMemory& mesh);

}  // namespace lumora
