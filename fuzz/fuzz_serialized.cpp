// Serialized mesh files: header, offset table and zlib-compressed bodies. Every input is read
// as its first and its second mesh, so that the offset table is followed too; a mesh that
// loads is hit by a few rays.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_input_file.h"
#include "fuzz_shape_rays.h"
#include "pellux/rendering/shape/serialized_mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumora;
    fuzz::write_input("mesh.serialized", data, size);
    for (const int shape_index : {0, 1}) {
        PropertySet properties;
        properties.add_property("transform", Transform44f());
        properties.add_property("filename", std::string("mesh.serialized"));
        properties.add_property("parent_path", fuzz::scratch().path().string());
        properties.add_property("shape_index", shape_index);
        fuzz::load_or_refuse(
            [&] { fuzz::intersect_a_few_rays(std::make_shared<SerializedMesh3f>(properties)); });
    }
    return 0;
}
