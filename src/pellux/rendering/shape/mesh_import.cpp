// The OBJ and PLY readers behind the triangle mesh's property-set constructor. Both convert
// from the files' coordinate convention by negating z; the PLY import also swaps the second
// and third corner of every triangle. Mesh files are untrusted: every index is checked
// against its list before the mesh may use it.

#include "pellux/rendering/shape/mesh_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tiny_obj_loader.h>

#include "core/exception.h"
#include "core/logging/logging.h"
#include "core/regular_file.h"
#include "pellux/rendering/shape/mesh_memory.h"
#include "pellux/rendering/shape/ply/ply_reader.h"
#include "pellux/rendering/shape/ply/triangulate_polygon.h"
#include "pellux/rendering/shape/triangle_mesh.h"

namespace lumora {

std::unique_ptr<PlyMeshData> load_trimesh_from_ply(const char* path, std::string* reason) {
    using miniply::PLYPropertyType;

    miniply::PLYReader reader(path);
    const auto refuse = [&reader, reason](const char* cause) -> std::unique_ptr<PlyMeshData> {
        if (reason != nullptr) {
            *reason = !reader.valid() && !reader.error().empty() ? reader.error() : std::string(cause);
        }
        return nullptr;
    };
    if (!reader.valid()) {
        return refuse("the file cannot be read");
    }
    auto mesh = std::make_unique<PlyMeshData>();
    bool found_vertices = false;
    bool found_faces = false;
    std::uint32_t indices[3];

    while (reader.has_element() && !(found_vertices && found_faces)) {
        if (!found_vertices && reader.element_is(miniply::kPLYVertexElement) &&
            reader.load_element() && reader.find_pos(indices)) {
            mesh->vertex_count = reader.num_rows();
            mesh->positions.resize(std::size_t(mesh->vertex_count) * 3);
            // An extraction fails only for properties declared as lists: such a file has no
            // usable coordinates, and zero-filled ones must not pass for data.
            if (!reader.extract_properties(indices, 3, PLYPropertyType::Float, mesh->positions.data())) {
                return refuse("the vertex coordinates are lists, not numbers");
            }
            if (reader.find_normal(indices)) {
                mesh->normals.resize(std::size_t(mesh->vertex_count) * 3);
                if (!reader.extract_properties(indices, 3, PLYPropertyType::Float, mesh->normals.data())) {
                    return refuse("the vertex normals are lists, not numbers");
                }
                log_info_unlocated(fmt::format("Found normals in polygon {}", indices[0]));
            }
            if (reader.find_texcoord(indices)) {
                mesh->uvs.resize(std::size_t(mesh->vertex_count) * 2);
                if (!reader.extract_properties(indices, 2, PLYPropertyType::Float, mesh->uvs.data())) {
                    return refuse("the texture coordinates are lists, not numbers");
                }
            }
            found_vertices = true;
        } else if (!found_faces && reader.element_is(miniply::kPLYFaceElement) &&
                   reader.load_element() && reader.find_indices(indices)) {
            const std::uint32_t list = indices[0];
            const bool triangulate = reader.requires_triangulation(list);
            if (triangulate && !found_vertices) {
                std::fputs("Error: need vertex positions to triangulate faces.\n", stderr);
                return refuse("the faces to triangulate come before the vertices");
            }
            const std::uint64_t index_count =
                3 * std::uint64_t(triangulate ? reader.num_triangles(list) : reader.num_rows());
            if (index_count > 0xFFFFFFFFu) {
                return refuse("more than 4294967295 triangle indices");
            }
            mesh->index_count = static_cast<std::uint32_t>(index_count);
            mesh->indices.resize(mesh->index_count);
            if (triangulate) {
                if (!reader.extract_triangles(list, mesh->positions.data(), mesh->vertex_count,
                                              PLYPropertyType::Int, mesh->indices.data())) {
                    log_warning(fmt::format(
                        "PLY file {} has a face with fewer than three corners or a polygon that "
                        "names a vertex the file does not have",
                        path));
                    return refuse("a face has fewer than three corners or a polygon names a vertex the file "
                                  "does not have");
                }
            } else if (!reader.extract_list_property(list, PLYPropertyType::Int, mesh->indices.data())) {
                return refuse("the face indices are not a list");
            }
            found_faces = true;
        }
        if (found_vertices && found_faces) {
            break;
        }
        reader.next_element();
    }

    if (!found_vertices) {
        return refuse("no vertex element with x, y and z");
    }
    if (!found_faces) {
        return refuse("no face element with a vertex index list");
    }
    return mesh;
}

namespace {

// The three indices of an OBJ face corner "v/vt/vn", in that order.
enum class ObjIndexKind { Vertex = 0, TextureCoordinate = 1, Normal = 2 };

const char* obj_index_kind_name(ObjIndexKind kind) {
    switch (kind) {
        case ObjIndexKind::Vertex:
            return "vertex";
        case ObjIndexKind::TextureCoordinate:
            return "texture coordinate";
        default:
            return "normal";
    }
}

// The keyword of the OBJ lines that fill the list an index of the given kind names.
const char* obj_list_keyword(ObjIndexKind kind) {
    const char* const keywords[] = {"v", "vt", "vn"};
    return keywords[static_cast<int>(kind)];
}

// Whether tinyobjloader reads the text as the finite float it spells. A field that does not start
// with a number, a number beyond float, nan or inf, and a number cut off inside its exponent ("1e")
// all read as something else (0, or infinity) without a word.
bool is_finite_obj_number(std::string_view field) {
    if (field.starts_with('+')) {
        field.remove_prefix(1);
        if (field.starts_with('-')) {
            return false;
        }
    }
    const char* const last = field.data() + field.size();
    double value = 0;
    std::from_chars_result parsed = std::from_chars(field.data(), last, value);
    if (parsed.ec == std::errc::result_out_of_range) {
        // Beyond double (or below its smallest subnormal): long double tells the overflow, which is
        // refused, from the underflow, which reads as the 0 it rounds to.
        long double wide = 0;
        parsed = std::from_chars(field.data(), last, wide);
        value = static_cast<double>(wide);
    }
    const bool cut_exponent = parsed.ptr != last && (*parsed.ptr == 'e' || *parsed.ptr == 'E');
    return parsed.ec == std::errc() && !cut_exponent && std::isfinite(static_cast<float>(value));
}

// The first line of the OBJ file with a vertex, normal or texture coordinate that is no finite
// number, or a vertex or normal with fewer than three coordinates, described for an error
// message; none when there is no such line. Only runs when the parsed lists hold a zero or a
// value that is not finite, which is what tinyobjloader makes of such text.
std::optional<std::string> first_invalid_obj_coordinate(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    for (std::size_t line_number = 1; std::getline(file, line); ++line_number) {
        // The keyword and the first three fields.
        std::array<std::string_view, 4> words;
        std::size_t count = 0;
        for (std::size_t at = 0; count < words.size(); ++count) {
            at = line.find_first_not_of(" \t\r", at);
            if (at == std::string::npos) {
                break;
            }
            const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
            words[count] = std::string_view(line).substr(at, end - at);
            at = end;
        }
        if (count == 0) {
            continue;
        }
        const ObjIndexKind kinds[] = {ObjIndexKind::Vertex, ObjIndexKind::TextureCoordinate, ObjIndexKind::Normal};
        const auto kind = std::find_if(std::begin(kinds), std::end(kinds),
                                       [&](ObjIndexKind k) { return words[0] == obj_list_keyword(k); });
        if (kind == std::end(kinds)) {
            continue;
        }
        // A texture coordinate may leave out v (and w); vertices and normals have three.
        const std::size_t needed = *kind == ObjIndexKind::TextureCoordinate ? 1 : 3;
        const std::size_t read = *kind == ObjIndexKind::TextureCoordinate ? 2 : 3;
        if (count - 1 < needed) {
            return fmt::format("line {}: a {} needs {} coordinates, but the line has {}", line_number,
                               obj_index_kind_name(*kind), needed, count - 1);
        }
        for (std::size_t k = 1; k < count && k <= read; ++k) {
            if (!is_finite_obj_number(words[k])) {
                constexpr std::size_t kShownCharacters = 32;
                return fmt::format("line {}: \"{}\" in a {} is not a finite number", line_number,
                                   words[k].substr(0, kShownCharacters), obj_index_kind_name(*kind));
            }
        }
    }
    return std::nullopt;
}

// The entry (from 0) that an OBJ index names in a list of `size` entries, `read_so_far` of which
// come before the index: a positive index counts from 1, a negative one back from those read so
// far; none where it names no entry (0 included).
std::optional<std::int64_t> obj_list_entry(std::int64_t index, std::int64_t read_so_far, std::int64_t size) {
    const std::int64_t entry = index < 0 ? read_so_far + index : index - 1;
    if ((index < 0 && entry < 0) || index == 0 || entry >= size) {
        return std::nullopt;
    }
    return entry;
}

// The text of the first face-corner index of the given kind in the OBJ file that names no entry
// of a list of `size` (positive indices count from 1, negative ones back from the entries read
// so far); none when every index is valid or the file cannot be read. Only runs on the error
// path, so the file's second reading costs nothing on valid meshes.
std::optional<std::string> first_invalid_obj_index(const std::string& path, ObjIndexKind kind, std::size_t size) {
    std::ifstream file(path);
    const std::string_view keyword = obj_list_keyword(kind);
    std::int64_t read_so_far = 0;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string head;
        words >> head;
        if (head == keyword) {
            ++read_so_far;
            continue;
        }
        if (head != "f") {
            continue;
        }
        std::string corner;
        while (words >> corner) {
            std::string_view field = corner;
            for (int k = 0; k < static_cast<int>(kind); ++k) {
                const std::size_t slash = field.find('/');
                field = slash == std::string_view::npos ? std::string_view() : field.substr(slash + 1);
            }
            field = field.substr(0, field.find('/'));
            if (field.empty()) {
                continue;  // this corner has no index of the kind
            }
            std::int64_t index = 0;
            const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), index);
            const bool valid = error == std::errc() && end == field.data() + field.size() &&
                               obj_list_entry(index, read_so_far, static_cast<std::int64_t>(size));
            if (!valid) {
                return std::string(field);
            }
        }
    }
    return std::nullopt;
}

