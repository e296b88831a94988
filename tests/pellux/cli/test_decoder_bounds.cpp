// Runs the pellux binary on scenes that name hostile image and mesh files: each is refused or
// loaded within seconds and without taking memory its bytes cannot back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/logging/logging.h"
#include "imaging/io/jpeg_files.h"
#include "support/pellux_process.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

std::string regression_file(const std::string& name) {
    std::ifstream in(std::string(PELLUX_SOURCE_DIR) + "/fuzz/regressions/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A four-pixel render of one triangle whose BSDF reads the texture, or of the mesh (through
// Embree, whose library is not instrumented: the time measured is the reader's, not that of
// building an octree over thousands of triangles in a sanitizer build).
std::string scene_naming(const std::string& file_name) {
    const bool mesh = file_name.ends_with(".ply");
    const std::string shape =
        mesh ? "<shape type=\"ply\"><string name=\"filename\" value=\"" + file_name + "\"/></shape>"
             : "<shape type=\"obj\"><string name=\"filename\" value=\"triangle.obj\"/>"
               "<bsdf type=\"diffuse\"><texture type=\"bitmap\"><string name=\"filename\" value=\"" +
                   file_name + "\"/></texture></bsdf></shape>";
    return R"(<scene><integrator type="normal"/><intersector type="embree"/>
<sensor><float name="fov" value="40"/>
<transform><lookat origin="0.3, 0.3, -2" target="0.3, 0.3, 0" up="0, 1, 0"/></transform>
<sampler type="independent"><integer name="sample_count" value="1"/></sampler>
<film><integer name="width" value="2"/><integer name="height" value="2"/>
<string name="filename" value="out.exr"/></film></sensor>)" +
           shape + "</scene>";
}

// Before these bounds the files below took 1.2 to 2.1 GB or 12 to 19 s each.
TEST(DecoderBounds, HostileFilesAreRefusedOrLoadedQuicklyInLittleMemory) {
    const struct {
        const char* file_name;
        std::string bytes;
        const char* refusal;  // null: the file loads and the render ends normally
    } cases[] = {
        {"dwa.exr", regression_file("exr/dwa_claims_10000x10000_of_zeros.exr"),
         "10000 x 10000 pixels cannot come from 9412 bytes of pixel data"},
        {"tile.exr", regression_file("exr/tile_18900x18900_over_a_1x1_window.exr"),
         "its tiles of 18900 x 18900 pixels are larger than its 1 x 1 data window needs"},
        {"scans.jpg", regression_file("jpeg/8192x8192_in_1790_progressive_scans.jpg"),
         "it claims 8192 x 8192 pixels, more than its 110980 bytes of scan data can hold"},
        {"scan_padded_grey.jpg", test::scan_padded_grey_jpeg(8192, 16384, 16 * 1024),
         "it claims 8192 x 16384 pixels, more than its 16"},
        {"polygon.ply", regression_file("ply/polygon_of_16000_corners_triangulates_in_quadratic_time.ply"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_name);
        ASSERT_GT(c.bytes.size(), 0u);
        const test::ScratchDirectory dir;
        dir.write_file("triangle.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n");
        dir.write_file(c.file_name, c.bytes);
        const std::string scene = dir.write_file("scene.xml", scene_naming(c.file_name));
        const test::ProcessResult result = test::run_pellux({"--scene_filename", scene});
        if (c.refusal == nullptr) {
            EXPECT_EQ(result.status, 0) << result.output;
        } else {
            EXPECT_EQ(result.status, kFatalErrorExitStatus) << result.output;
            EXPECT_NE(result.output.find(c.refusal), std::string::npos) << result.output;
        }
        EXPECT_LT(result.seconds, 10.0);
        EXPECT_LT(result.peak_rss_kib, 256 * 1024);
    }
}

}  // namespace
}  // namespace lumora
