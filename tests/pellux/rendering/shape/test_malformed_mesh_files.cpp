// Untrusted mesh files: every malformed file ends the load with an error that names the file,
// never with a crash, an out-of-bounds read or an allocation sized by an unchecked count.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/exception.h"
#include "pellux/rendering/shape/serialized_mesh.h"
#include "pellux/rendering/shape/triangle_mesh.h"
#include "support/mesh_builders.h"
#include "support/mesh_file_builders.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

using miniply::PLYFileType;
using miniply::PLYPropertyType;
using test::PlyBuilder;
using test::SerializedBody;
using test::serialized_file;
using test::unit_triangle_body;

struct MalformedFile {
    const char* name;
    std::string file_name;
    std::string bytes;
    std::string text;  // the error's message holds it and the file name
    int shape_index = -1;  // serialized files only; -1: property absent
};

// Three vertices, so OBJ's one-based indices 1 to 3 are the only valid ones; 7, 9 or 0 lie
// outside.
const std::string kVertices3 = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
// Five vertices, so a quad or pentagon can use indices 1 to 5, and 9 is the one bad corner.
const std::string kVertices5 = kVertices3 + "v 1 1 0\nv 2 2 0\n";

// The twelve coordinates give four vertices, at (0,0,0), (1,0,0), (1,1,0) and (0,1,0), so
// zero-based indices 0 to 3 are valid. A pentagon {0,1,2,3,4} therefore goes wrong only at its
// last corner, and 5 or 7 are out of range.
std::string ply_with_faces(PLYFileType encoding, const std::vector<std::vector<int>>& faces) {
    return test::ply_mesh(encoding, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, faces);
}

// The header declares declared_vertices rows, but only present_vertices rows follow, then a single
// triangle row. Any row declared past the present ones must come from the face's bytes or beyond
// the end. In binary, each vertex row is 12 bytes and the face row is 1 + 3 × 4 = 13. With three
// rows present, 3 × 12 + 13 = 49 bytes follow the header, the figure the big-endian case expects.
std::string ply_vertices_only_header(std::uint32_t declared_vertices, PLYFileType encoding,
                                     std::uint32_t present_vertices) {
    PlyBuilder ply(encoding);
    ply.element("vertex", declared_vertices).property("float", "x").property("float", "y");
    ply.property("float", "z").element("face", 1).list("uchar", "int", "vertex_indices");
    for (std::uint32_t v = 0; v < present_vertices; ++v) {
        ply.values(PLYPropertyType::Float, {double(v), 1, 2}).end_row();
    }
    ply.value(PLYPropertyType::UChar, 3).values(PLYPropertyType::Int, {0, 1, 2}).end_row();
    return ply.str();
}

// Drops the last drop bytes. drop must not exceed the length, or the subtraction wraps.
std::string truncated(std::string bytes, std::size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
}

// Builds a two-mesh file and overwrites patch.size() bytes, starting from_end bytes before its
// end, leaving the length unchanged. The cases below aim it at the trailing offset table: four
// bytes from the end for a version 3 count, and twelve from the end for an eight-byte version 4
// offset.
std::string serialized_with_patch(std::uint16_t version, std::size_t from_end, const std::string& patch) {
    SerializedBody second = unit_triangle_body();
    std::string file = serialized_file(version, {unit_triangle_body(), second});
    file.replace(file.size() - from_end, patch.size(), patch);
    return file;
}