// The longest line an OBJ file may hold. tinyobjloader reads each line whole into a string
// before it parses it, so a file without line breaks (a binary file under the wrong name, a
// sparse file) would be read into one string as large as the file. A face of ten million corners
// takes about 100 MiB: no statement of a real file comes near.
constexpr std::uint64_t kMaxObjLineBytes = std::uint64_t(256) << 20;

// tinyobjloader cuts a face into triangles ear by ear in time quadratic in its corners: a face of
// 200,000 corners took 73 s, one of a million would take half an hour, and ten thousand faces of
// 8,000 corners each as long. Faces of up to this many corners cost it no more than reading them
// and are always left to it...
constexpr std::uint64_t kFewObjFaceCorners = 64;
// ...and the larger ones too, as long as their corner counts squared add up to no more than this
// (about a second of its time); beyond it, the largest are cut here instead, ear by ear as PLY
// polygons are (in time n log n), and handed to it as triangles.
constexpr std::uint64_t kObjTriangulationBudget = std::uint64_t(1) << 28;
// A face of more than kFewObjFaceCorners corners has a line longer than this: each corner takes
// a number and a space.
constexpr std::uint64_t kLongObjLineBytes = 2 * kFewObjFaceCorners;

// A line of an OBJ file as tinyobjloader reads lines (ended by "\n" or "\r"): where it starts and
// its length, the end not counted.
struct ObjLine {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Hands the file's bytes in order to `take(begin, end, offset)`, a chunk at a time, until the file
// ends or `take` returns false.
template <typename Take>
void read_in_chunks(const std::string& path, Take take) {
    std::ifstream file(path, std::ios::binary);
    // Small enough to come from the heap: a chunk of a mebibyte was mapped, zeroed and unmapped for
    // every file, which made the fuzzers' loads of small files ten times slower.
    constexpr std::size_t kChunkBytes = std::size_t(64) << 10;
    const auto chunk = std::make_unique_for_overwrite<char[]>(kChunkBytes);
    std::uint64_t offset = 0;
    while (file.read(chunk.get(), static_cast<std::streamsize>(kChunkBytes)) || file.gcount() > 0) {
        const auto size = static_cast<std::size_t>(file.gcount());
        if (!take(static_cast<const char*>(chunk.get()), chunk.get() + size, offset)) {
            return;
        }
        offset += size;
    }
}

// Throws when a line of the OBJ file is longer than kMaxObjLineBytes; returns the lines longer
// than kLongObjLineBytes. Lines are numbered by "\n".
std::vector<ObjLine> scan_obj_lines(const std::string& path) {
    std::vector<ObjLine> long_lines;
    ObjLine line;  // the line being read, its length so far
    std::uint64_t line_number = 1;
    read_in_chunks(path, [&](const char* const begin, const char* const end, std::uint64_t chunk_offset) {
        // The next newline of the chunk (its end where there is none), kept while lines that end
        // in returns come before it, and returns looked for only up to it: each byte is read twice
        // at most, also in files whose lines end in returns alone.
        const char* newline = nullptr;
        for (const char* at = begin; at != end;) {
            if (newline == nullptr || newline < at) {
                newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
                newline = newline != nullptr ? newline : end;
            }
            const auto* line_end =
                static_cast<const char*>(std::memchr(at, '\r', static_cast<std::size_t>(newline - at)));
            if (line_end == nullptr && newline != end) {
                line_end = newline;
            }
            line.length += static_cast<std::uint64_t>((line_end != nullptr ? line_end : end) - at);
            if (line.length > kMaxObjLineBytes) {
                throw std::runtime_error(fmt::format("Wavefront OBJ {}, line {}: the line is longer than {} bytes, "
                                                     "which no OBJ statement needs (is it a text file?).",
                                                     path, line_number, kMaxObjLineBytes));
            }
            if (line_end == nullptr) {
                break;
            }
            if (line.length > kLongObjLineBytes) {
                long_lines.push_back(line);
            }
            line = ObjLine{chunk_offset + static_cast<std::uint64_t>(line_end - begin) + 1, 0};
            line_number += *line_end == '\n' ? 1 : 0;
            at = line_end + 1;
        }
        return true;
    });
    if (line.length > kLongObjLineBytes) {
        long_lines.push_back(line);
    }
    return long_lines;
}

// Whether the line is a statement of the keyword ("v", "f"), as tinyobjloader tells: after
// blanks, the keyword and a blank.
bool is_obj_statement(std::string_view line, std::string_view keyword) {
    const std::size_t at = std::min(line.find_first_not_of(" \t"), line.size());
    return line.substr(at).starts_with(keyword) && at + keyword.size() < line.size() &&
           (line[at + keyword.size()] == ' ' || line[at + keyword.size()] == '\t');
}

// The corners of a face line, as written ("3", "-2/5/1", ...).
std::vector<std::string_view> obj_face_corners(std::string_view line) {
    std::vector<std::string_view> corners;
    std::size_t at = line.find('f') + 1;
    for (;;) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) {
            return corners;
        }
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        corners.push_back(line.substr(at, end - at));
        at = end;
    }
}

