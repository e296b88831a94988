// Mesh file load throughput: PLY (binary and ASCII) and serialized meshes of about one million
// triangles, generated into a temporary directory at start. Throughput is the file size over
// the time of a whole TriangleMesh / SerializedMesh construction.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/logging/logging.h"
#include "core/property_set.h"
#include "math/transform.h"
#include "pellux/rendering/shape/mesh_import.h"
#include "pellux/rendering/shape/serialized_mesh.h"
#include "pellux/rendering/shape/triangle_mesh.h"

namespace {

using namespace lumora;

// A height field of kGrid x kGrid vertices: 2 (kGrid - 1)^2 = 999,698 triangles.
constexpr std::uint32_t kGrid = 708;

struct GridMesh {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<std::uint32_t> indices;
};

// Vertex (i, j) sits at index j * kGrid + i, with height z = 0.3 sin(3.1x) cos(2.3y). The normal
// is (-dz/dx, -dz/dy, 1) normalized, since 0.3 * 3.1 = 0.93 and 0.3 * 2.3 = 0.69, so normals match
// the surface rather than being arbitrary.
GridMesh make_grid() {
    GridMesh mesh;
    for (std::uint32_t j = 0; j < kGrid; ++j) {
        for (std::uint32_t i = 0; i < kGrid; ++i) {
            const float x = 0.0137f * float(i);
            const float y = 0.0129f * float(j);
            const float z = 0.3f * std::sin(3.1f * x) * std::cos(2.3f * y);
            mesh.positions.insert(mesh.positions.end(), {x, y, z});
            const float nx = -0.93f * std::cos(3.1f * x) * std::cos(2.3f * y);
            const float ny = 0.69f * std::sin(3.1f * x) * std::sin(2.3f * y);
            const float length = std::sqrt(nx * nx + ny * ny + 1.f);
            mesh.normals.insert(mesh.normals.end(), {nx / length, ny / length, 1.f / length});
        }
    }
    // Each of the (kGrid - 1)^2 cells gives two triangles. For the cell at i = 0, j = 0, a = 0
    // gives (0, 1, 709) and (0, 709, 708).
    for (std::uint32_t j = 0; j + 1 < kGrid; ++j) {
        for (std::uint32_t i = 0; i + 1 < kGrid; ++i) {
            const std::uint32_t a = j * kGrid + i;
            mesh.indices.insert(mesh.indices.end(), {a, a + 1, a + kGrid + 1, a, a + kGrid + 1, a + kGrid});
        }
    }
    return mesh;
}

// Appends the value's raw bytes in the host's byte order, with no padding or conversion.
template <typename T>
void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Writes the header, then every vertex, then every face, in the order the header declares them. A
// binary vertex takes 12 bytes, or 24 with normals. A binary face takes 13 bytes: a uchar count of
// 3 and three int32 indices.
std::string ply_file(const GridMesh& mesh, bool binary, bool with_normals) {
    const std::size_t vertices = mesh.positions.size() / 3;
    const std::size_t triangles = mesh.indices.size() / 3;
    std::string out = fmt::format("ply\nformat {} 1.0\nelement vertex {}\n",
                                  binary ? "binary_little_endian" : "ascii", vertices);
    out += "property float x\nproperty float y\nproperty float z\n";
    if (with_normals) {
        out += "property float nx\nproperty float ny\nproperty float nz\n";
    }
    out += fmt::format("element face {}\nproperty list uchar int vertex_indices\nend_header\n", triangles);
    for (std::size_t v = 0; v < vertices; ++v) {
        const float* p = &mesh.positions[3 * v];
        const float* n = &mesh.normals[3 * v];
        if (binary) {
            // The comma operator keeps x, y, z in order on one line.
            put(out, p[0]), put(out, p[1]), put(out, p[2]);
            if (with_normals) {
                put(out, n[0]), put(out, n[1]), put(out, n[2]);
            }
        } else if (with_normals) {
            out += fmt::format("{} {} {} {} {} {}\n", p[0], p[1], p[2], n[0], n[1], n[2]);
        } else {
            out += fmt::format("{} {} {}\n", p[0], p[1], p[2]);
        }
    }
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::uint32_t* c = &mesh.indices[3 * t];
        if (binary) {
            // The count byte and the int32 casts must match the header's "property list uchar int"
            // declaration, or a reader misparses every later face.
            put(out, std::uint8_t(3));
            put(out, std::int32_t(c[0])), put(out, std::int32_t(c[1])), put(out, std::int32_t(c[2]));
        } else {
            out += fmt::format("3 {} {} {}\n", c[0], c[1], c[2]);
        }
    }
    return out;
}