// Copies the value's raw object bytes in host byte order, for example four bytes for an int32_t.
// The patches therefore match the file only where the file uses that same order.
template <typename T>
std::string bytes_of(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Builds one case per malformed input. The serialized bodies start from a valid triangle and
// change only one field each.
std::vector<MalformedFile> malformed_files() {
    SerializedBody far_too_many_vertices = unit_triangle_body();
    // 2^40 = 1099511627776 vertices at 12 bytes each is 12 × 2^40 bytes, which is 12288 GiB, the
    // size the expected message reports.
    far_too_many_vertices.vertex_count_override = std::uint64_t(1) << 40;
    SerializedBody too_many_vertices = unit_triangle_body();
    // 1000 is small enough to pass a size check, so this case fails later, when the reader runs
    // past the data.
    too_many_vertices.vertex_count_override = 1000;
    SerializedBody bad_index = unit_triangle_body();
    bad_index.indices = {0, 1, 3};
    const std::string one_mesh = serialized_file(4, {unit_triangle_body()});
    // A face of more corners than tinyobjloader is left to cut, with a bad index at the end.
    std::string many_corners = "f";
    // k % 3 cycles through 1, 2 and 3, so each of the 20000 corners is valid and only the final 9
    // is not.
    for (int k = 0; k < 20000; ++k) many_corners += k % 3 == 0 ? " 1" : (k % 3 == 1 ? " 2" : " 3");
    many_corners += " 9\n";

    // Names such as h.obj appear twice. The test writes each case's bytes just before loading it,
    // so a later case simply replaces the earlier file.
    return {
        // Wavefront OBJ.
        {"obj vertex index out of range", "a.obj", kVertices3 + "f 1 2 7\n", "names vertex 7"},
        {"obj relative index before the first vertex", "b.obj", kVertices3 + "f -1 -2 -9\n", "names vertex"},
        {"obj normal index out of range", "c.obj", kVertices3 + "vn 0 0 1\nf 1//1 2//2 3//1\n", "names normal 2"},
        {"obj texcoord index out of range", "d.obj", kVertices3 + "vt 0 0\nf 1/1 2/3 3/1\n", "names texture coordinate 3"},
        {"obj face with two corners", "e.obj", kVertices3 + "f 1 2 3\nf 1 2\n", "fewer than three corners"},
        {"obj quad with a bad index", "f.obj", kVertices5 + "f 1 2 3 9\n", "names a vertex the file does not have"},
        {"obj pentagon with a bad index", "g.obj", kVertices5 + "f 1 2 3 4 9\n", "names vertex 9"},
        {"obj face of many corners with a bad index", "g2.obj", kVertices3 + many_corners, "names vertex 9,"},
        // Beyond 32 bits the parser's number wraps; the message names the index as written.
        {"obj vertex index beyond 32 bits", "h.obj", kVertices3 + "f 1 2 2147483648\n", "names vertex 2147483648,"},
        {"obj normal index beyond 32 bits", "i.obj", kVertices3 + "vn 0 0 1\nf 1//1 2//1 3//4294967301\n", "names normal 4294967301,"},
        {"obj zero index", "h.obj", kVertices3 + "f 0 1 2\n", "Loading Wavefront OBJ"},
        {"obj without vertices", "j.obj", "# nothing here\n", "No vertices provided (Wavefront OBJ "},
        {"obj with two vertices", "k.obj", "v 0 0 0\nv 1 0 0\n", "To less vertices are provided (Wavefront OBJ "},
        // Coordinates the parser would read as 0 (or infinity) without a word.
        {"obj vertex coordinate nan", "m.obj", "v nan 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
         ", line 1: \"nan\" in a vertex is not a finite number"},
        {"obj vertex coordinate inf", "n.obj", "v 0 0 0\nv 1 inf 0\nv 0 1 0\nf 1 2 3\n",
         ", line 2: \"inf\" in a vertex is not a finite number"},
        {"obj vertex coordinate beyond float", "o.obj", "v 0 0 0\nv 1 0 -1e39\nv 0 1 0\nf 1 2 3\n",
         ", line 2: \"-1e39\" in a vertex is not a finite number"},
        {"obj normal nan", "p.obj", kVertices3 + "vn nan 0 1\nf 1//1 2//1 3//1\n",
         ", line 4: \"nan\" in a normal is not a finite number"},
        {"obj texture coordinate that is no number", "q.obj", kVertices3 + "vt 0 abc\nf 1/1 2/1 3/1\n",
         ", line 4: \"abc\" in a texture coordinate is not a finite number"},
        {"obj vertex with two coordinates", "r.obj", "v 0 0 0\n\nv 1 0\nv 0 1 0\nf 1 2 3\n",
         ", line 3: a vertex needs 3 coordinates, but the line has 2"},
        {"obj without faces", "l.obj", kVertices3, "Empty index buffer (Wavefront OBJ "},
        // PLY.
        {"ply triangle index out of range", "a.ply", ply_with_faces(PLYFileType::Binary, {{0, 1, 5}}), "names vertex 5"},
        {"ply negative index", "b.ply", ply_with_faces(PLYFileType::ASCII, {{0, -1, 2}}), "names vertex -1"},
        {"ply quad index out of range", "c.ply", ply_with_faces(PLYFileType::BinaryBigEndian, {{0, 1, 2, 7}}), "names vertex 7"},
        {"ply pentagon index out of range", "d.ply", ply_with_faces(PLYFileType::Binary, {{0, 1, 2, 3, 4}}), "could not be loaded. Reason: a face has fewer than three corners or a polygon names a vertex the file does not have"},
        {"ply face with two corners", "e.ply", ply_with_faces(PLYFileType::ASCII, {{0, 1, 2}, {0, 1}}), "could not be loaded. Reason: a face has fewer than three corners or a polygon names a vertex the file does not have"},
        {"ply face without corners", "f.ply", ply_with_faces(PLYFileType::Binary, {{0, 1, 2, 3}, {}}), "could not be loaded. Reason: a face has fewer than three corners or a polygon names a vertex the file does not have"},
        {"ply binary vertices cut short", "g.ply", ply_vertices_only_header(4, PLYFileType::Binary, 3), "could not be loaded. Reason: a face has fewer than three corners or a polygon names a vertex the file does not have"},
        {"ply vertex count far beyond the data", "h.ply", ply_vertices_only_header(2000000000, PLYFileType::BinaryBigEndian, 3), "could not be loaded. Reason: element \"vertex\" counts 2000000000 rows, more than the 49 bytes left in the file hold"},
        {"ply ascii vertex count beyond the data", "i.ply", ply_vertices_only_header(100000, PLYFileType::ASCII, 3), "could not be loaded. Reason: element \"vertex\" counts 100000 rows, more than the 26 bytes left in the file hold"},
        {"ply file cut inside the face list", "j.ply", truncated(ply_with_faces(PLYFileType::Binary, {{0, 1, 2}}), 2), "could not be loaded. Reason: the data of element \"face\" is truncated or malformed"},
        {"ply unknown encoding", "k.ply", "ply\nformat binary_mixed_endian 1.0\nend_header\n", "could not be loaded. Reason: bad header line 2"},
        {"ply missing end_header", "l.ply", "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\n", "could not be loaded. Reason: truncated header (no end_header line)"},
        {"ply misspelt property type", "o.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty flaot x\nend_header\n",
         "could not be loaded. Reason: bad header line 4"},
        {"ply empty file", "p.ply", "", "could not be loaded. Reason: the file is empty"},
        {"ply header of another format", "m.ply", "solid x\nendsolid x\n", "could not be loaded. Reason: bad header line 1"},
        {"ply indices declared as a scalar", "n.ply",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n0\n",
         "could not be loaded. Reason: the face indices are not a list"},
        // Serialized meshes.
        {"serialized body cut short", "a.serialized", truncated(one_mesh, 12 + 8), "Read less data than expected"},
        {"serialized vertex count far beyond the data", "b.serialized", serialized_file(4, {far_too_many_vertices}), "1099511627776 vertices and 1 triangles needs 12288.00 GiB, more than the"},
        {"serialized vertex count beyond the data", "h.serialized", serialized_file(4, {too_many_vertices}), "attempting to read past the end of the stream"},
        {"serialized index out of range", "c.serialized", serialized_file(3, {bad_index}), "names vertex 3"},
        {"serialized body that is not zlib", "d.serialized", std::string("\x1c\x04\x04\x00", 4) + std::string(64, 'x'), "inflate(): data error!"},
        {"serialized file shorter than its header", "e.serialized", "\x1c", "encountered an invalid file format!"},
        {"serialized mesh count beyond the table", "f.serialized", serialized_with_patch(3, 4, bytes_of(std::int32_t(100000))), "offset table is corrupt", 1},
        {"serialized offset beyond the file", "g.serialized", serialized_with_patch(4, 12, bytes_of(std::uint64_t(1) << 40)), "offset table is corrupt", 1},
    };
}

// Each test writes its files under dir_, a scratch directory, and passes the "scene" subdirectory
// to the loader as parent_path.
class MalformedMeshFileTest : public ::testing::Test {
protected:
    test::ScratchDirectory dir_;
};

// The mesh is read inside the shape's constructor, so a malformed file surfaces as an exception
// from make_shared. A .serialized name selects SerializedMesh3f; any other name, OBJ or PLY, goes
// to TriangleMesh3f, which picks the reader.
std::shared_ptr<Shape3f> load(const std::string& directory, const MalformedFile& file) {
    PropertySet properties = test::transform_properties();
    properties.add_property("filename", file.file_name);
    properties.add_property("parent_path", directory);
    if (file.file_name.ends_with(".serialized")) {
        // A negative shape_index leaves the property out, so the loader falls back to its own
        // default index.
        if (file.shape_index >= 0) {
            properties.add_property("shape_index", file.shape_index);
        }
        return std::make_shared<SerializedMesh3f>(properties);
    }
    return std::make_shared<TriangleMesh3f>(properties);
}

// ADD_FAILURE is non-fatal, so the loop continues after a case that loads, and every case is
// reported under its SCOPED_TRACE label. std::exception is caught so that any library error type
// passes. The message must contain both the file name and the case's text.
TEST_F(MalformedMeshFileTest, EveryMalformedFileEndsTheLoadWithAnErrorNamingIt) {
    const std::string directory = dir_.file("scene");
    std::filesystem::create_directories(directory);
    // malformed_files() is built once for the loop, and each entry is written to disk before its
    // own load.
    for (const MalformedFile& file : malformed_files()) {
        SCOPED_TRACE(file.name);
        const std::string path = dir_.write_file("scene/" + file.file_name, file.bytes);
        try {
            load(directory, file);
            ADD_FAILURE() << "loaded";
        } catch (const std::exception& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(file.file_name), std::string::npos) << message;
            EXPECT_NE(message.find(file.text), std::string::npos) << message;
        }
    }
}

