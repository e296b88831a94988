// PLY files through the triangle mesh import (header, ASCII and binary bodies, triangulation,
// index checks, smooth normals).

#include <cstddef>
#include <cstdint>

#include "fuzz_triangle_mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lumora::fuzz::load_triangle_mesh_file("mesh.ply", data, size);
    return 0;
}
