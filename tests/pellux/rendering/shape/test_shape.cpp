// Geometry that no intersector can trace (a transform or vertex data that is not finite, or that
// leaves the traceable range) is refused while the shape is made, before any intersector sees
// it, with a message that names the file or shape and the first bad vertex or the transform.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/exception.h"
#include "math/transform.h"
#include "pellux/rendering/shape/serialized_mesh.h"
#include "pellux/rendering/shape/sphere.h"
#include "pellux/rendering/shape/triangle_mesh.h"
#include "support/mesh_builders.h"
#include "support/mesh_file_builders.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

using miniply::PLYFileType;
using test::SerializedBody;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Identity with one entry replaced: (1, 3) is the y translation, shown in the message as "[0, 1,
// 0, nan]"; (3, 0) = -1 makes w = 1 - x, so vertex 1 at x = 1 gets w = 0; (3, 3) = 0 makes w = 0
// at the origin, the sphere's centre.
Transform44f matrix_with(int row, int column, float value) {
    Transform44f::Matrix44 m = Transform44f::Matrix44::Identity();
    m(row, column) = value;
    return Transform44f(m);
}

// A unit square in the z = 0 plane as flat xyz triples, cut into two triangles, with every normal
// along +z.
const std::vector<float> kSquare = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
const std::vector<std::vector<int>> kSquareFaces = {{0, 1, 2}, {0, 2, 3}};
const std::vector<float> kSquareNormals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};

// Index counts floats, so vertex = index / 3: index 4 is vertex 1, 9 is vertex 3 and 6 is vertex
// 2, which are the vertices the expected messages name; for normals, 5 is normal 1 and 11 is
// normal 3.
std::vector<float> with(std::vector<float> values, std::size_t index, float value) {
    values[index] = value;
    return values;
}

// A version 3 file with one body; flags are 0 without normals and 1 with them, so normal data is
// present only when some are given.
std::string serialized_square(const std::vector<float>& positions, const std::vector<float>& normals = {}) {
    SerializedBody body;
    body.flags = normals.empty() ? 0 : 1;
    body.positions = positions;
    body.normals = normals;
    body.indices = {0, 1, 2, 0, 2, 3};
    return test::serialized_file(3, {body});
}

// Each case either must load or must throw a message containing every piece in expected.
struct Input {
    const char* name;
    std::string file_name;  // empty: a sphere of radius 1
    std::string bytes;
    Transform44f transform;
    std::vector<std::string> expected;  // pieces of the message; empty: the shape loads
};

