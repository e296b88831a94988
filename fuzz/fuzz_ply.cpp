// PLY files through the triangle mesh import (header, ASCII and binary bodies, triangulation,
// index checks, smooth normals).

#include <cstddef>
#include <cstdint>
#include <exception>

#include "fuzz_input_file.h"
#include "pellux/rendering/shape/triangle_mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumora;
    fuzz::write_input("mesh.ply", data, size);
    PropertySet properties;
    properties.add_property("transform", Transform44f());
    properties.add_property("filename", std::string("mesh.ply"));
    properties.add_property("parent_path", fuzz::scratch().path().string());
    try {
        const TriangleMesh3f mesh(properties);
    } catch (const std::exception&) {
        // A clean refusal.
    }
    return 0;
}