// The body holds a flag word, the name, the vertex and triangle counts as uint64, then positions,
// normals and indices as raw 4-byte values. The body is compressed with zlib at level 6 and placed
// between a fixed 4-byte header and a 12-byte trailer.
std::string serialized_file(const GridMesh& mesh) {
    std::string body;
    put(body, std::uint32_t(0x0001 | 0x1000));
    // Length 5 copies the terminating null along with the four letters.
    body.append("grid", 5);
    put(body, std::uint64_t(mesh.positions.size() / 3));
    put(body, std::uint64_t(mesh.indices.size() / 3));
    body.append(reinterpret_cast<const char*>(mesh.positions.data()), mesh.positions.size() * 4);
    body.append(reinterpret_cast<const char*>(mesh.normals.data()), mesh.normals.size() * 4);
    body.append(reinterpret_cast<const char*>(mesh.indices.data()), mesh.indices.size() * 4);
    // compressBound gives the worst-case size. compress2 then overwrites size with the real
    // length, which resize uses to trim the buffer.
    uLongf size = compressBound(uLong(body.size()));
    std::string compressed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                  reinterpret_cast<const Bytef*>(body.data()), uLong(body.size()), 6) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    compressed.resize(size);
    std::string out;
    put(out, std::uint16_t(0x041C));
    put(out, std::uint16_t(4));
    out += compressed;
    put(out, std::uint64_t(0));
    put(out, std::int32_t(1));
    return out;
}

// The generated files, written once and removed at exit.
class MeshFiles {
public:
    // The files are created on the first call and removed by the destructor during static
    // destruction at exit.
    static MeshFiles& get() {
        static MeshFiles files;
        return files;
    }
    std::string directory;
    std::uint64_t raw_serialized_bytes = 0;

    // std::filesystem::file_size throws if the file is missing.
    std::uint64_t size(const std::string& name) const {
        return std::filesystem::file_size(std::filesystem::path(directory) / name);
    }

private:
    MeshFiles() {
        // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's writable buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "pellux_bench_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        directory = pattern;
        const GridMesh mesh = make_grid();
        write("binary.ply", ply_file(mesh, true, true));
        write("binary_no_normals.ply", ply_file(mesh, true, false));
        write("ascii.ply", ply_file(mesh, false, true));
        write("grid.serialized", serialized_file(mesh));
        // The size of the uncompressed body: 4 flag bytes, 5 name bytes and 16 count bytes, plus 4
        // bytes per value. With kGrid = 708 that is 25 + 4 * (1,503,792 * 2 + 2,999,094) =
        // 24,026,737 bytes.
        raw_serialized_bytes = 4 + 5 + 16 + 4 * (mesh.positions.size() + mesh.normals.size() + mesh.indices.size());
    }
    // Removal errors are swallowed, so a failed cleanup cannot throw during exit.
    ~MeshFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(std::filesystem::path(directory) / name, std::ios::binary)
            .write(bytes.data(), std::streamsize(bytes.size()));
    }
};

// Calling get() here generates the files if they do not exist yet.
PropertySet mesh_properties(const std::string& name) {
    PropertySet properties;
    properties.add_property("transform", Transform44f());
    properties.add_property("filename", name);
    properties.add_property("parent_path", MeshFiles::get().directory);
    return properties;
}

// Bytes processed are the file size times the iteration count, so the reported rate is file bytes
// per second. The triangle count comes from the last iteration.
void report(benchmark::State& state, std::uint64_t file_bytes, std::size_t triangles) {
    state.SetBytesProcessed(std::int64_t(state.iterations() * file_bytes));
    state.counters["triangles"] = double(triangles);
    state.counters["file_MB"] = double(file_bytes) / 1e6;
}