// The vertex statements among the lines of `text`.
std::int64_t count_obj_vertex_lines(std::string_view text) {
    std::int64_t count = 0;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
        count += is_obj_statement(text.substr(0, end), "v") ? 1 : 0;
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return count;
}

// The faces that are cut before tinyobjloader reads the file (see kObjTriangulationBudget), in
// the order of the file; all are among `long_lines`, which are read in one pass over the file.
std::vector<ObjLine> obj_faces_to_cut(const std::string& path, const std::vector<ObjLine>& long_lines) {
    std::vector<std::pair<ObjLine, std::uint64_t>> faces;  // with their corners
    double cost = 0;  // the sum of the corners squared (in double: it may pass 2^64)
    std::string line;
    std::size_t next = 0;  // the first of long_lines not yet read whole
    read_in_chunks(path, [&](const char* const begin, const char* const end, std::uint64_t chunk_offset) {
        const std::uint64_t chunk_end = chunk_offset + static_cast<std::uint64_t>(end - begin);
        for (; next < long_lines.size() && long_lines[next].offset < chunk_end; ++next) {
            const ObjLine& long_line = long_lines[next];
            const std::uint64_t from = std::max(long_line.offset, chunk_offset);
            const std::uint64_t to = std::min(long_line.offset + long_line.length, chunk_end);
            if (from == long_line.offset) {
                line.clear();
            }
            line.append(begin + (from - chunk_offset), to - from);
            if (to < long_line.offset + long_line.length) {
                break;  // it goes on in the next chunk
            }
            if (is_obj_statement(line, "f")) {
                const std::uint64_t corners = obj_face_corners(line).size();
                if (corners > kFewObjFaceCorners) {
                    faces.emplace_back(long_line, corners);
                    cost += double(corners) * double(corners);
                }
            }
        }
        return next < long_lines.size();
    });
    // The largest first, until what is left is within the budget.
    std::sort(faces.begin(), faces.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<ObjLine> cut;
    for (std::size_t k = 0; k < faces.size() && cost > double(kObjTriangulationBudget); ++k) {
        cut.push_back(faces[k].first);
        cost -= double(faces[k].second) * double(faces[k].second);
    }
    std::sort(cut.begin(), cut.end(), [](const ObjLine& a, const ObjLine& b) { return a.offset < b.offset; });
    return cut;
}

// The text of the OBJ file with each of `faces` replaced by lines of its triangles, each corner as
// written, so that relative indices and texture and normal indices read as before; none where
// tinyobjloader cannot read the file. Line numbers after such a face shift in tinyobjloader's
// messages only: the file's own checks read the file itself.
std::optional<std::string> obj_text_with_faces_cut(const std::string& path, const std::vector<ObjLine>& faces) {
    // No material file is read for the vertices below.
    struct NoMaterials : tinyobj::MaterialReader {
        bool operator()(const std::string& /*name*/, std::vector<tinyobj::material_t>* /*materials*/,
                        std::map<std::string, int>* /*names*/, std::string* /*warnings*/,
                        std::string* /*errors*/) override {
            return true;
        }
    } no_materials;
    std::ifstream file(path, std::ios::binary);
    file.seekg(0, std::ios::end);
    std::string text(static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0)), '\0');
    file.seekg(0);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (!file) {
        throw std::runtime_error(fmt::format("Wavefront OBJ {} could not be read.", path));
    }
    tinyobj::attrib_t attributes;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warnings;
    std::string errors;
    // The vertices as tinyobjloader reads them; where it fails, the load of the file itself reports
    // why. The text is lent to the stream and taken back, not copied.
    std::istringstream stream(std::move(text));
    const bool loaded =
        tinyobj::LoadObj(&attributes, &shapes, &materials, &warnings, &errors, &stream, &no_materials, false, true);
    text = std::move(stream).str();
    if (!loaded) {
        return std::nullopt;
    }
    shapes.clear();
    const std::vector<tinyobj::real_t>& vertices = attributes.vertices;
    const auto vertex_count = static_cast<std::int64_t>(vertices.size() / 3);
    std::string cut;
    std::uint64_t copied = 0;
    std::int64_t vertices_before = 0;  // vertex statements before `copied`
    std::vector<float> points;
    std::vector<std::int32_t> order;
    std::vector<std::int32_t> triangles;
    for (const ObjLine& face : faces) {
        const std::string_view before = std::string_view(text).substr(copied, face.offset - copied);
        vertices_before += count_obj_vertex_lines(before);
        cut += before;
        const std::vector<std::string_view> corners =
            obj_face_corners(std::string_view(text).substr(face.offset, face.length));
        const auto n = static_cast<std::uint32_t>(corners.size());
        points.resize(3 * std::size_t(n));
        for (std::uint32_t k = 0; k < n; ++k) {
            // Read as tinyobjloader reads it (atoi: a sign, digits, and nothing after them counts),
            // which has taken the file, so only a number beyond 64 bits fails here.
            const std::string_view written = corners[k].substr(0, corners[k].find('/'));
            const std::size_t plus = written.starts_with('+') ? 1 : 0;
            std::int64_t index = 0;
            const auto error = std::from_chars(written.data() + plus, written.data() + written.size(), index).ec;
            const std::optional<std::int64_t> entry = obj_list_entry(index, vertices_before, vertex_count);
            if (error != std::errc() || !entry) {
                throw std::runtime_error(
                    fmt::format("Wavefront OBJ {} has a face corner that names vertex {}, but the file has {} of them.",
                                path, written, vertex_count));
            }
            std::copy_n(&vertices[3 * static_cast<std::size_t>(*entry)], 3, &points[3 * std::size_t(k)]);
        }
        // The ear clipping takes the face's plane, and which way it turns, from its first corner
        // and that corner's neighbours: the ring starts at a corner of the face's convex hull (the
        // least in x, then y, then z), never at a reflex one, whose neighbours would turn it over.
        std::uint32_t start = 0;
        for (std::uint32_t k = 1; k < n; ++k) {
            if (std::lexicographical_compare(&points[3 * std::size_t(k)], &points[3 * std::size_t(k) + 3],
                                             &points[3 * std::size_t(start)], &points[3 * std::size_t(start) + 3])) {
                start = k;
            }
        }
        order.resize(n);
        for (std::uint32_t k = 0; k < n; ++k) {
            order[k] = static_cast<std::int32_t>((start + k) % n);
        }
        triangles.resize(3 * (std::size_t(n) - 2));
        const std::uint32_t made = miniply::triangulate_polygon(n, points.data(), n, order.data(), triangles.data());
        for (std::uint32_t t = 0; t < made; ++t) {
            cut += t == 0 ? "f" : "\nf";
            for (int c = 0; c < 3; ++c) {
                cut += ' ';
                cut += corners[static_cast<std::size_t>(triangles[3 * std::size_t(t) + c])];
            }
        }
        copied = face.offset + face.length;
    }
    cut += std::string_view(text).substr(copied);
    return cut;
}

