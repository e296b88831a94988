#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "pellux/rendering/shape/mesh_import.h"
#include "pellux/rendering/shape/triangle_mesh.h"
#include "support/log_capture.h"
#include "support/mesh_builders.h"
#include "support/mesh_file_builders.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

using miniply::PLYFileType;
using test::LogCapture;
using test::transform_properties;

constexpr std::uint32_t kNoNormal = 4294967295u;

class MeshImportTest : public ::testing::Test {
protected:
    // Writes the file into the scratch directory and loads it as the scene loader would.
    TriangleMesh3f load(const std::string& name, const std::string& bytes, bool flip_tex_coords = true,
                        bool set_flip = false) {
        dir_.write_file(name, bytes);
        PropertySet properties = transform_properties();
        properties.add_property("filename", name);
        properties.add_property("parent_path", dir_.file(""));
        if (set_flip) {
            properties.add_property("flip_tex_coords", flip_tex_coords);
        }
        return TriangleMesh3f(properties);
    }
    test::ScratchDirectory dir_;
};

const std::string kObjTriangle = "v 0 0 1\nv 1 0 1\nv 0 1 1\nf 1 2 3\n";

TEST_F(MeshImportTest, ObjTriangleWithoutNormalsOrTexcoords) {
    const TriangleMesh3f mesh = load("tri.obj", kObjTriangle);
    EXPECT_EQ(mesh.positions(), (std::vector<Point3f>{Point3f(0, 0, -1), Point3f(1, 0, -1), Point3f(0, 1, -1)}));
    EXPECT_EQ(mesh.position_indices(), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(mesh.normal_indices(), (std::vector<std::uint32_t>{kNoNormal, kNoNormal, kNoNormal}));
    EXPECT_TRUE(mesh.normals().empty());
    EXPECT_TRUE(mesh.uv_indices().empty());
}

TEST_F(MeshImportTest, ObjTexcoordsAreFlippedUnlessAskedNot) {
    const std::string obj = "v 0 0 1\nv 1 0 1\nv 0 1 1\nvt 0.25 0.75\nf 1/1 2/1 3/1\n";
    EXPECT_EQ(load("a.obj", obj).uvs(), std::vector<Point2f>{Point2f(0.25f, 0.25f)});
    const TriangleMesh3f unflipped = load("b.obj", obj, false, true);
    EXPECT_EQ(unflipped.uvs(), std::vector<Point2f>{Point2f(0.25f, 0.75f)});
    EXPECT_EQ(unflipped.uv_indices(), (std::vector<std::int32_t>{0, 0, 0}));
}

// Every form of number the parser reads as written loads, zeros included; a value below the
// float range is 0.
TEST_F(MeshImportTest, ObjCoordinatesInEveryWrittenFormLoad) {
    const TriangleMesh3f mesh =
        load("forms.obj", "v +0.5 -.25 1e-50\nv 1. 0 0\t# comment\nv 0 2E+1 3e0 1.0\nvt 0.5 1e-400\nf 1/1 2/1 3/1\n");
    EXPECT_EQ(mesh.positions(),
              (std::vector<Point3f>{Point3f(0.5f, -0.25f, -0.f), Point3f(1, 0, 0), Point3f(0, 20, -3)}));
    EXPECT_EQ(mesh.uvs(), std::vector<Point2f>{Point2f(0.5f, 1.f)});
}

TEST_F(MeshImportTest, ObjQuadIsSplitIntoTwoTriangles) {
    const TriangleMesh3f mesh = load("quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
    EXPECT_EQ(mesh.triangle_count(), 2u);
}

// A face of more corners than tinyobjloader is left to cut into triangles (its corners squared
// are beyond its budget).
constexpr int kManyCorners = 20000;

// The lines of a face of kManyCorners corners and its vertices, which follow `first_vertex`
// others: a star (every other corner lies further out, the first or the second, so the face is
// not convex), each corner with a texture coordinate and named by its absolute or relative index
// in turn. The face's area goes to `area`.
std::string star_face_obj(int first_vertex, double& area, bool first_out = true) {
    std::string obj = "vt 0.5 0.5\n";
    area = 0;
    const auto corner = [&](int k) {
        const double angle = 2 * std::numbers::pi * k / kManyCorners;
        const double radius = (k % 2 == 0) == first_out ? 1.0 : 0.9;
        return std::pair{float(radius * std::cos(angle)), float(radius * std::sin(angle))};
    };
    for (int k = 0; k < kManyCorners; ++k) {
        const auto [x, y] = corner(k);
        const auto [next_x, next_y] = corner((k + 1) % kManyCorners);
        obj += fmt::format("v {} {} 1\n", x, y);
        area += (double(x) * next_y - double(next_x) * y) / 2;
    }
    obj += "f";
    for (int k = 0; k < kManyCorners; ++k) {
        obj += k % 2 == 0 ? fmt::format(" {}/1", first_vertex + k + 1) : fmt::format(" {}/1", k - kManyCorners);
    }
    return obj;
}

// Faces of thousands of corners are cut into triangles that cover each once, each turning as the
// face does, with every corner's indices as written (absolute or relative); what follows them
// reads as before.
TEST_F(MeshImportTest, ObjFacesOfManyCornersAreCutIntoTrianglesCoveringThem) {
    // Stars of different shapes: a face cut with the other's corners would show.
    double face_area = 0;
    const std::string first = star_face_obj(0, face_area);
    const std::string second = star_face_obj(kManyCorners, face_area, false);
    const TriangleMesh3f mesh = load("stars.obj", first + "\r\n" + second + "\nv 5 5 5\nf -1/1 1/1 2/1\n");
    const std::vector<std::uint32_t>& indices = mesh.position_indices();
    constexpr std::size_t kFaceTriangles = kManyCorners - 2;
    ASSERT_EQ(indices.size(), 3 * (2 * kFaceTriangles + 1));
    EXPECT_EQ(mesh.uv_indices().size(), indices.size());
    for (std::size_t face = 0; face < 2; ++face) {
        SCOPED_TRACE(face);
        double area = 0;
        for (std::size_t t = face * kFaceTriangles; t < (face + 1) * kFaceTriangles; ++t) {
            const std::uint32_t* corners = &indices[3 * t];
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(corners[c] / kManyCorners, face) << "triangle " << t;
            }
            const Point3f& a = mesh.positions()[corners[0]];
            const Point3f& b = mesh.positions()[corners[1]];
            const Point3f& c = mesh.positions()[corners[2]];
            const double turn = double(b.x() - a.x()) * (c.y() - a.y()) - double(b.y() - a.y()) * (c.x() - a.x());
            ASSERT_GE(turn, 0.0) << "triangle " << t;
            area += turn / 2;
        }
        EXPECT_NEAR(area, face_area, 1e-4);
    }
    const std::size_t last = indices.size() - 3;
    EXPECT_EQ((std::vector<std::uint32_t>(indices.begin() + last, indices.end())),
              (std::vector<std::uint32_t>{2 * kManyCorners, 0, 1}));
}

// Pellux uses no OBJ material, so a material file that is no regular file is passed over with a
// warning: opening a FIFO without a writer blocked the load for good, and a device such as
// /dev/zero filled the memory. A regular one is read as before.
TEST_F(MeshImportTest, ObjMaterialFileThatIsNoRegularFileIsPassedOver) {
    const std::string fifo = dir_.file("fifo.mtl");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string good = dir_.write_file("good.mtl", "newmtl red\nKd 1 0 0\n");
    // Should the load open the FIFO after all, a writer comes after a while so that the test ends.
    std::atomic<bool> loaded = false;
    std::atomic<bool> writer_needed = false;
    std::thread watchdog([&] {
        for (int k = 0; k < 200 && !loaded; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!loaded) {
            writer_needed = true;
            ::close(::open(fifo.c_str(), O_WRONLY));
        }
    });
    LogCapture log;
    // With a face that is cut before tinyobjloader reads the file, which reads the file twice.
    double area = 0;
    const TriangleMesh3f mesh =
        load("m.obj", "mtllib " + fifo + "\nmtllib " + good + "\nusemtl red\n" + star_face_obj(0, area) + "\n");
    loaded = true;
    watchdog.join();
    EXPECT_FALSE(writer_needed);
    EXPECT_EQ(mesh.position_indices().size(), 3u * (kManyCorners - 2));
    EXPECT_NE(log.text().find("Material file [ " + fifo + " ] is a FIFO, not a regular file: not read"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("not found"), std::string::npos) << log.text();
}

// A face whose corners lack normal indices in a file that has normals is shaded with its
// geometric normal; a face with normals uses them.
TEST_F(MeshImportTest, ObjCornersWithoutNormalIndexUseTheGeometricNormal) {
    const std::string obj =
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 -5\nv 1 0 -5\nv 0 1 -5\n"
        "vn 1 0 0\n"
        "f 1 2 3\nf 4//1 5//1 6//1\n";
    const TriangleMesh3f mesh = load("normals.obj", obj);
    ASSERT_EQ(mesh.normals().size(), 1u);
    EXPECT_EQ(mesh.normals()[0], Normal3f(1, 0, 0));
    EXPECT_EQ(mesh.normal_indices(), (std::vector<std::uint32_t>{kNoNormal, kNoNormal, kNoNormal, 0, 0, 0}));

    RayType<float, 3> ray;
    ray.origin = Point3f(0.2f, 0.2f, -1.f);
    ray.direction = Vector3f(0, 0, 1);
    ray.min_t = 0.f;
    ray.max_t = INFINITY;
    MediumEvent3f near = {};
    ASSERT_TRUE(mesh.intersect(ray, near));  // the first face, at z = 0
    EXPECT_FLOAT_EQ(near.t, 1.f);
    EXPECT_EQ(near.sh_frame.n, near.geo_frame.n);

    ray.origin = Point3f(0.2f, 0.2f, 10.f);
    ray.direction = Vector3f(0, 0, -1);
    MediumEvent3f far = {};
    ASSERT_TRUE(mesh.intersect(ray, far));  // the second face, at z = 5 after the flip
    EXPECT_FLOAT_EQ(far.t, 5.f);
    EXPECT_NEAR(far.sh_frame.n.x(), 1.f, 1e-6f);
}

TEST_F(MeshImportTest, PlyTriangleSwapsCornersAndComputesNormals) {
    LogCapture log;
    const TriangleMesh3f mesh =
        load("tri.ply", test::ply_mesh(PLYFileType::ASCII, {0, 0, 1, 1, 0, 1, 0, 1, 1}, {{0, 1, 2}}));
    EXPECT_EQ(mesh.positions(), (std::vector<Point3f>{Point3f(0, 0, -1), Point3f(1, 0, -1), Point3f(0, 1, -1)}));
    EXPECT_EQ(mesh.position_indices(), (std::vector<std::uint32_t>{0, 2, 1}));
    EXPECT_EQ(mesh.normal_indices(), mesh.position_indices());
    ASSERT_EQ(mesh.normals().size(), 3u);
    EXPECT_NE(log.text().find("No normals provided. Computing now smooth normals."), std::string::npos);
}

TEST_F(MeshImportTest, PlyNormalsAreReadFromEveryEncoding) {
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5f, 0.5f, 1};
    const std::vector<float> normals = {0, 0, 1, 0, 0.6f, 0.8f, 0, 0, -1, 1, 0, 0, 0, 1, 0};
    const std::vector<std::vector<int>> faces = {{0, 1, 2, 3}, {0, 1, 4}, {1, 2, 3, 4, 0}};
    for (const PLYFileType encoding :
         {PLYFileType::ASCII, PLYFileType::Binary, PLYFileType::BinaryBigEndian}) {
        SCOPED_TRACE(int(encoding));
        LogCapture log;
        const TriangleMesh3f mesh = load("n.ply", test::ply_mesh(encoding, positions, faces, normals));
        ASSERT_EQ(mesh.normals().size(), 5u);
        EXPECT_EQ(mesh.normals()[1], Normal3f(0, 0.6f, -0.8f));
        EXPECT_EQ(mesh.positions()[4], Point3f(0.5f, 0.5f, -1));
        // Quad (0,1,3)+(2,3,1), triangle, pentagon as three triangles; second and third swapped.
        ASSERT_EQ(mesh.triangle_count(), 6u);
        EXPECT_EQ(std::vector<std::uint32_t>(mesh.position_indices().begin(), mesh.position_indices().begin() + 9),
                  (std::vector<std::uint32_t>{0, 3, 1, 2, 1, 3, 0, 4, 1}));
        EXPECT_EQ(mesh.normal_indices(), mesh.position_indices());
        EXPECT_NE(log.text().find("Found normals in polygon 3"), std::string::npos);
        EXPECT_NE(log.text().find("Fix normals."), std::string::npos);
        EXPECT_EQ(log.text().find("Computing now smooth normals"), std::string::npos);
    }
}

TEST_F(MeshImportTest, AbsoluteNamesAreUsedAsGiven) {
    std::filesystem::create_directories(dir_.file("abs"));
    const std::string mesh = dir_.write_file("abs/mesh.obj", kObjTriangle);
    PropertySet properties = transform_properties();
    properties.add_property("filename", mesh);
    properties.add_property("parent_path", dir_.file("scenes"));  // not "scenes/" + the name
    EXPECT_EQ(TriangleMesh3f(properties).triangle_count(), 1u);
}

TEST_F(MeshImportTest, LoadTrimeshFromPlyNeedsVerticesAndFaces) {
    const std::string only_vertices = test::PlyBuilder(PLYFileType::ASCII)
                                          .element("vertex", 1).property("float", "x")
                                          .property("float", "y").property("float", "z")
                                          .values(miniply::PLYPropertyType::Float, {1, 2, 3}).end_row()
                                          .str();
    EXPECT_EQ(load_trimesh_from_ply(dir_.write_file("v.ply", only_vertices).c_str()), nullptr);

    // Faces first: triangles need no positions, polygons do.
    const auto faces_first = [](int corners) {
        test::PlyBuilder ply(PLYFileType::ASCII);
        ply.element("face", 1).list("uchar", "int", "vertex_indices");
        ply.element("vertex", 4).property("float", "x").property("float", "y").property("float", "z");
        ply.value(miniply::PLYPropertyType::UChar, corners);
        for (int k = 0; k < corners; ++k) {
            ply.value(miniply::PLYPropertyType::Int, k);
        }
        ply.end_row();
        for (int v = 0; v < 4; ++v) {
            ply.values(miniply::PLYPropertyType::Float, {double(v), 0, 0}).end_row();
        }
        return ply.str();
    };
    const auto triangle = load_trimesh_from_ply(dir_.write_file("f3.ply", faces_first(3)).c_str());
    ASSERT_NE(triangle, nullptr);
    EXPECT_EQ(triangle->vertex_count, 4u);
    EXPECT_EQ(triangle->index_count, 3u);
    EXPECT_EQ(load_trimesh_from_ply(dir_.write_file("f4.ply", faces_first(4)).c_str()), nullptr);
}

}  // namespace
}  // namespace lumora