// Each iteration times the whole constructor and also the mesh's destruction at the end of the
// loop body.
void BM_TriangleMeshFromPly(benchmark::State& state, const std::string& name) {
    const PropertySet properties = mesh_properties(name);
    std::size_t triangles = 0;
    for (auto _ : state) {
        TriangleMesh3f mesh(properties);
        triangles = mesh.triangle_count();
        benchmark::DoNotOptimize(mesh.positions().data());
    }
    report(state, MeshFiles::get().size(name), triangles);
}

// The PLY reader and face extraction alone, without the conversion into the mesh's lists.
void BM_LoadTrimeshFromPly(benchmark::State& state, const std::string& name) {
    // Builds the same path that mesh_properties describes as parent_path plus filename.
    const std::string path = MeshFiles::get().directory + "/" + name;
    std::size_t triangles = 0;
    for (auto _ : state) {
        const auto data = load_trimesh_from_ply(path.c_str());
        // The loader reports indices, three per triangle.
        triangles = data->index_count / 3;
        benchmark::DoNotOptimize(data->positions.data());
    }
    report(state, MeshFiles::get().size(name), triangles);
}

void BM_SerializedMesh(benchmark::State& state) {
    const PropertySet properties = mesh_properties("grid.serialized");
    std::size_t triangles = 0;
    for (auto _ : state) {
        SerializedMesh3f mesh(properties);
        triangles = mesh.triangle_count();
        benchmark::DoNotOptimize(mesh.positions().data());
    }
    report(state, MeshFiles::get().size("grid.serialized"), triangles);
    // Throughput in inflated body bytes, the measure that compares with the PLY figures.
    state.counters["inflated_bytes_per_second"] = benchmark::Counter(
        double(MeshFiles::get().raw_serialized_bytes) * double(state.iterations()),
        benchmark::Counter::kIsRate);
}

// The smooth vertex normals that a PLY load without normals computes, alone: throughput in the
// bytes of the binary file that such a load reads.
void BM_RecomputeVertexNormals(benchmark::State& state) {
    // The grid and its Point3f copy are made once, outside the timed loop.
    const GridMesh grid = make_grid();
    std::vector<Point3f> positions;
    for (std::size_t v = 0; v < grid.positions.size(); v += 3) {
        positions.emplace_back(grid.positions[v], grid.positions[v + 1], grid.positions[v + 2]);
    }
    PropertySet properties;
    properties.add_property("transform", Transform44f());
    for (auto _ : state) {
        // Building the mesh is paused out of the timing, so only recompute_vertex_normals is
        // measured.
        state.PauseTiming();
        TriangleMesh3f mesh(properties, positions, grid.indices);
        state.ResumeTiming();
        mesh.recompute_vertex_normals();
        benchmark::DoNotOptimize(mesh.normals().data());
    }
    // Bytes are those of binary_no_normals.ply, so this rate compares with the load that has to
    // compute these normals.
    report(state, MeshFiles::get().size("binary_no_normals.ply"), grid.indices.size() / 3);
}

// Each capture passes the file name as the benchmark's second argument, giving one benchmark per
// file.
BENCHMARK_CAPTURE(BM_TriangleMeshFromPly, binary_1M, std::string("binary.ply"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TriangleMeshFromPly, ascii_1M, std::string("ascii.ply"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TriangleMeshFromPly, binary_1M_computed_normals, std::string("binary_no_normals.ply"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadTrimeshFromPly, binary_1M, std::string("binary.ply"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadTrimeshFromPly, ascii_1M, std::string("ascii.ply"))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerializedMesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecomputeVertexNormals)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // One info line per load would only measure the console.
    lumora::detail::default_logger()->set_level(spdlog::level::warn);
    benchmark::Initialize(&argc, argv);
    // This returns before MeshFiles::get, so bad arguments exit without writing any files.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Generates the files before any benchmark runs, so the first timed iteration does not pay for
    // writing them.
    MeshFiles::get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