// Reads the material files that an OBJ file names as tinyobjloader's own reader does (relative to
// the working directory, as for a file loaded without a material directory; Pellux uses none of
// their materials), but passes over, with a warning, a path that is no regular file, which would
// block the load for good (a FIFO) or fill the memory (a device such as /dev/zero), and a file
// larger than any material file needs.
class RegularMaterialFileReader : public tinyobj::MaterialReader {
public:
    bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* names, std::string* warnings, std::string* errors) override {
        // Not blocking: opening a FIFO without a writer would wait for one.
        const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            *warnings += fmt::format("Material file [ {} ] not found in a path : \n", name);
            return false;
        }
        struct stat status {};
        std::string passed_over;  // why the file is not read
        if (::fstat(fd, &status) != 0) {
            passed_over = fmt::format("cannot be examined ({})", std::strerror(errno));
        } else if (const char* kind = special_file_kind(status.st_mode)) {
            passed_over = fmt::format("is {}, not a regular file", kind);
        } else if (static_cast<std::uint64_t>(status.st_size) > kMaxObjLineBytes) {
            passed_over = fmt::format("is larger than {} bytes, which no material file needs", kMaxObjLineBytes);
        }
        std::string text;
        if (passed_over.empty()) {
            text.resize(static_cast<std::size_t>(status.st_size));
            std::size_t done = 0;
            while (done < text.size()) {
                const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            text.resize(done);
        }
        ::close(fd);
        if (!passed_over.empty()) {
            *warnings += fmt::format("Material file [ {} ] {}: not read\n", name, passed_over);
            return false;
        }
        std::istringstream stream(std::move(text));
        tinyobj::LoadMtl(names, materials, &stream, warnings, errors);
        return true;
    }
};

}  // namespace

