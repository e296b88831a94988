// Runs the pellux binary with its usable memory lowered (PELLUX_USABLE_MEMORY) on scenes whose
// elements each fit but do not fit together, and checks that the one that tips the account over
// is refused by name before its memory is taken: the peak resident set of the run stays below
// the limit.

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "imaging/io/io.h"
#include "support/pellux_process.h"
#include "support/png_files.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

using test::ScratchDirectory;

constexpr long kLimitMiB = 256;
const std::string kLimit = "PELLUX_USABLE_MEMORY=" + std::to_string(kLimitMiB) + "M";

// The run's last error line, or "" when it logged none.
std::string error_of(const std::string& output) {
    std::string error;
    for (const test::OutputLine& line : test::parse_output(output)) {
        if (line.level == "error") {
            error = line.message;
        }
    }
    return error;
}

// A grey PNG of width x height whose rows are all alike: a few kilobytes on disk, 12 bytes a
// pixel once read.
void write_flat_png(const std::string& path, int width, int height) {
    const std::vector<unsigned char> row(static_cast<std::size_t>(width), 128);
    test::write_png(path, width, height, 8, 0, [&row](int) { return const_cast<unsigned char*>(row.data()); }, 9);
}

// A serialized mesh of one vertex triple and triangle_count triangles (0, 1, 2), deflated as
// it is written: zeros and repeats shrink about a thousandfold.
void write_many_triangles(const std::string& path, std::uint64_t triangle_count) {
    std::ofstream file(path, std::ios::binary);
    const std::uint16_t header[2] = {0x041C, 3};
    file.write(reinterpret_cast<const char*>(header), sizeof(header));
    z_stream stream{};
    if (deflateInit(&stream, 9) != Z_OK) {
        throw std::runtime_error("deflateInit failed");
    }
    std::vector<unsigned char> out(1 << 16);
    const auto deflate_bytes = [&](const void* data, std::size_t size, int flush) {
        stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        stream.avail_in = static_cast<uInt>(size);
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            file.write(reinterpret_cast<const char*>(out.data()),
                       static_cast<std::streamsize>(out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    // Flags, vertex count, triangle count, then the three vertices.
    std::string head;
    const auto put = [&head](const auto& value) { head.append(reinterpret_cast<const char*>(&value), sizeof(value)); };
    put(std::uint32_t{0});
    put(std::uint64_t{3});
    put(triangle_count);
    for (const float coordinate : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) {
        put(coordinate);
    }
    deflate_bytes(head.data(), head.size(), Z_NO_FLUSH);
    std::vector<std::uint32_t> triangles;
    for (int i = 0; i < (1 << 16); ++i) {
        triangles.insert(triangles.end(), {0, 1, 2});
    }
    for (std::uint64_t done = 0; done < triangle_count;) {
        const std::uint64_t n = std::min<std::uint64_t>(triangle_count - done, 1 << 16);
        deflate_bytes(triangles.data(), n * 12, Z_NO_FLUSH);
        done += n;
    }
    deflate_bytes(nullptr, 0, Z_FINISH);
    deflateEnd(&stream);
}

std::string film(int width, int height) {
    return R"(<sensor><float name="fov" value="40"/><transform><lookat origin="0,0,-5" target="0,0,0" up="0,1,0"/></transform>)"
           R"(<film><integer name="width" value=")" +
           std::to_string(width) + R"("/><integer name="height" value=")" + std::to_string(height) +
           R"("/><string name="filename" value="out.exr"/></film></sensor>)";
}

std::string textured_bsdf(const std::string& id, const std::string& file) {
    return R"(<bsdf type="diffuse" id=")" + id + R"("><texture type="bitmap" name="reflectance"><string name="filename" value=")" +
           file + R"("/></texture></bsdf>)";
}

std::string scene(const std::string& body, const std::string& integrator = "normal") {
    return "<scene>\n<integrator type=\"" + integrator + "\"/>\n" + body + "\n</scene>\n";
}

// The sanitizers' own shadow and quarantine memory, which the program counts only as far as
// it is resident when loading starts.
#if defined(PELLUX_SANITIZED_BUILD)
constexpr long kSanitizerMiB = 512;
#else
constexpr long kSanitizerMiB = 0;
#endif

// Resident set that a refused run may reach: the limit, which the account keeps.
long peak_bound_kib() {
    return (kLimitMiB + kSanitizerMiB) * 1024;
}

// Resident set of a run that holds next to nothing: the program itself.
long small_run_kib() {
    return (100 + kSanitizerMiB / 2) * 1024;
}