// Passing cases sit near the limits: 1e17 scaled by 5 is 5e17 and loads, while a translation of
// -1e19 is refused; uniform scales of 1e13 or 1e-14 give determinants beyond float, yet the shapes
// still load.
std::vector<Input> inputs() {
    const std::string ply_square = test::ply_mesh(PLYFileType::Binary, kSquare, kSquareFaces);
    return {
        {"binary PLY with a NaN coordinate", "nan.ply",
         test::ply_mesh(PLYFileType::Binary, with(kSquare, 4, kNaN), kSquareFaces), {},
         {"PLY file ", "nan.ply: vertex 1 has a coordinate that is not a finite number"}},
        {"binary PLY with an infinite coordinate", "inf.ply",
         test::ply_mesh(PLYFileType::BinaryBigEndian, with(kSquare, 9, -kInfinity), kSquareFaces), {},
         {"inf.ply: vertex 3 has a coordinate that is not a finite number"}},
        {"binary PLY with a coordinate beyond the traceable range", "huge.ply",
         test::ply_mesh(PLYFileType::Binary, with(kSquare, 6, 3e38f), kSquareFaces), {},
         {"huge.ply: vertex 2 lies at (3e+38, 1, 0) after the shape transform"}},
        {"binary PLY with NaN normals", "normals.ply",
         test::ply_mesh(PLYFileType::Binary, kSquare, kSquareFaces, with(kSquareNormals, 5, kNaN)), {},
         {"normals.ply: normal 1 has a component that is not a finite number"}},
        {"mesh with normals under a singular transform", "flat.ply",
         test::ply_mesh(PLYFileType::Binary, kSquare, kSquareFaces, kSquareNormals), scale(1, 1, 0),
         {"flat.ply: property \"transform\": the shape transform is not invertible (determinant 0)"}},
        {"mesh under a zero scale", "zero.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", scale(0, 0, 0),
         {"Wavefront OBJ ", "zero.obj: property \"transform\": the shape transform is not invertible"}},
        {"mesh under a NaN transform", "nan_transform.ply", ply_square, matrix_with(1, 3, kNaN),
         {"<shape filename=\"nan_transform.ply\">: property \"transform\": the shape transform is not finite",
          ": [1, 0, 0, 0], [0, 1, 0, nan]"}},
        {"mesh that overflows under its transform", "overflow.obj", "v 0 0 0\nv 3e37 0 0\nv 0 1 0\nf 1 2 3\n",
         scale(100, 1, 1), {"overflow.obj: vertex 1 lies at (inf, 0, 0) after the shape transform"}},
        // The NaN lands in y, behind a finite x: a check that takes the largest magnitude
        // of the three can pass over it.
        {"mesh whose transform makes a coordinate NaN", "nan_world.obj", "v 0 0 0\nv 2 -2 0\nv 0 0 1\nf 1 2 3\n",
         matrix_with(1, 0, 3e38f) * matrix_with(1, 1, 3e38f),
         {"nan_world.obj: vertex 1 lies at (2, ", "nan, "}},
        {"mesh moved beyond the traceable range", "far.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
         matrix_with(2, 3, -1e19f), {"far.obj: vertex 0 lies at (0, 0, -1e+19) after the shape transform"}},
        {"mesh whose transform divides by zero", "projective.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
         matrix_with(3, 0, -1), {"projective.obj: vertex 1 lies at"}},
        {"serialized mesh with a NaN coordinate", "nan.serialized", serialized_square(with(kSquare, 2, kNaN)), {},
         {"Serialized mesh ", "nan.serialized: vertex 0 has a coordinate that is not a finite number"}},
        {"serialized mesh with an infinite normal", "normals.serialized",
         serialized_square(kSquare, with(kSquareNormals, 11, kInfinity)), {},
         {"normals.serialized: normal 3 has a component that is not a finite number"}},
        {"serialized mesh under a singular transform", "flat.serialized", serialized_square(kSquare),
         scale(1, 0, 1), {"flat.serialized: property \"transform\": the shape transform is not invertible"}},
        {"sphere under a NaN transform", "", "", matrix_with(0, 0, kNaN),
         {"<shape>: property \"transform\": the shape transform is not finite"}},
        {"sphere whose centre divides by zero", "", "", matrix_with(3, 3, 0),
         {"<shape>: property \"transform\": the sphere's centre (", "is not finite or beyond"}},
        // What can be traced still loads.
        {"mesh near the edge of the traceable range", "large.obj", "v 0 0 0\nv 1e17 0 0\nv 0 1e17 0\nf 1 2 3\n",
         scale(5, 5, 5), {}},
        {"flat mesh without normals", "square.ply", ply_square, {}, {}},
        // Uniform scales whose determinant float cannot hold, while the vertices stay well in range.
        {"mesh under a uniform scale of 1e13", "big.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\n",
         scale(1e13f, 1e13f, 1e13f), {}},
        {"mesh with normals under a uniform scale of 1e-14", "small.ply",
         test::ply_mesh(PLYFileType::Binary, kSquare, kSquareFaces, kSquareNormals), scale(1e-14f, 1e-14f, 1e-14f),
         {}},
        {"serialized mesh under a uniform scale of 1e13", "big.serialized", serialized_square(kSquare, kSquareNormals),
         scale(1e13f, 1e13f, 1e13f), {}},
        {"sphere under a zero scale", "", "", scale(0, 0, 0), {}},
    };
}

// With no file name a sphere of radius 1 is built; otherwise the bytes are written, a
// ".serialized" suffix selects SerializedMesh3f and any other name (.ply or .obj) selects
// TriangleMesh3f, so the constructor's throw leaves this function.
std::shared_ptr<Shape3f> make_shape(const test::ScratchDirectory& dir, const Input& input) {
    PropertySet properties = test::transform_properties(input.transform);
    if (input.file_name.empty()) {
        properties.add_property("radius", 1.f);
        return std::make_shared<Sphere3f>(properties);
    }
    dir.write_file(input.file_name, input.bytes);
    properties.add_property("filename", input.file_name);
    properties.add_property("parent_path", dir.file(""));
    if (input.file_name.ends_with(".serialized")) {
        return std::make_shared<SerializedMesh3f>(properties);
    }
    return std::make_shared<TriangleMesh3f>(properties);
}

// One scratch directory serves every case; their file names differ, so no case overwrites
// another's file.
TEST(ShapeTest, GeometryThatCannotBeTracedIsRefusedNamingWhereItIs) {
    const test::ScratchDirectory dir;
    for (const Input& input : inputs()) {
        SCOPED_TRACE(input.name);
        if (input.expected.empty()) {
            EXPECT_NO_THROW(make_shape(dir, input));
            continue;
        }
        try {
            make_shape(dir, input);
            // ADD_FAILURE rather than FAIL, since FAIL would return and skip the remaining cases;
            // only Exception is caught, so an exception of another type also fails.
            ADD_FAILURE() << "loaded";
        } catch (const Exception& error) {
            // Each piece is looked for separately as a substring, so text between the pieces may
            // vary.
            for (const std::string& piece : input.expected) {
                EXPECT_NE(std::string(error.what()).find(piece), std::string::npos) << error.what();
            }
        }
    }
}

}  // namespace
}  // namespace lumora