template <typename ScalarType>
void TriangleMesh<ScalarType>::import_obj(const std::string& path, const PropertySet& properties) {
    const std::vector<ObjLine> long_lines = scan_obj_lines(path);
    tinyobj::attrib_t attributes;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warnings;
    std::string errors;
    bool loaded = false;
    RegularMaterialFileReader material_reader;
    const std::vector<ObjLine> faces_to_cut =
        long_lines.empty() ? std::vector<ObjLine>() : obj_faces_to_cut(path, long_lines);
    std::optional<std::string> cut;
    if (!faces_to_cut.empty()) {
        cut = obj_text_with_faces_cut(path, faces_to_cut);
    }
    if (cut) {
        std::istringstream text(std::move(*cut));
        loaded = tinyobj::LoadObj(&attributes, &shapes, &materials, &warnings, &errors, &text, &material_reader, true,
                                  true);
    } else {
        std::ifstream text(path);
        if (!text) {
            errors = fmt::format("Cannot open file [{}]\n", path);
        } else {
            loaded = tinyobj::LoadObj(&attributes, &shapes, &materials, &warnings, &errors, &text, &material_reader,
                                      true, true);
        }
    }
    if (!warnings.empty()) {
        log_warning(fmt::format("tinyobj warnings: {}", warnings));
    }
    if (!errors.empty()) {
        log_warning(fmt::format("tinyobj errors: {}", errors));
    }
    if (!loaded) {
        throw std::runtime_error(fmt::format("Loading Wavefront OBJ ({}) failed.", path));
    }
    // tinyobjloader drops such faces with only a warning; a mesh that silently lost faces
    // is refused instead.
    if (warnings.find("Degenerated face found") != std::string::npos) {
        throw std::runtime_error(
            fmt::format("Wavefront OBJ {} has a face with fewer than three corners.", path));
    }
    if (warnings.find("Face with invalid vertex index found") != std::string::npos) {
        throw std::runtime_error(
            fmt::format("Wavefront OBJ {} has a face that names a vertex the file does not have.",
                        path));
    }

    // tinyobjloader reads a coordinate that is no finite number as 0 (or infinity): such a file is
    // refused naming the line, as the PLY reader refuses its malformed numbers.
    const auto zero_or_not_finite = [](const std::vector<tinyobj::real_t>& values) {
        return std::any_of(values.begin(), values.end(),
                           [](tinyobj::real_t value) { return value == 0 || !std::isfinite(value); });
    };
    if (zero_or_not_finite(attributes.vertices) || zero_or_not_finite(attributes.normals) ||
        zero_or_not_finite(attributes.texcoords)) {
        if (const std::optional<std::string> invalid = first_invalid_obj_coordinate(path)) {
            throw std::runtime_error(fmt::format("Wavefront OBJ {}, {}.", path, *invalid));
        }
    }

    std::size_t corner_count = 0;
    for (const tinyobj::shape_t& shape : shapes) {
        corner_count += shape.mesh.indices.size();
    }
    charge_mesh_memory(fmt::format("Wavefront OBJ {}", path),
                       {attributes.vertices.size() / 3, corner_count / 3, !attributes.normals.empty(),
                        !attributes.texcoords.empty(), !attributes.texcoords.empty()});

    const std::vector<tinyobj::real_t>& vertices = attributes.vertices;
    for (std::size_t i = 0; i + 2 < vertices.size(); i += 3) {
        positions_.emplace_back(vertices[i], vertices[i + 1], -vertices[i + 2]);
    }
    const std::vector<tinyobj::real_t>& normals = attributes.normals;
    for (std::size_t i = 0; i + 2 < normals.size(); i += 3) {
        normals_.emplace_back(normals[i], normals[i + 1], -normals[i + 2]);
    }
    const bool flip_tex_coords = properties.get_property<bool>("flip_tex_coords", true);
    const std::vector<tinyobj::real_t>& texcoords = attributes.texcoords;
    for (std::size_t i = 0; i + 1 < texcoords.size(); i += 2) {
        uvs_.emplace_back(texcoords[i], flip_tex_coords ? 1.0f - texcoords[i + 1] : texcoords[i + 1]);
    }

    // An index names an entry of its list; -1 (no normal, no texture coordinate) is the one
    // other value a corner may hold.
    const auto check = [&path](int index, std::size_t size, ObjIndexKind kind, bool optional) {
        if ((optional && index == -1) || (index >= 0 && std::size_t(index) < size)) {
            return;
        }
        // The parser wraps indices beyond 32 bits; the file's own text names the index as written.
        const std::string written =
            first_invalid_obj_index(path, kind, size)
                .value_or(std::to_string(index >= 0 ? std::int64_t(index) + 1 : std::int64_t(index)));
        throw std::runtime_error(
            fmt::format("Wavefront OBJ {} has a face corner that names {} {}, but the file has {} of them.", path,
                        obj_index_kind_name(kind), written, size));
    };

    position_indices_.reserve(corner_count);
    normal_indices_.reserve(corner_count);
    for (const tinyobj::shape_t& shape : shapes) {
        for (const tinyobj::index_t& corner : shape.mesh.indices) {
            check(corner.vertex_index, positions_.size(), ObjIndexKind::Vertex, false);
            check(corner.normal_index, normals_.size(), ObjIndexKind::Normal, true);
            check(corner.texcoord_index, uvs_.size(), ObjIndexKind::TextureCoordinate, true);
            position_indices_.push_back(static_cast<std::uint32_t>(corner.vertex_index));
            // A corner without a normal keeps -1 (4294967295): its triangle is shaded with the
            // geometric normal.
            normal_indices_.push_back(static_cast<std::uint32_t>(corner.normal_index));
            if (corner.texcoord_index != -1) {
                uv_indices_.push_back(corner.texcoord_index);
            }
        }
    }
}

