// Scene files through the scene loader, the render loops and the image store: the input is the
// XML document, and small valid mesh and texture files lie where scenes of the corpora look for
// them: beside the scene under the seeds' names (mesh.obj, mesh.ply, mesh.serialized,
// texture.png, texture.jpg, texture.exr) and in ../meshes and ../textures under the example
// scenes' names. A scene that loads is rendered when its film is tiny, with few samples, and
// its image stored, as the program would.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include "fuzz_input_file.h"
#include "core/property_set.h"
#include "imaging/io/io.h"
#include "pellux/rendering/film.h"
#include "pellux/rendering/rendering.h"
#include "pellux/rendering/sampler.h"
#include "pellux/rendering/scene/load_scene.h"
#include "pellux/rendering/sensor.h"

namespace {

using lumora::fuzz::scratch;

template <typename T>
void append(std::string& bytes, const T& value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// One version-3 mesh: a single triangle, positions and indices only.
void write_serialized_mesh(const std::string& name) {
    std::string body;
    append(body, std::uint32_t(0x1000));
    append(body, std::uint64_t(3));
    append(body, std::uint64_t(1));
    for (const float v : {0.f, 0.f, 1.f, 1.f, 0.f, 1.f, 0.f, 1.f, 1.f}) {
        append(body, v);
    }
    for (const std::uint32_t i : {0u, 1u, 2u}) {
        append(body, i);
    }
    uLongf packed_size = compressBound(body.size());
    std::vector<Bytef> packed(packed_size);
    compress(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(body.data()), body.size());
    std::string file;
    append(file, std::uint16_t(0x041C));
    append(file, std::uint16_t(3));
    file.append(reinterpret_cast<const char*>(packed.data()), packed_size);
    append(file, std::uint32_t(0));
    append(file, std::uint32_t(1));
    scratch().write(name, file.data(), file.size());
}

void write_jpeg(const std::string& path, int width, int height) {
    FILE* out = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            row[i] = static_cast<JSAMPLE>((i * 37 + static_cast<std::size_t>(y) * 91) & 0xFF);
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(out);
}

// The directory the fuzzed scene lies in; its parent holds the meshes/ and textures/
// directories that the example scenes reach with "../".
constexpr const char* kSceneDirectory = "scene";

void write_side_file(const std::string& name) {
    const std::string suffix = lumora::extract_file_extension(name);
    if (suffix == ".obj") {
        // The seeds' mesh has texture coordinates, the example scenes' meshes vertex normals too.
        std::string obj = "v 0 0 1\nv 1 0 1\nv 0 1 1\nvt 0 0\nvt 1 0\nvt 0 1\n";
        obj += name.starts_with("meshes/") ? "vn 0 0 -1\nvn 0.6 0 -0.8\nvn 0 0.6 -0.8\nf 1/1/1 2/2/2 3/3/3\n"
                                           : "f 1/1 2/2 3/3\n";
        scratch().write(name, obj.data(), obj.size());
    } else if (suffix == ".ply") {
        const std::string ply =
            "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
            "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
            "0 0 1\n1 0 1\n0 1 1\n3 0 1 2\n";
        scratch().write(name, ply.data(), ply.size());
    } else if (suffix == ".serialized") {
        write_serialized_mesh(name);
    } else if (suffix == ".jpg") {
        write_jpeg(scratch().file(name), 4, 4);
    } else {
        lumora::Image3f image(4, 4);
        for (int i = 0; i < 4 * 4 * 3; ++i) {
            image.data()[i] = static_cast<float>(i % 5) / 4.0f;
        }
        lumora::store_image(scratch().file(name), image);
    }
}

// The files that scenes of the seed corpus and of earlier corpora name: the seeds' own short
// names beside the scene, and the example scenes' meshes and textures where their relative
// paths lead.
void write_side_files() {
    for (const char* directory : {kSceneDirectory, "meshes", "textures"}) {
        std::filesystem::create_directories(scratch().path() / directory);
    }
    for (const char* name : {"mesh.obj", "mesh.ply", "mesh.serialized", "texture.png", "texture.jpg",
                             "texture.exr"}) {
        write_side_file(std::string(kSceneDirectory) + "/" + name);
    }
    for (const char* name : {"back.obj", "ceiling.obj", "checker_sphere.obj", "floor.obj", "front.obj",
                             "glass_ball.obj", "ground.obj", "large_light.obj", "left.obj", "light.obj",
                             "right.obj", "unit_sphere.obj", "mirror_ball.ply", "torus.ply"}) {
        write_side_file(std::string("meshes/") + name);
    }
    for (const char* name : {"grid.png", "red_rgba.png", "stripes_rgba.png"}) {
        write_side_file(std::string("textures/") + name);
    }
}

// Enough to reach every integrator, filter and store path, and cheap enough that the render
// does not crowd out the loading that most inputs are about.
constexpr long long kMostPixels = 64;
constexpr int kMostSamples = 4;

// Renders the scene with each of the render loops, all on one thread, into the one film, and
// stores the image under the suffix of the film's file name but inside the scratch directory,
// whatever directories that name walks through.
void render_and_store(const lumora::Scene3f& scene) {
    using namespace lumora;
    if (!scene.sensor || !scene.sensor->film() || !scene.sampler) {
        return;
    }
    const std::shared_ptr<Film> film = scene.sensor->film();
    const long long pixels = static_cast<long long>(film->size_.x()) * film->size_.y();
    if (pixels > kMostPixels || scene.sampler->sample_count() > kMostSamples) {
        return;
    }
    std::string suffix = extract_file_extension(film->filename());
    if (suffix.find('/') != std::string::npos) {
        suffix.clear();
    }
    const std::string output_path = scratch().file("render" + suffix);
    check_image_writable(output_path);

    // A loop may refuse a scene that another one renders (the single-thread loop has no
    // channels for the AOV integrator), so each gets its turn.
    RenderDescription one_thread;
    one_thread.thread_count = 1;
    fuzz::load_or_refuse([&] { render_parallel(&scene, one_thread); });
    fuzz::load_or_refuse([&] { render_parallel_progressive(&scene, one_thread, nullptr); });
    fuzz::load_or_refuse([&] { render(&scene); });
    store_image(output_path, film->image(0));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    write_side_files();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumora;
    const std::string path = fuzz::write_input(std::string(kSceneDirectory) + "/scene.xml", data, size);
    fuzz::load_or_refuse([&] {
        const std::shared_ptr<Scene3f> scene = load_scene3f(path, PropertySet());
        if (scene) {
            render_and_store(*scene);
        }
    });
    return 0;
}