// A mesh path that names a directory, a FIFO or a device is refused before any reader opens it
// (a FIFO would block the load, a device feed it without end).
TEST_F(MalformedMeshFileTest, PathsThatAreNotRegularFilesAreRefused) {
    // Sets up one path of each non-regular kind: a directory named like a mesh, two FIFOs and a
    // symlink to /dev/zero.
    const std::string directory = dir_.file("scene");
    std::filesystem::create_directories(directory + "/folder.obj");
    // ASSERT ends the test here if mkfifo fails, since the FIFO cases would then test nothing.
    ASSERT_EQ(mkfifo((directory + "/pipe.ply").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((directory + "/pipe.serialized").c_str(), 0600), 0);
    // The symlink is expected to be reported as "a character device", so the refusal check must
    // look at the link's target, not at the link itself.
    std::filesystem::create_symlink("/dev/zero", directory + "/device.obj");
    const struct {
        const char* file_name;
        const char* kind;
    } cases[] = {
        {"folder.obj", "a directory"},
        {"pipe.ply", "a FIFO"},
        {"pipe.serialized", "a FIFO"},
        {"device.obj", "a character device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_name);
        try {
            // Nothing is written for these cases, so bytes and text stay empty, and the file name
            // also serves as the trace name.
            load(directory, MalformedFile{c.file_name, c.file_name, "", ""});
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            // The expected form is "<name> cannot be read: it is <kind>", for example "pipe.ply
            // cannot be read: it is a FIFO".
            EXPECT_NE(message.find(std::string(c.file_name) + " cannot be read: it is " + c.kind), std::string::npos)
                << message;
        }
    }
}

// tinyobjloader reads a line whole before it parses it: a file without line breaks (here a sparse
// one of zeros, as large as the longest line allowed and one byte more) is refused after reading
// that much, not read into one string as large as the file.
TEST_F(MalformedMeshFileTest, ObjLineLongerThanAnyStatementNeedsIsRefused) {
    const std::string directory = dir_.file("scene");
    std::filesystem::create_directories(directory);
    const std::string path = dir_.write_file("scene/zeros.obj", "");
    // 256 << 20 is 268435456 bytes, so the file holds 268435457 zero bytes, exactly one more than
    // the line limit the message names. resize_file fills the added length with zeros.
    std::filesystem::resize_file(path, (std::uintmax_t(256) << 20) + 1);
    try {
        // "zeros" is only the trace name; the loader sees zeros.obj.
        load(directory, MalformedFile{"zeros", "zeros.obj", "", ""});
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("zeros.obj, line 1: the line is longer than 268435456 bytes"),
                  std::string::npos)
            << error.what();
    }
    // Lines ended by returns alone are lines too.
    dir_.write_file("scene/returns.obj", "v 0 0 0\rv 1 0 0\rv 0 1 0\rf 1 2 3\r");
    // dynamic_pointer_cast gives null if load returned another shape type, and ASSERT_NE then
    // stops the test before the dereference.
    const auto mesh = std::dynamic_pointer_cast<TriangleMesh3f>(load(directory, {"returns", "returns.obj", "", ""}));
    ASSERT_NE(mesh, nullptr);
    // The four return-terminated lines give three vertices and one face, hence one triangle.
    EXPECT_EQ(mesh->triangle_count(), 1u);
}

// Library code throws; only the front end ends the process.
TEST_F(MalformedMeshFileTest, MissingPlyFileThrows) {
    try {
        // dir_.file("") is the scratch root itself, and absent.ply is never written there.
        load(dir_.file(""), MalformedFile{"missing", "absent.ply", "", ""});
        ADD_FAILURE() << "loaded";
    } catch (const Exception& error) {
        // The message is compared whole, which also fixes how the path is joined: the parent path,
        // a slash, then the file name.
        EXPECT_EQ(std::string(error.what()), "File " + dir_.file("") + "/absent.ply does not exist.");
    }
}

}  // namespace
}  // namespace lumora
