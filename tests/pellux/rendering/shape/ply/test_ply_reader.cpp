/*
 * Tests the miniply PLY reader across its three encodings, including typed extraction with
 * conversion, polygon triangulation and the int and double literal parsers. Files are produced by
 * PlyBuilder, written into the fixture's scratch directory and opened by path. The reader is then
 * walked element by element. element_is and num_rows describe the current element, load_element
 * reads its rows, and the find_ functions map property names to indices. The extract_ functions
 * copy values out converted to a requested type, and next_element moves on, skipping an element
 * that was not loaded. Separate tests hold triangulate_polygon to a plain ear-clipping reference
 * and check that broken files leave the reader invalid with no element.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pellux/rendering/shape/ply/ply_literals.h"
#include "pellux/rendering/shape/ply/ply_reader.h"
#include "pellux/rendering/shape/ply/triangulate_polygon.h"
#include "support/mesh_file_builders.h"
#include "support/scratch_directory.h"

namespace lumora::miniply {
namespace {

using test::PlyBuilder;
using Type = PLYPropertyType;

// Tests that loop over this array repeat their checks in ASCII, plain binary and big-endian
// binary; kPLYFileTypes, indexed by the enumerator, names each encoding in traces.
constexpr PLYFileType kEncodings[] = {PLYFileType::ASCII, PLYFileType::Binary,
                                      PLYFileType::BinaryBigEndian};

// Finds all the named properties, failing the test if one is missing, and extracts them as floats
// interleaved row by row. The result holds num_rows times the number of names: for x, y, z it is
// x0, y0, z0, x1 and so on. The element must already be loaded.
std::vector<float> extract_floats(const PLYReader& reader, std::initializer_list<const char*> names) {
    std::vector<std::uint32_t> indices(names.size());
    EXPECT_TRUE(reader.find_properties(indices.data(), names));
    std::vector<float> values(reader.num_rows() * names.size());
    EXPECT_TRUE(reader.extract_properties(indices.data(), std::uint32_t(names.size()), Type::Float,
                                          values.data()));
    return values;
}

// Sums the count of every row to size the output, then copies the flattened list values as 32-bit
// ints; for rows with counts 3 and 4 that makes 7 values.
std::vector<std::int32_t> extract_ints(const PLYReader& reader, const char* list) {
    std::uint32_t index = 0;
    EXPECT_TRUE(reader.find_properties(&index, {list}));
    const std::uint32_t* counts = reader.get_list_counts(index);
    std::size_t total = 0;
    for (std::uint32_t r = 0; r < reader.num_rows(); ++r) {
        total += counts[r];
    }
    std::vector<std::int32_t> values(total);
    EXPECT_TRUE(reader.extract_list_property(index, Type::Int, values.data()));
    return values;
}

class PlyReaderTest : public ::testing::Test {
protected:
    // Stores the bytes as mesh.ply in the scratch directory and returns the path the reader opens.
    std::string write(const std::string& bytes) { return dir_.write_file("mesh.ply", bytes); }
    test::ScratchDirectory dir_;
};

TEST_F(PlyReaderTest, ReadsTheSameValuesFromEveryEncoding) {
    for (const PLYFileType encoding : kEncodings) {
        SCOPED_TRACE(kPLYFileTypes[int(encoding)]);
        PlyBuilder ply(encoding);
        ply.element("vertex", 3).property("float", "x").property("float", "y").property("float", "z");
        // tag is a 2-byte short and weight an 8-byte double, so the vertex row mixes widths.
        ply.property("short", "tag").property("double", "weight");
        ply.element("face", 2).list("uchar", "int", "vertex_indices");
        ply.values(Type::Float, {0.5, -1.25, 3}).value(Type::Short, -7).value(Type::Double, 1e-3).end_row();
        ply.values(Type::Float, {1, 0, -0.125}).value(Type::Short, 300).value(Type::Double, 2.5).end_row();
        ply.values(Type::Float, {2, 4, 8}).value(Type::Short, 0).value(Type::Double, -6).end_row();
        ply.value(Type::UChar, 3).values(Type::Int, {0, 1, 2}).end_row();
        // A four-corner face whose index 100000 exceeds the vertex count shows that list values
        // are read as they are, unchecked against the vertices.
        ply.value(Type::UChar, 4).values(Type::Int, {2, 1, 0, 100000}).end_row();

        PLYReader reader(write(ply.str()).c_str());
        ASSERT_TRUE(reader.valid());
        EXPECT_EQ(reader.file_type(), encoding);
        ASSERT_TRUE(reader.element_is(kPLYVertexElement));
        EXPECT_EQ(reader.num_rows(), 3u);
        // The stride is the sum of the property sizes with no padding: three 4-byte floats, a
        // 2-byte short and an 8-byte double make 12 + 2 + 8 = 22 bytes.
        EXPECT_EQ(reader.element()->row_stride, 3u * 4 + 2 + 8);
        ASSERT_TRUE(reader.load_element());
        EXPECT_EQ(extract_floats(reader, {"x", "y", "z"}),
                  (std::vector<float>{0.5f, -1.25f, 3, 1, 0, -0.125f, 2, 4, 8}));
        // Mixed types converted on the way out, in the requested order.
        EXPECT_EQ(extract_floats(reader, {"weight", "tag"}),
                  (std::vector<float>{1e-3f, -7, 2.5f, 300, -6, 0}));

        reader.next_element();
        ASSERT_TRUE(reader.element_is(kPLYFaceElement));
        // A list property lets rows of the face element differ in size.
        EXPECT_FALSE(reader.element()->fixed_size);
        ASSERT_TRUE(reader.load_element());
        EXPECT_EQ(extract_ints(reader, "vertex_indices"),
                  (std::vector<std::int32_t>{0, 1, 2, 2, 1, 0, 100000}));
        // Running past the last element leaves no element but keeps the reader valid, so running
        // out of elements is no error.
        reader.next_element();
        EXPECT_FALSE(reader.has_element());
        EXPECT_TRUE(reader.valid());
    }
}

TEST_F(PlyReaderTest, HeaderAcceptsCarriageReturnsCommentsAndListProperties) {
    // The ASCII row "1.5 3 7 8 9" is x = 1.5 followed by a list whose count 3 precedes the values
    // 7, 8 and 9; the comment and obj_info lines add no properties, and float32 is read as Float.
    const std::string text =
        "ply\r\nformat ascii 1.0\r\ncomment made by hand\r\nobj_info nothing\r\n"
        "element vertex 1\r\nproperty float32 x\r\ncomment between properties\r\n"
        "property list uchar int vertex_indices\r\nend_header\r\n"
        "1.5 3 7 8 9\r\n";
    PLYReader reader(write(text).c_str());
    ASSERT_TRUE(reader.valid());
    const PLYElement* vertex = reader.element();
    ASSERT_EQ(vertex->properties.size(), 2u);
    EXPECT_EQ(vertex->properties[0].type, Type::Float);
    EXPECT_EQ(vertex->properties[1].count_type, Type::UChar);
    EXPECT_EQ(vertex->properties[1].type, Type::Int);
    ASSERT_TRUE(reader.load_element());
    EXPECT_EQ(extract_floats(reader, {"x"}), std::vector<float>{1.5f});
    EXPECT_EQ(extract_ints(reader, "vertex_indices"), (std::vector<std::int32_t>{7, 8, 9}));
}

// Elements that are not loaded are skipped, also when larger than the read buffer (a seek for
// fixed-size binary data, refills for everything else).
TEST_F(PlyReaderTest, SkipsUnloadedElementsOfEveryKindAndSize) {
    for (const PLYFileType encoding : kEncodings) {
        for (const bool variable_size : {false, true}) {
            SCOPED_TRACE(std::string(kPLYFileTypes[int(encoding)]) + (variable_size ? " lists" : " fixed"));
            constexpr std::uint32_t kPadRows = 12000;  // > 128 KiB in every encoding
            PlyBuilder ply(encoding);
            // In binary each pad row holds two doubles, 16 bytes, so 12000 rows fill 192000 bytes.
            ply.element("pad", kPadRows).property("double", "a").property("double", "b");
            if (variable_size) {
                ply.list("uchar", "int", "l");
            }
            ply.element("vertex", 2).property("float", "x");
            for (std::uint32_t r = 0; r < kPadRows; ++r) {
                ply.values(Type::Double, {r * 0.5, -1.0 * r});
                if (variable_size) {
                    // The list count r % 3 cycles through 0, 1 and 2, so empty lists are among the
                    // skipped rows.
                    ply.value(Type::UChar, r % 3);
                    for (std::uint32_t k = 0; k < r % 3; ++k) {
                        ply.value(Type::Int, k);
                    }
                }
                ply.end_row();
            }
            ply.value(Type::Float, 0.25).end_row().value(Type::Float, -4).end_row();

            PLYReader reader(write(ply.str()).c_str());
            // pad is never loaded, so next_element must pass over all its bytes to land on the
            // vertex rows.
            ASSERT_TRUE(reader.element_is("pad"));
            reader.next_element();
            ASSERT_TRUE(reader.element_is("vertex"));
            ASSERT_TRUE(reader.load_element());
            EXPECT_EQ(extract_floats(reader, {"x"}), (std::vector<float>{0.25f, -4}));
        }
    }
}

// ASCII rows of one value each hold no blank at which a buffer may end; they must still read
// past the first buffer fill.
TEST_F(PlyReaderTest, ReadsAsciiRowsWithoutBlanksBeyondOneBuffer) {
    constexpr std::uint32_t kRows = 40000;
    PlyBuilder ply(PLYFileType::ASCII);
    ply.element("vertex", kRows).property("float", "x");
    for (std::uint32_t r = 0; r < kRows; ++r) {
        ply.value(Type::Float, r + 0.5).end_row();
    }
    PLYReader reader(write(ply.str()).c_str());
    ASSERT_TRUE(reader.load_element());
    const std::vector<float> x = extract_floats(reader, {"x"});
    ASSERT_EQ(x.size(), kRows);
    for (std::uint32_t r = 0; r < kRows; ++r) {
        // r + 0.5 is exactly representable in float for every r below 2^23, so exact equality can
        // be asserted.
        ASSERT_EQ(x[r], r + 0.5f) << r;
    }
}

// x and y are adjacent doubles while z lies past the float w, so one extraction covers both a
// contiguous run and a separated property.
TEST_F(PlyReaderTest, ExtractsScalarsAsBlocksOrValueByValue) {
    PlyBuilder ply(PLYFileType::Binary);
    ply.element("vertex", 2).property("double", "x").property("double", "y").property("float", "w");
    ply.property("double", "z");
    ply.values(Type::Double, {1, 2}).value(Type::Float, 9).value(Type::Double, 3).end_row();
    ply.values(Type::Double, {4, 5}).value(Type::Float, 9).value(Type::Double, 6).end_row();
    PLYReader reader(write(ply.str()).c_str());
    ASSERT_TRUE(reader.load_element());
    EXPECT_EQ(extract_floats(reader, {"x", "y", "z"}), (std::vector<float>{1, 2, 3, 4, 5, 6}));

    std::uint32_t xy[2];
    ASSERT_TRUE(reader.find_properties(xy, {"x", "y"}));
    double doubles[4] = {};
    // Extracting to the properties' own type, double, gives the values unchanged, interleaved as
    // x0, y0, x1, y1.
    ASSERT_TRUE(reader.extract_properties(xy, 2, Type::Double, doubles));
    EXPECT_EQ(std::vector<double>(doubles, doubles + 4), (std::vector<double>{1, 2, 4, 5}));

    std::uint32_t missing[3];
    // The element has no normal properties, so find_normal reports false.
    EXPECT_FALSE(reader.find_normal(missing));
    std::uint32_t out_of_range = 7;
    // Index 7 lies past the element's four properties, so the extraction is refused.
    EXPECT_FALSE(reader.extract_properties(&out_of_range, 1, Type::Float, doubles));
}

TEST_F(PlyReaderTest, ConvertsListValuesAndFindsTexcoordsInOrder) {
    PlyBuilder ply(PLYFileType::Binary);
    ply.element("vertex", 1).property("float", "s").property("float", "t").property("float", "u");
    ply.property("float", "v").element("face", 1).list("uchar", "uchar", "vertex_index");
    ply.list("uchar", "uint", "other");
    ply.values(Type::Float, {1, 2, 3, 4}).end_row();
    // The face row holds a uchar list of three uchar values, then a uint list of one value.
    ply.value(Type::UChar, 3).values(Type::UChar, {7, 200, 255});
    ply.value(Type::UChar, 1).value(Type::UInt, 4000000000.0).end_row();

    PLYReader reader(write(ply.str()).c_str());
    std::uint32_t uv[2];
    // u and v, at indices 2 and 3, are chosen although s and t come first.
    ASSERT_TRUE(reader.find_texcoord(uv));
    EXPECT_EQ(uv[0], 2u);
    EXPECT_EQ(uv[1], 3u);
    reader.next_element();
    ASSERT_TRUE(reader.load_element());
    std::uint32_t indices = 0;
    // A list named vertex_index is accepted as the face indices as well.
    ASSERT_TRUE(reader.find_indices(&indices));
    EXPECT_EQ(extract_ints(reader, "vertex_index"), (std::vector<std::int32_t>{7, 200, 255}));
    // UInt lists are copied bit for bit into Int.
    EXPECT_EQ(extract_ints(reader, "other"), (std::vector<std::int32_t>{std::int32_t(4000000000u)}));
}

TEST_F(PlyReaderTest, TriangulatesFacesOfThreeFourAndFiveCorners) {
    PlyBuilder ply(PLYFileType::Binary);
    ply.element("face", 3).list("uchar", "int", "vertex_indices");
    ply.value(Type::UChar, 3).values(Type::Int, {0, 1, 2}).end_row();
    ply.value(Type::UChar, 4).values(Type::Int, {0, 1, 2, 3}).end_row();
    ply.value(Type::UChar, 5).values(Type::Int, {0, 1, 2, 3, 4}).end_row();
    const float pentagon[] = {0, 0, 0, 2, 0, 0, 2, 1, 0, 1, 2, 0, 0, 1, 0};

    PLYReader reader(write(ply.str()).c_str());
    ASSERT_TRUE(reader.load_element());
    // The element needs triangulation because some of its faces have four and five corners.
    EXPECT_TRUE(reader.requires_triangulation(0));
    // Faces of 3, 4 and 5 corners give 1 + 2 + 3 = 6 triangles, so 18 indices.
    ASSERT_EQ(reader.num_triangles(0), 6u);
    std::vector<std::int32_t> triangles(18);
    // The triangle face is copied as it is; the quad becomes (0,1,3) and (2,3,1), and the pentagon
    // becomes (0,1,4), (1,2,4) and (2,3,4), chosen from the five shared corner positions.
    ASSERT_TRUE(reader.extract_triangles(0, pentagon, 5, Type::Int, triangles.data()));
    EXPECT_EQ(triangles, (std::vector<std::int32_t>{0, 1, 2, 0, 1, 3, 2, 3, 1, 0, 1, 4, 1, 2, 4, 2, 3, 4}));

    // The converting path (16-bit indices) gives the same triangles.
    std::vector<std::int16_t> narrow(18);
    ASSERT_TRUE(reader.extract_triangles(0, pentagon, 5, Type::Short, narrow.data()));
    EXPECT_EQ(std::vector<std::int32_t>(narrow.begin(), narrow.end()), triangles);

    // A polygon naming a vertex the positions do not have cannot be triangulated.
    EXPECT_FALSE(reader.extract_triangles(0, pentagon, 4, Type::Int, triangles.data()));
}

TEST(TriangulatePolygon, NeverClipsAtTheReflexCornerOfAConcavePolygon) {
    const float positions[] = {0, 0, 0, 4, 0, 0, 4, 4, 0, 2, 1, 0, 0, 3, 0};
    const std::int32_t corners[] = {0, 1, 2, 3, 4};
    std::int32_t triangles[9] = {};
    // Corner 3 at (2, 1) is the reflex corner between (4, 4) and (0, 3); the ear tips are 2, 1 and
    // 0 in turn, and corner 3 only ever appears as a neighbour.
    ASSERT_EQ(triangulate_polygon(5, positions, 5, corners, triangles), 3u);
    EXPECT_EQ(std::vector<std::int32_t>(triangles, triangles + 9),
              (std::vector<std::int32_t>{2, 3, 1, 1, 3, 0, 0, 3, 4}));
    const std::int32_t outside[] = {0, 1, 2, 3, 5};
    // Index 5 names a sixth position where only five exist, so no triangle is produced.
    EXPECT_EQ(triangulate_polygon(5, positions, 5, outside, triangles), 0u);
    // With two corners no triangle can be formed.
    EXPECT_EQ(triangulate_polygon(2, positions, 5, corners, triangles), 0u);
}

// Ear clipping as a walk of the whole ring at every step: the plain form of the rule, to hold
// the triangulation to.
std::vector<std::int32_t> clip_ears_by_walking_the_ring(const std::vector<float>& positions,
                                                        const std::vector<std::int32_t>& corners) {
    const auto n = static_cast<std::uint32_t>(corners.size());
    // Projected into the plane of the first, second and last corner.
    std::vector<Vec2> points(n);
    // Points at the xyz triple of the position that corner k names.
    const auto at = [&](std::uint32_t k) { return &positions[3 * static_cast<std::size_t>(corners[k])]; };
    const auto sub = [](const float* a, const float* b) { return std::array<float, 3>{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
    const auto dot = [](const std::array<float, 3>& a, const std::array<float, 3>& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    const auto unit = [&](const std::array<float, 3>& a) {
        const float length = std::sqrt(dot(a, a));
        return std::array<float, 3>{a[0] / length, a[1] / length, a[2] / length};
    };
    const auto cross = [](const std::array<float, 3>& a, const std::array<float, 3>& b) {
        return std::array<float, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    // u runs along the first edge and w toward the last corner; v is (u x w) x u normalised, so u
    // and v form an orthonormal basis of the plane and corner 0 is its origin.
    const auto u = unit(sub(at(1), at(0)));
    const auto w = unit(sub(at(n - 1), at(0)));
    const auto v = unit(cross(unit(cross(u, w)), u));
    for (std::uint32_t k = 1; k < n; ++k) points[k] = {dot(sub(at(k), at(0)), u), dot(sub(at(k), at(0)), v)};
    // next and prev link the corners into a ring, and clipping an ear unlinks it.
    std::vector<std::uint32_t> next(n);
    std::vector<std::uint32_t> prev(n);
    for (std::uint32_t k = 0; k < n; ++k) {
        next[k] = (k + 1) % n;
        prev[k] = (k + n - 1) % n;
    }
    std::vector<std::int32_t> triangles;
    std::uint32_t start = 0;
    // Each step removes one corner, so n - 3 steps leave a final triangle, giving n - 2 triangles
    // in all.
    for (std::uint32_t step = 0; step + 3 < n; ++step) {
        std::uint32_t best = start;
        // The whole ring is walked from start, keeping the smallest angle. The strict < lets the
        // first corner met win a tie, and a NaN angle never replaces the best, since every
        // comparison with NaN is false.
        float best_angle = angle_at_vert(start, points, prev, next);
        for (std::uint32_t k = next[start]; k != start; k = next[k]) {
            const float angle = angle_at_vert(k, points, prev, next);
            if (angle < best_angle) {
                best_angle = angle;
                best = k;
            }
        }
        // Each triangle is written as tip, next and previous, the order the reader's output uses.
        triangles.insert(triangles.end(), {corners[best], corners[next[best]], corners[prev[best]]});
        prev[next[best]] = prev[best];
        next[prev[best]] = next[best];
        // If the start corner is clipped, the walk moves to its successor so start stays in the
        // ring.
        if (best == start) start = next[best];
    }
    // The three corners left form the last triangle, written from start.
    triangles.insert(triangles.end(), {corners[start], corners[next[start]], corners[prev[start]]});
    return triangles;
}

// The heap of ear angles picks the same ear as a walk of the ring would, ties (equal angles
// of a regular polygon, the rejected reflex corners) and NaN angles (corners on top of each
// other) included.
TEST(TriangulatePolygon, ClipsTheSameEarsAsAWalkOfTheRing) {
    const auto polygon = [](std::uint32_t n, auto&& corner) {
        std::vector<float> positions;
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::array<float, 3> p = corner(k);
            positions.insert(positions.end(), p.begin(), p.end());
        }
        return positions;
    };
    const auto circle = [](std::uint32_t n, std::uint32_t k, float radius) {
        // 6.2831853 is 2 pi; z is half of y, which tilts the polygon out of the xy plane so the
        // projection is exercised.
        const float a = 6.2831853f * static_cast<float>(k) / static_cast<float>(n);
        return std::array<float, 3>{radius * std::cos(a), radius * std::sin(a), 0.5f * radius * std::sin(a)};
    };
    std::uint32_t state = 7;
    // A fixed-seed linear congruential generator keeps the cases repeatable; its top 24 bits
    // divided by 2^24 give a float in [0, 1).
    const auto random = [&state] { return static_cast<float>((state = state * 1664525u + 1013904223u) >> 8) / 16777216.0f; };
    // "corners doubled" repeats each of 30 circle points twice, so neighbouring corners coincide;
    // "collinear plane corners" puts every corner on the x axis at 0, 1 or 2.
    const struct {
        const char* name;
        std::vector<float> positions;
    } cases[] = {
        {"regular 7-gon", polygon(7, [&](std::uint32_t k) { return circle(7, k, 1.0f); })},
        {"regular 64-gon", polygon(64, [&](std::uint32_t k) { return circle(64, k, 1.0f); })},
        {"star of 400 corners", polygon(400, [&](std::uint32_t k) { return circle(400, k, k % 2 ? 0.4f : 1.0f); })},
        {"jagged ring of 1500 corners",
         polygon(1500, [&](std::uint32_t k) { return circle(1500, k, 0.5f + random()); })},
        {"random corners", polygon(300, [&](std::uint32_t) { return std::array<float, 3>{random(), random(), 0}; })},
        {"corners doubled",
         polygon(60, [&](std::uint32_t k) { return circle(30, k / 2, 1.0f); })},
        {"first corner doubled",
         polygon(9, [&](std::uint32_t k) { return circle(8, k == 0 ? 0 : k - 1, 1.0f); })},
        {"collinear plane corners",
         polygon(8, [&](std::uint32_t k) { return std::array<float, 3>{static_cast<float>(k % 3), 0, 0}; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = static_cast<std::uint32_t>(c.positions.size() / 3);
        std::vector<std::int32_t> corners(n);
        for (std::uint32_t k = 0; k < n; ++k) corners[k] = static_cast<std::int32_t>(k);
        // An n-gon gives n - 2 triangles, and triangulate_polygon must report that count for every
        // case, degenerate ones included.
        std::vector<std::int32_t> triangles(3 * (n - 2));
        ASSERT_EQ(triangulate_polygon(n, c.positions.data(), n, corners.data(), triangles.data()), n - 2);
        EXPECT_EQ(triangles, clip_ears_by_walking_the_ring(c.positions, corners));
    }
}

TEST_F(PlyReaderTest, RefusesToTriangulateFacesWithFewerThanThreeCorners) {
    PlyBuilder ply(PLYFileType::ASCII);
    ply.element("face", 2).list("uchar", "int", "vertex_indices");
    ply.value(Type::UChar, 4).values(Type::Int, {0, 1, 2, 3}).end_row();
    ply.value(Type::UChar, 2).values(Type::Int, {0, 1}).end_row();
    PLYReader reader(write(ply.str()).c_str());
    ASSERT_TRUE(reader.load_element());
    // The quad counts as 2 triangles and the two-corner face as none.
    ASSERT_EQ(reader.num_triangles(0), 2u);
    std::vector<std::int32_t> triangles(6);
    const float positions[12] = {};
    // Extraction fails as a whole because of the two-corner face, although the quad alone could be
    // split.
    EXPECT_FALSE(reader.extract_triangles(0, positions, 4, Type::Int, triangles.data()));
}

TEST(PlyLiterals, ParseLikeTheFormatWants) {
    struct Case {
        const char* text;
        bool ok;
        double value;
        bool integer;
    };
    // Integers allow leading zeros and a sign but no hex prefix or trailing text, and they must
    // fit 32 bits: 2147483648 fails and -2147483648 passes. Doubles accept .5, 2. and a leading +,
    // while a bare exponent such as 1e, a second point or a lone point fail.
    const Case cases[] = {
        {"-0012", true, -12, true},   {"007", true, 7, true},       {"0", true, 0, true},
        {"12abc", false, 0, true},    {"0x1", false, 0, true},      {"-", false, 0, true},
        {"2147483647", true, 2147483647.0, true}, {"2147483648", false, 0, true},
        {"-2147483648", true, -2147483648.0, true}, {"12345678901", false, 0, true},
        {"1e3", true, 1000, false},   {".5", true, 0.5, false},     {"2.", true, 2, false},
        {"-1.25e-2", true, -0.0125, false}, {"1e", false, 0, false}, {"1.5.", false, 0, false},
        {".", false, 0, false},       {"3x", false, 0, false},      {"+4", true, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // On success the whole text must be consumed, so end is checked to point at the
        // terminator.
        const char* end = nullptr;
        if (c.integer) {
            std::int32_t value = 0;
            ASSERT_EQ(int_literal(c.text, &end, &value), c.ok);
            if (c.ok) {
                EXPECT_EQ(value, c.value);
                EXPECT_EQ(*end, '\0');
            }
        } else {
            double value = 0;
            ASSERT_EQ(double_literal(c.text, &end, &value), c.ok);
            if (c.ok) {
                EXPECT_DOUBLE_EQ(value, c.value);
                EXPECT_EQ(*end, '\0');
            }
        }
    }
}

// Broken files end with an invalid reader, either at once or when the broken element is
// loaded (or skipped), never with a read outside the buffer or a huge allocation.
TEST_F(PlyReaderTest, BrokenFilesLeaveTheReaderInvalid) {
    // Builds a vertex file in the given encoding whose header declares one row count while only
    // the other count of rows is written.
    const auto binary_vertices = [](PLYFileType encoding, std::uint32_t declared, std::uint32_t present) {
        PlyBuilder ply(encoding);
        ply.element("vertex", declared).property("float", "x").property("float", "y").property("float", "z");
        for (std::uint32_t r = 0; r < present; ++r) {
            ply.values(Type::Float, {1, 2, 3}).end_row();
        }
        return ply.str();
    };

    // Load loads the first element at once; SkipThenLoad passes over it first, so the fault is met
    // while skipping.
    enum class Walk { Load, SkipThenLoad };
    struct Case {
        const char* name;
        std::string bytes;
        Walk walk;
    };
    // A binary list count of 2000000000 with only three values behind it.
    std::string big_list = PlyBuilder(PLYFileType::Binary)
                               .element("face", 1)
                               .list("int", "int", "vertex_indices")
                               .value(Type::Int, 2000000000)
                               .values(Type::Int, {1, 2, 3})
                               .str();
    // A signed char list count of -1, in big-endian binary.
    std::string negative_list = PlyBuilder(PLYFileType::BinaryBigEndian)
                                    .element("face", 1)
                                    .list("char", "int", "vertex_indices")
                                    .value(Type::Char, -1)
                                    .values(Type::Int, {1, 2, 3})
                                    .str();
    // 20000 pad doubles are declared, 160000 bytes, but only three are written, so the skip runs
    // past the end of the file.
    std::string skipped_short = PlyBuilder(PLYFileType::Binary)
                        .element("pad", 20000).property("double", "a")
                        .element("vertex", 1).property("float", "x")
                        .values(Type::Double, {1, 2, 3})
                        .str();
    // Only 100 pad doubles, 800 bytes, are declared, against the 24 bytes present.
    std::string skipped_in_window = PlyBuilder(PLYFileType::Binary)
                                        .element("pad", 100).property("double", "a")
                                        .element("vertex", 1).property("float", "x")
                                        .values(Type::Double, {1, 2, 3})
                                        .str();
    // The ASCII row starts with a count of 2000000000, asking for far more values than the two
    // that follow.
    std::string ascii_short_list = PlyBuilder(PLYFileType::ASCII)
                                       .element("face", 1)
                                       .list("uchar", "int", "vertex_indices")
                                       .value(Type::Int, 2000000000)
                                       .values(Type::Int, {1, 2})
                                       .end_row()
                                       .str();
    // 1000 pad rows are declared and only one is present.
    std::string ascii_skip_short = PlyBuilder(PLYFileType::ASCII)
                                       .element("pad", 1000).property("int", "a")
                                       .element("vertex", 1).property("float", "x")
                                       .value(Type::Int, 1).end_row()
                                       .str();
    // The first face row holds x where an index belongs; the second row is well formed, yet the
    // reader must stay invalid rather than recover on it.
    std::string failure_then_success =
        "ply\nformat ascii 1.0\nelement face 2\nproperty list uchar int vertex_indices\n"
        "property float q\nend_header\n3 1 2 x 0.5\n3 1 2 3 0.5\n";

    // 3000000000 exceeds the 32-bit int maximum of 2147483647.
    const std::vector<Case> cases = {
        {"unknown encoding", "ply\nformat binary_middle_endian 1.0\nend_header\n", Walk::Load},
        {"unknown type", "ply\nformat ascii 1.0\nelement vertex 1\nproperty int64 x\nend_header\n1\n", Walk::Load},
        {"name not an identifier", "ply\nformat ascii 1.0\nelement 9vertex 1\nend_header\n", Walk::Load},
        {"missing end_header", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n", Walk::Load},
        {"not a ply file", "solid cube\nfacet normal 0 0 1\n", Walk::Load},
        {"empty file", "", Walk::Load},
        {"count beyond the int range", "ply\nformat ascii 1.0\nelement vertex 3000000000\nend_header\n", Walk::Load},
        {"binary rows cut short", binary_vertices(PLYFileType::Binary, 5, 4), Walk::Load},
        {"header count far beyond the data", binary_vertices(PLYFileType::BinaryBigEndian, 2000000000, 2), Walk::Load},
        {"ascii rows cut short", binary_vertices(PLYFileType::ASCII, 3, 2), Walk::Load},
        {"ascii count far beyond the data", binary_vertices(PLYFileType::ASCII, 2000000000, 2), Walk::Load},
        {"ascii malformed number", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n12abc\n", Walk::Load},
        {"binary list longer than the data", big_list, Walk::Load},
        {"negative list count", negative_list, Walk::Load},
        {"ascii list count beyond the data", ascii_short_list, Walk::Load},
        {"failure followed by a good row", failure_then_success, Walk::Load},
        {"skipped fixed element beyond the file", skipped_short, Walk::SkipThenLoad},
        {"skipped fixed element beyond the buffered data", skipped_in_window, Walk::SkipThenLoad},
        {"skipped ascii element beyond the file", ascii_skip_short, Walk::SkipThenLoad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PLYReader reader(write(c.bytes).c_str());
        if (c.walk == Walk::SkipThenLoad) {
            ASSERT_TRUE(reader.valid());
            reader.next_element();
        }
        // A reader that failed in its header has no element, so load_element is tried only where
        // one exists.
        if (reader.has_element()) {
            EXPECT_FALSE(reader.load_element());
        }
        EXPECT_FALSE(reader.valid());
        EXPECT_FALSE(reader.has_element());
        // A failed reader reports no rows, whatever its header declared.
        EXPECT_EQ(reader.num_rows(), 0u);
    }
}

TEST(PlyReader, MissingFileIsInvalid) {
    // A path that cannot be opened gives an invalid reader with no element, and constructing it
    // does not throw.
    PLYReader reader("/nonexistent/dir/mesh.ply");
    EXPECT_FALSE(reader.valid());
    EXPECT_FALSE(reader.has_element());
}

}  // namespace
}  // namespace lumora::miniply
