#pragma once

#include "core/property_set.h"
#include "pellux/rendering/shape/triangle_mesh.h"

namespace lumora {

// One triangle mesh of a serialized mesh file (the Mitsuba format, versions 3 and 4): a file
// of meshes, each a small header and a zlib-compressed body, with a table of their offsets at
// the end. Positions are kept as stored and normals get their z negated; the corner order is
// kept. Intersection and bounds are the triangle mesh's.
template <typename ScalarType>
class SerializedMesh : public TriangleMesh<ScalarType> {
public:
    // Reads "filename", the optional "parent_path" (the path is parent_path/filename, else the
    // file name alone) and "shape_index" (default 0). Errors in the file throw
    // std::runtime_error naming the file.
    explicit SerializedMesh(const PropertySet& properties);
    ~SerializedMesh() override = default;

private:
    void read_mesh(const std::string& path, int shape_index);
};

using SerializedMesh3f = SerializedMesh<float>;

void register_SerializedMesh3f();

}  // namespace lumora
