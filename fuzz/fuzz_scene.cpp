// Scene files through the scene loader: the input is the XML document, and small valid mesh
// and texture files lie beside it under the names the seed scenes use (mesh.obj, mesh.ply,
// mesh.serialized, texture.png, texture.jpg, texture.exr).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include "fuzz_input_file.h"
#include "core/property_set.h"
#include "imaging/io/io.h"
#include "pellux/rendering/scene/load_scene.h"

namespace {

using lumora::fuzz::scratch;

template <typename T>
void append(std::string& bytes, const T& value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// One version-3 mesh: a single triangle, positions and indices only.
void write_serialized_mesh() {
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
    scratch().write("mesh.serialized", file.data(), file.size());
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

void write_side_files() {
    const std::string obj = "v 0 0 1\nv 1 0 1\nv 0 1 1\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n";
    scratch().write("mesh.obj", obj.data(), obj.size());
    const std::string ply =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
        "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
        "0 0 1\n1 0 1\n0 1 1\n3 0 1 2\n";
    scratch().write("mesh.ply", ply.data(), ply.size());
    write_serialized_mesh();
    lumora::Image3f image(4, 4);
    for (int i = 0; i < 4 * 4 * 3; ++i) {
        image.data()[i] = static_cast<float>(i % 5) / 4.0f;
    }
    lumora::store_image(scratch().file("texture.png"), image);
    lumora::store_image(scratch().file("texture.exr"), image);
    write_jpeg(scratch().file("texture.jpg"), 4, 4);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    write_side_files();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumora;
    const std::string path = fuzz::write_input("scene.xml", data, size);
    fuzz::load_or_refuse([&] { load_scene3f(path, PropertySet()); });
    return 0;
}
