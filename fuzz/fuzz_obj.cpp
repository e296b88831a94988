// Wavefront OBJ files through the triangle mesh import (tinyobjloader, then the index
// checks and the coordinate conversion).

#include <cstddef>
#include <cstdint>

#include "fuzz_triangle_mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lumora::fuzz::load_triangle_mesh_file("mesh.obj", data, size);
    return 0;
}
