/*
 * Tests that SerializedMesh3f reads files built by the test helpers: positions, indices, optional
 * normals and texture coordinates, the choice of one mesh among several, header checks and
 * registration with the object factory. The fixture's load writes the bytes under one fixed name
 * in the scratch directory, then builds the mesh from a property set that holds a transform, the
 * file name and the directory as parent_path. error_of runs load and returns the message of any
 * std::runtime_error, so tests can match on text. Each load overwrites the same file, so loads
 * within a test run strictly one after another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/object_factory.h"
#include "pellux/rendering/shape/serialized_mesh.h"
#include "support/mesh_builders.h"
#include "support/mesh_file_builders.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

using test::SerializedBody;
using test::serialized_file;
using test::unit_triangle_body;
using test::transform_properties;

class SerializedMeshTest : public ::testing::Test {
protected:
    // -100 means "leave shape_index unset", so the mesh's own default applies; any other value, -1
    // included, is passed on so negative indices can be tested.
    SerializedMesh3f load(const std::string& bytes, int shape_index = -100) {
        dir_.write_file("mesh.serialized", bytes);
        PropertySet properties = transform_properties();
        properties.add_property("filename", std::string("mesh.serialized"));
        properties.add_property("parent_path", dir_.file(""));
        if (shape_index != -100) {
            properties.add_property("shape_index", shape_index);
        }
        return SerializedMesh3f(properties);
    }
    // Returns "no error" when the load succeeds; only std::runtime_error is caught, so any other
    // exception type still fails the test.
    std::string error_of(const std::string& bytes, int shape_index = -100) {
        try {
            load(bytes, shape_index);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "no error";
    }
    test::ScratchDirectory dir_;
};

TEST_F(SerializedMeshTest, SingleMeshKeepsPositionsAndCornerOrder) {
    // Versions 3 and 4 must yield the same triangle.
    for (const std::uint16_t version : {3, 4}) {
        SCOPED_TRACE(version);
        const SerializedMesh3f mesh = load(serialized_file(version, {unit_triangle_body()}));
        EXPECT_EQ(mesh.positions(), (std::vector<Point3f>{Point3f(0, 0, 0), Point3f(1, 0, 0), Point3f(0, 1, 0)}));
        EXPECT_EQ(mesh.position_indices(), (std::vector<std::uint32_t>{0, 1, 2}));
        EXPECT_EQ(mesh.normal_indices(), mesh.position_indices());
        EXPECT_TRUE(mesh.normals().empty());
        EXPECT_TRUE(mesh.uvs().empty());
        EXPECT_TRUE(mesh.uv_indices().empty());

        MediumEvent3f event = {};
        // A ray from (0.25, 0.25, 1) going down meets the triangle at z = 0; with no normals
        // stored, the shading frame must equal the geometric one.
        const Ray3f ray(Point3f(0.25f, 0.25f, 1), Vector3f(0, 0, -1), 0.f, INFINITY);
        ASSERT_TRUE(mesh.intersect(ray, event));
        EXPECT_EQ(event.sh_frame.n, event.geo_frame.n);
    }
}

TEST_F(SerializedMeshTest, OptionalBlocksInEveryPrecision) {
    struct Case {
        std::uint16_t version;
        std::uint32_t flags;
    };
    // 0x0008 colours are skipped, 0x2000 doubles converted, 0x0010 and 0x1000 change nothing.
    for (const Case c : {Case{3, 0x0003}, Case{4, 0x0003}, Case{4, 0x1000 | 0x0010 | 0x000B},
                         Case{4, 0x2000 | 0x000B}, Case{3, 0x2000 | 0x0003}}) {
        SCOPED_TRACE(::testing::Message() << "version " << c.version << " flags " << std::hex << c.flags);
        SerializedBody body = unit_triangle_body();
        body.flags = c.flags;
        body.name = "a name, \xc3\xa9";
        // Given as stored; the expected normals below have z negated (0.8 becomes -0.8) while the
        // x-only normal is unchanged.
        body.normals = {0, 0, 1, 0, 0.6f, 0.8f, 1, 0, 0};
        body.uvs = {0.25f, 0.75f, 1, 0, 0, 1};
        // Colour data is written only when flag 0x0008 is set, so the reader must step over it to
        // reach the texture coordinates.
        if (c.flags & 0x0008) {
            body.colors = {9, 9, 9, 9, 9, 9, 9, 9, 9};
        }
        const SerializedMesh3f mesh = load(serialized_file(c.version, {body}));
        EXPECT_EQ(mesh.normals(), (std::vector<Normal3f>{Normal3f(0, 0, -1), Normal3f(0, 0.6f, -0.8f), Normal3f(1, 0, 0)}));
        EXPECT_EQ(mesh.uvs(), (std::vector<Point2f>{Point2f(0.25f, 0.75f), Point2f(1, 0), Point2f(0, 1)}));
        EXPECT_EQ(mesh.position_indices(), (std::vector<std::uint32_t>{0, 1, 2}));
    }
}

TEST_F(SerializedMeshTest, ShapeIndexSelectsAMeshThroughTheOffsetTable) {
    SerializedBody second;
    second.name = "second";
    // Four vertices and two triangles, one wound 3, 2, 1, so the result cannot be mistaken for the
    // first body's three vertices.
    second.positions = {5, 5, 5, 6, 5, 5, 5, 6, 5, 7, 7, 7};
    second.indices = {3, 2, 1, 0, 1, 2};
    for (const std::uint16_t version : {3, 4}) {
        SCOPED_TRACE(version);
        const std::string file = serialized_file(version, {unit_triangle_body(), second});
        const SerializedMesh3f mesh = load(file, 1);
        EXPECT_EQ(mesh.positions().size(), 4u);
        EXPECT_EQ(mesh.positions()[3], Point3f(7, 7, 7));
        EXPECT_EQ(mesh.position_indices(), second.indices);
        // Index 0 still selects the first body, with its three positions.
        EXPECT_EQ(load(file, 0).positions().size(), 3u);
        // With two bodies, index 2 is past the end; -1 is refused earlier, with its own exact
        // message.
        EXPECT_NE(error_of(file, 2).find("Unable to unserialize mesh, shape index is out of range!"),
                  std::string::npos);
        EXPECT_EQ(error_of(file, -1), "shape index must be nonnegative!");
    }
}

TEST_F(SerializedMeshTest, HeaderChecks) {
    const SerializedBody body = unit_triangle_body();
    // The third argument alters the header, which the reader rejects as an invalid format.
    EXPECT_NE(error_of(serialized_file(3, {body}, 0x041D)).find("encountered an invalid file format!"),
              std::string::npos);
    // Versions 2 and 5 lie on either side of the accepted 3 and 4.
    for (const std::uint16_t version : {2, 5}) {
        EXPECT_NE(error_of(serialized_file(version, {body})).find("encountered an incompatible file version!"),
                  std::string::npos);
    }
    const std::string missing = dir_.file("nothing.serialized");
    PropertySet properties = transform_properties();
    properties.add_property("filename", missing);  // no parent_path: the name alone
    try {
        SerializedMesh3f mesh(properties);
        FAIL() << "constructed";
    } catch (const std::runtime_error& error) {
        // The message names the path exactly as given, since no parent_path is joined to it.
        EXPECT_EQ(std::string(error.what()), "Could not load file (serialized mesh " + missing + ")");
    }
}

TEST_F(SerializedMeshTest, RegisteredAsSerialized) {
    // The callback registers the serialized mesh, so the factory can build "serialized"; it is
    // reset to an empty callback at the end so later tests do not inherit it.
    ObjectFactoryType::set_registration_callback([] { register_SerializedMesh3f(); });
    dir_.write_file("mesh.serialized", serialized_file(4, {unit_triangle_body()}));
    PropertySet properties = transform_properties();
    properties.add_property("filename", dir_.file("mesh.serialized"));
    const auto mesh = std::dynamic_pointer_cast<SerializedMesh3f>(
        ObjectFactoryType::instance().create_instance("serialized", properties));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->triangle_count(), 1u);
    ObjectFactoryType::set_registration_callback([] {});
}

}  // namespace
}  // namespace lumora
