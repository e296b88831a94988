#include "pellux/rendering/shape/mesh_memory.h"

#include <fmt/format.h>

#include "core/memory_account.h"

namespace lumora {
namespace {

// The octree keeps each triangle's world-space corners twice (build and query layout), its
// identifier in every node that lists it (up to eight) and, for crowded leaves, hierarchies over
// those lists: its build peaks at about 270 bytes per triangle on spheres and at 350 to 400 on
// tubes, grass, fans and needles built on two cores, 460 on eight (each thread holds the lists of
// the crowded leaf it works on). Embree copies the vertices and indices and adds its BVH, peaking
// at about 110 to 125.
constexpr double kOctreeBytesPerTriangle = 512.0;
constexpr double kEmbreeBytesPerTriangle = 128.0;

}  // namespace

double acceleration_bytes_per_triangle(std::string_view intersector_type) {
    if (intersector_type == "octree") {
        return kOctreeBytesPerTriangle;
    }
    if (intersector_type == "embree") {
        return kEmbreeBytesPerTriangle;
    }
    return 0.0;
}

void charge_mesh_memory(const std::string& source, const MeshMemory& mesh) {
    const double vertices = static_cast<double>(mesh.vertex_count);
    const double triangles = static_cast<double>(mesh.triangle_count);
    // Positions, normals and texture coordinates per vertex; position, normal and uv indices per
    // triangle.
    const double vertex_bytes = 12.0 + (mesh.normals ? 12.0 : 0.0) + (mesh.uvs ? 8.0 : 0.0);
    const double triangle_bytes = 24.0 + (mesh.uv_indices ? 12.0 : 0.0);
    const MemoryAccountScope* scope = current_memory_scope();
    const double structure = scope != nullptr ? scope->structure_bytes_per_triangle() : 0.0;
    const std::string what =
        structure > 0.0
            ? fmt::format("{}: {} vertices and {} triangles with the intersector's structure over them", source,
                          mesh.vertex_count, mesh.triangle_count)
            : fmt::format("{}: {} vertices and {} triangles", source, mesh.vertex_count, mesh.triangle_count);
    charge_memory(what, vertices * vertex_bytes + triangles * (triangle_bytes + structure));
}

}  // namespace lumora
