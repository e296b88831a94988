#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_input_file.h"
#include "fuzz_shape_rays.h"
#include "pellux/rendering/shape/triangle_mesh.h"

namespace lumora::fuzz {

// The input as a mesh file of the given name (its suffix picks the reader) beside a scene,
// loaded through the triangle mesh shape as a scene would load it; a mesh that loads is then
// hit by a few rays.
inline void load_triangle_mesh_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
    write_input(name, data, size);
    PropertySet properties;
    properties.add_property("transform", Transform44f());
    properties.add_property("filename", name);
    properties.add_property("parent_path", scratch().path().string());
    load_or_refuse([&] { intersect_a_few_rays(std::make_shared<TriangleMesh3f>(properties)); });
}

}  // namespace lumora::fuzz