TEST(SceneMemory, WhatDoesNotFitTogetherIsRefusedByTheElementThatTipsItOver) {
    ScratchDirectory dir;
    // 2500 x 2500: 71.5 MiB once read, 119 MiB while a PNG is read; two fit, three do not.
    write_flat_png(dir.file("big.png"), 2500, 2500);
    for (int i = 0; i < 4; ++i) {
        std::filesystem::copy_file(dir.file("big.png"), dir.file("t" + std::to_string(i) + ".png"));
    }
    write_flat_png(dir.file("small.png"), 2000, 2000);
    write_many_triangles(dir.file("two_million.serialized"), 2'000'000);
    write_many_triangles(dir.file("twenty_million.serialized"), 20'000'000);
    const auto mesh = [](const std::string& file, const std::string& intersector) {
        return R"(<intersector type=")" + intersector + "\"/>\n" + film(1, 1) +
               R"(<shape type="serialized"><string name="filename" value=")" + file + "\"/></shape>";
    };

    struct Case {
        std::string name;
        std::string body;
        std::string refusal;  // the start of the error line; "" for a run that renders
    };
    const std::vector<Case> cases = {
        {"four textures", film(1, 1) + textured_bsdf("a", "t0.png") + textured_bsdf("b", "t1.png") +
                              textured_bsdf("c", "t2.png") + textured_bsdf("d", "t3.png"),
         // The third under the plain build; the second where the sanitizers' own memory counts.
         "Could not read PNG file \"" + dir.file("t")},
        // 3000 x 2500 needs 200 MiB for its sums and the final image: alone it fits.
        {"texture and film", textured_bsdf("a", "small.png") + film(3000, 2500),
         "<film>: properties \"width\" and \"height\": film 3000 × 2500 needs 200.3 MiB"},
        {"2 million triangles, octree", mesh("two_million.serialized", "octree"),
         "Serialized mesh " + dir.file("two_million.serialized") + ": 3 vertices and 2000000 triangles with"},
        {"2 million triangles, embree", mesh("two_million.serialized", "embree"),
         "Serialized mesh " + dir.file("two_million.serialized") + ": 3 vertices and 2000000 triangles with"},
        {"2 million triangles, brute force", mesh("two_million.serialized", "brute_force"), ""},
        {"20 million triangles, brute force", mesh("twenty_million.serialized", "brute_force"),
         "Serialized mesh " + dir.file("twenty_million.serialized") + ": 3 vertices and 20000000 triangles needs"},
        // Three textures that name one file read it once.
        {"one file, three textures", film(1, 1) + textured_bsdf("a", "big.png") + textured_bsdf("b", "./big.png") +
                                         textured_bsdf("c", "big.png"),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write_file("scene.xml", scene(c.body));
        const test::ProcessResult run = test::run_pellux({"--scene_filename", path}, std::nullopt, std::nullopt, {kLimit});
        if (c.refusal.empty()) {
            EXPECT_EQ(run.status, 0) << error_of(run.output);
        } else {
            EXPECT_EQ(run.status, 5);
            const std::string error = error_of(run.output);
            EXPECT_EQ(error.rfind(c.refusal, 0), 0u) << error;
            EXPECT_NE(error.find("of the 256.0 MiB of memory this process may use"), std::string::npos) << error;
            EXPECT_NE(error.find(path + ":"), std::string::npos) << error;  // the element's line
        }
        EXPECT_LT(run.peak_rss_kib, peak_bound_kib());
    }
}

TEST(SceneMemory, AScenePathToAHugeFileIsRefusedWithoutReadingIt) {
    ScratchDirectory dir;
    const std::string path = dir.file("huge.xml");
    std::filesystem::resize_file(dir.write_file("huge.xml", "<scene>"), std::uintmax_t{3} << 30);
    const test::ProcessResult run = test::run_pellux({"--scene_filename", path});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(error_of(run.output), "Could not load scene file " + path +
                                        ": it holds 3221225472 bytes, more than the 268435456 bytes a scene file "
                                        "may hold");
    EXPECT_LT(run.peak_rss_kib, small_run_kib());
}

// Fifty million passes over one pixel: the progressive render keeps nothing per pass, and
// Ctrl-C stores the passes rendered so far.
TEST(SceneMemory, ProgressiveSamplesTakeNoMemoryAndCtrlCStoresThem) {
    ScratchDirectory dir;
    const std::string path = dir.write_file(
        "scene.xml", scene(film(1, 1) +
                           R"(<emitter type="constant"><rgb name="radiance" value="0.5"/></emitter>)",
                           "next"));
    const std::string log = dir.file("log.txt");
    const pid_t pid = test::start_pellux({"--scene_filename", path, "--render_mode", "progressive",
                                          "--samples_per_pixel", "50000000"},
                                         log, {kLimit});
    // Interrupted once the passes are under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("Progressive rendering: 0/50000000") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGINT);
    long peak_kib = 0;
    EXPECT_EQ(test::wait_for(pid, &peak_kib), 0);
    EXPECT_LT(peak_kib, small_run_kib());
    const Image3f image = load_image(dir.file("out.exr"));
    ASSERT_EQ(image.width(), 1);
    EXPECT_GT(image(0, 0, 0), 0.f);
}

}  // namespace
}  // namespace lumora