template <typename ScalarType>
void TriangleMesh<ScalarType>::import_ply(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || status.type() == std::filesystem::file_type::not_found) {
        throw Exception(fmt::format("File {} does not exist.", path));
    }
    std::string reason;
    std::unique_ptr<PlyMeshData> data = load_trimesh_from_ply(path.c_str(), &reason);
    if (!data) {
        throw Exception(fmt::format("File {} could not be loaded. Reason: {}", path, reason));
    }

    charge_mesh_memory(fmt::format("PLY file {}", path), {data->vertex_count, data->index_count / 3, true, false, false});
    positions_.reserve(data->vertex_count);
    for (std::uint32_t v = 0; v < data->vertex_count; ++v) {
        const float* p = &data->positions[3 * std::size_t(v)];
        positions_.emplace_back(p[0], p[1], -p[2]);
    }

    position_indices_ = std::move(data->indices);
    position_indices_.resize(data->index_count);
    for (std::size_t i = 0; i < position_indices_.size(); ++i) {
        if (position_indices_[i] >= data->vertex_count) {
            throw std::runtime_error(fmt::format(
                "PLY file {}: triangle {} names vertex {}, but the file has {} vertices.", path,
                i / 3, static_cast<std::int32_t>(position_indices_[i]), data->vertex_count));
        }
    }
    if (data->index_count > 2) {
        for (std::size_t k = 0; k < data->index_count / 3; ++k) {
            std::swap(position_indices_[3 * k + 1], position_indices_[3 * k + 2]);
        }
    }

    if (data->normals.empty()) {
        log_info_unlocated("No normals provided. Computing now smooth normals.");
        this->recompute_vertex_normals();
    } else {
        normals_.reserve(data->vertex_count);
        for (std::uint32_t v = 0; v < data->vertex_count; ++v) {
            const float* n = &data->normals[3 * std::size_t(v)];
            normals_.emplace_back(n[0], n[1], n[2]);
        }
        log_info_unlocated("Fix normals.");
        for (Normal& n : normals_) {
            n.z() = -n.z();
        }
        normal_indices_ = position_indices_;
    }
}

template void TriangleMesh<float>::import_obj(const std::string&, const PropertySet&);
template void TriangleMesh<float>::import_ply(const std::string&);

}  // namespace lumora
