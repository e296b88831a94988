// Runs the real pellux binary on small scene files and checks what a user sees: the exit
// status, the key log lines in order, and the stored image read back from disk.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "core/logging/logging.h"
#include "imaging/io/io.h"
#include "pellux/rendering/gaussian_filter.h"
#include "support/pellux_process.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using test::OutputLine;
using test::parse_output;
using test::ProcessResult;
using test::quoted;
using test::run_pellux;
using test::ScratchDirectory;

// The source file that most expected log lines must name in their location suffix; `matches`
// compares it with the location text up to its last colon, so a location of the form
// "pellux/cli/cli.cpp:<line>" fits.
constexpr const char* kCli = "pellux/cli/cli.cpp";
// A regular-expression fragment for a logged number: one or more digits, dots, exponent letters or
// signs, so both "0.25" and "1.5e-05" match.
constexpr const char* kNumber = R"([0-9.e+-]+)";

// Restores the working directory when it goes out of scope.
class WorkingDirectory {
public:
    // `previous_` is taken in the initialiser list, before the directory changes, so it holds the
    // old working directory; if changing the directory throws, construction fails and no
    // destructor runs to restore anything.
    explicit WorkingDirectory(const fs::path& directory) : previous_(fs::current_path()) {
        fs::current_path(directory);
    }
    // The working directory belongs to the whole process, so the object's scope must end before
    // any later step that resolves relative paths against the old directory.
    ~WorkingDirectory() { fs::current_path(previous_); }
    // Copying is deleted so that only one object restores a given saved directory.
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    fs::path previous_;
};

// --- scene text -------------------------------------------------------------------------

std::string film(const std::string& filename, int width = 8, int height = 8, const std::string& inner = "") {
    // Builds a film element from width and height integers and a filename string, then `inner`
    // (for example an rfilter element). The filename is pasted into an attribute as it stands, so
    // callers pass names without quotes or ampersands. With the defaults, film("out.exr") gives an
    // 8x8 film.
    return "<film><integer name=\"width\" value=\"" + std::to_string(width) +
           "\"/><integer name=\"height\" value=\"" + std::to_string(height) +
           "\"/><string name=\"filename\" value=\"" + filename + "\"/>" + inner + "</film>";
}

// A camera at the origin looking down +z with a 45 degree horizontal field of view.
std::string sensor(const std::string& film_xml, const std::string& inner = "") {
    // The fov property comes first, then `inner` (a sampler, a transform or extra floats), then
    // the film; tests that need another fov write the sensor element by hand.
    return R"(<sensor><float name="fov" value="45"/>)" + inner + film_xml + "</sensor>";
}

std::string scene(const std::string& body) {
    // The trailing newline ends the file with a line break after the root element.
    return "<scene>" + body + "</scene>\n";
}

// One sample at the centre of every pixel, splatted into that pixel alone, so every pixel
// holds exactly what the integrator returned for the ray through its centre.
constexpr const char* kPixelCentreSampler = R"(<sampler type="static"/>)";
// With radius 0.5, a box filter reaches half a pixel each way, so a sample at a pixel centre
// reaches no neighbouring pixel and each pixel holds one unweighted sample.
constexpr const char* kPixelFilter = R"(<rfilter type="box"><vector name="radius" value="0.5, 0.5"/></rfilter>)";

// A unit sphere five units ahead of the camera.
constexpr const char* kSphereAhead =
    R"(<shape type="sphere"><float name="radius" value="1"/><transform><translate x="0" y="0" z="5"/></transform></shape>)";

// A 2x2 square five units ahead, of two triangles (OBJ files hold z negated).
constexpr const char* kSquareObj = "v -1 -1 -5\nv 1 -1 -5\nv 1 1 -5\nv -1 1 -5\nf 1 2 3\nf 1 3 4\n";
// The relative name is resolved beside the scene file, which is why tests that use this shape
// first write square.obj into the same scratch directory.
constexpr const char* kSquareAhead = R"(<shape type="obj"><string name="filename" value="square.obj"/></shape>)";

// 1 where a ray hits the shape, 0 elsewhere, in an 8x8 image.
std::string hit_scene(const std::string& shape, const std::string& filename = "out.exr") {
    // The hit integrator, pixel-centre sampler and one-pixel box filter make every pixel exactly 0
    // or 1, which is what `expect_mask` checks.
    return scene(R"(<integrator type="hit"/>)" + sensor(film(filename, 8, 8, kPixelFilter), kPixelCentreSampler) +
                 shape);
}

// Radiance 0.5 from every direction and nothing in the way.
std::string constant_sky_scene(const std::string& filename = "out.exr", const std::string& sensor_inner = "") {
    // Every ray escapes and sees radiance 0.5, so every pixel is 0.5 whatever filter weights the
    // default film uses, since a weighted mean of equal values is that value. `sensor_inner` lets
    // a caller add a sampler element.
    return scene(R"(<integrator type="next"/>)" + sensor(film(filename), sensor_inner) +
                 R"(<emitter type="constant"><rgb name="radiance" value="0.5"/></emitter>)");
}

// --- expectations on the output ----------------------------------------------------------

struct Line {
    // Compared exactly, for example "info", "warning" or "error".
    std::string level;
    // Must match the whole message, because `matches` uses `std::regex_match`, so partial patterns
    // need ".*" around them.
    std::string message;  // regular expression
    // Compared with the location up to its last colon, so the line number after the colon is
    // ignored.
    std::string file;     // source file of the location suffix, "" = any
};

// A new regex is compiled on every call. If a location holds no colon, `rfind` returns npos and
// `substr(0, npos)` keeps the whole location, so it must then equal the file exactly.
bool matches(const OutputLine& line, const Line& expected) {
    return line.level == expected.level && std::regex_match(line.message, std::regex(expected.message)) &&
           (expected.file.empty() || line.location.substr(0, line.location.rfind(':')) == expected.file);
}

// The expected lines occur in this order; other lines may come between them.
void expect_in_order(const std::string& output, const std::vector<Line>& expected) {
    // The output is parsed once, and all expectations walk the same list.
    const std::vector<OutputLine> lines = parse_output(output);
    // `next` is not reset between expectations, so each expected line must be found after the one
    // matched before it, and one output line never satisfies two expectations.
    std::size_t next = 0;
    for (const Line& e : expected) {
        while (next < lines.size() && !matches(lines[next], e)) {
            ++next;
        }
        // Only the first missing line is reported, followed by the whole output; the remaining
        // expectations are not checked, so one gap does not produce a cascade of follow-on
        // failures.
        if (next == lines.size()) {
            ADD_FAILURE() << "missing (in order): [" << e.level << "] /" << e.message << "/\n" << output;
            return;
        }
        ++next;
    }
}

// Unlike `expect_in_order`, position is ignored here: any single matching line is enough.
bool has_line(const std::string& output, const Line& expected) {
    const std::vector<OutputLine> lines = parse_output(output);
    return std::any_of(lines.begin(), lines.end(), [&](const OutputLine& l) { return matches(l, expected); });
}

// Empty output yields a default-constructed `OutputLine`, so callers that match it against a level
// and message fail instead of reading past the end of the list.
OutputLine last_line(const std::string& output) {
    const std::vector<OutputLine> lines = parse_output(output);
    return lines.empty() ? OutputLine{} : lines.back();
}

// The run ended through the top-level error handler with this message.
void expect_fatal(const ProcessResult& result, const std::string& message, const std::string& file = kCli) {
    // Both the status and the last line are checked, so a fatal run must log nothing after the
    // handler's error line.
    EXPECT_EQ(result.status, kFatalErrorExitStatus) << result.output;
    // The default file is `kCli`; errors reported from elsewhere, such as
    // command_line_arguments.cpp, pass their own file.
    EXPECT_TRUE(matches(last_line(result.output), {"error", message, file}))
        << "expected the last line to be the error /" << message << "/\n"
        << result.output;
}

// Walks subdirectories too and collects only file names, so an image in a subdirectory counts
// under its bare name. Names come in directory-iteration order, which is unspecified, so callers
// that expect more than one name sort the list first.
std::vector<std::string> image_files(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        const std::string extension = entry.path().extension().string();
        // The extension check is case-sensitive, so a file named "out.PNG" would not be counted,
        // and benchmark records count only under the name performance.json.
        if (extension == ".exr" || extension == ".png" || entry.path().filename() == "performance.json") {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

// --- expectations on the image -----------------------------------------------------------

void expect_every_pixel(const Image3f& image, float r, float g, float b) {
    // `ASSERT_NEAR` inside a void helper returns from the helper at the first bad channel,
    // reporting its pixel, while the calling test goes on. The tolerance is an absolute 1e-5.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ASSERT_NEAR(image(x, y, 0), r, 1e-5) << x << ", " << y;
            ASSERT_NEAR(image(x, y, 1), g, 1e-5) << x << ", " << y;
            ASSERT_NEAR(image(x, y, 2), b, 1e-5) << x << ", " << y;
        }
    }
}

// The ray through the centre of pixel (x, y) of an 8x8 image has the direction (u, v, 1);
// a pixel is 1 where `hit(u, v)` and 0 elsewhere.
void expect_mask(const Image3f& image, const std::function<bool(double, double)>& hit, int hit_count) {
    // The u and v formulas below assume an 8x8 image, so any other size stops the check before any
    // pixel is read.
    ASSERT_EQ(image.width(), 8);
    ASSERT_EQ(image.height(), 8);
    // tan(22.5 degrees) is about 0.41421: at distance 1 on the +z axis, the 45 degree field of
    // view spans u from -0.41421 to 0.41421.
    const double half_extent = std::tan(45.0 / 2.0 * M_PI / 180.0);
    int hits = 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Maps the pixel centre to [-1, 1] and scales it by the half extent. For example, x =
            // 0 gives (0.0625 - 1) * 0.41421 = -0.3624, x = 2 gives -0.1553, x = 3 gives -0.0518
            // and x = 4 gives +0.0518.
            const double u = ((x + 0.5) / 8.0 * 2.0 - 1.0) * half_extent;
            const double v = ((y + 0.5) / 8.0 * 2.0 - 1.0) * half_extent;
            const float expected = hit(u, v) ? 1.f : 0.f;
            // Counting the expected hits and checking the total below pins the predicate itself,
            // so a predicate that happens to reject every ray cannot pass against an all-black
            // image.
            hits += expected == 1.f;
            for (int c = 0; c < 3; ++c) {
                ASSERT_NEAR(image(x, y, c), expected, 1e-5) << x << ", " << y;
            }
        }
    }
    EXPECT_EQ(hits, hit_count);
}

// kSphereAhead: a ray hits when its slope from the axis is below r / sqrt(d^2 - r^2).
void expect_sphere_mask(const Image3f& image) {
    // For a unit sphere at distance 5, the tangent slope is 1/sqrt(24), about 0.2041. Pixels with
    // |u| and |v| in {0.0518, 0.1553} lie inside, except where both are 0.1553 (hypot 0.2196); the
    // next column out, at 0.2589, misses. That leaves 16 - 4 = 12 hits.
    expect_mask(image, [](double u, double v) { return std::hypot(u, v) < 1.0 / std::sqrt(24.0); },
                12);  // a 4x4 block without its corners
}

// kSquareAhead: a ray hits when both slopes are below half the side over the distance.
void expect_square_mask(const Image3f& image) {
    // The square's half side is 1 at distance 5, so the bound is 0.2. Only the four central
    // columns and rows (|u| at most 0.1553) fall inside, giving 4 x 4 = 16 hits.
    expect_mask(image, [](double u, double v) { return std::abs(u) < 0.2 && std::abs(v) < 0.2; }, 16);
}

// The stages of a completed run, from the scene path to the final timing.
std::vector<Line> completed_run(const std::string& scene_path, const std::string& mode_line,
                                const std::string& image_path) {
    // The list is used with `expect_in_order`, so other lines may come between these. Version
    // lines of the libraries accept any file (""), while the program's own stages must come from
    // `kCli`. `mode_line` is quoted because the binary logs it in quotes.
    return {
        {"info", "filename: " + quoted(scene_path), kCli},
        {"info", "Using Boost .+", ""},
        {"info", "Using OpenEXR .+", ""},
        {"info", "oneTBB .+", ""},
        {"info", "Embree .+", ""},
        {"info", "Pellux commit hash [0-9a-f]{40}", kCli},
        {"info", "Running on .+ CPU", kCli},
        {"info", "AVX support: (true|false)", kCli},
        {"info", "Loading scene " + quoted(scene_path) + "\\.", kCli},
        {"info", std::string("Loading time: ") + kNumber + "\\.", kCli},
        {"info", "Begin rendering\\.", kCli},
        {"info", quoted(mode_line), kCli},
        {"info", std::string("render time: ") + kNumber + "\\.", kCli},
        {"info", "Store EXR to " + quoted(image_path) + "\\.", kCli},
        {"info", std::string("store_image time: ") + kNumber + "\\.", kCli},
        {"info", "Done\\.", kCli},
        {"info", "Shutting down now\\.", kCli},
        {"info", std::string("Render time: ") + kNumber + " seconds", kCli},
    };
}

// --- completed runs ----------------------------------------------------------------------

TEST(PelluxEndToEnd, CompletedRunLogsEveryStageInOrderAndStoresTheImage) {
    ScratchDirectory dir;
    const std::string path = dir.write_file("scene.xml", constant_sky_scene());
    // No film override is given, so the image goes to out.exr beside the scene, as the film
    // element names it.
    const ProcessResult result = run_pellux({"--scene_filename", path});
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string image_path = dir.file("out.exr");
    expect_in_order(result.output, completed_run(path, "Parallel progressive rendering.", image_path));
    // Beyond being in order, the final timing line must be the very last line logged.
    EXPECT_TRUE(matches(last_line(result.output), {"info", std::string("Render time: ") + kNumber + " seconds", kCli}))
        << result.output;
    // Nothing is logged at warning or error level, and no benchmark record is written unasked.
    for (const OutputLine& line : parse_output(result.output)) {
        EXPECT_EQ(line.level, "info") << line.message;
    }
    // The list must be exactly one name: no performance.json, because
    // `--store_benchmark_json_data` was not given.
    EXPECT_EQ(image_files(dir.path()), std::vector<std::string>{"out.exr"});

    const Image3f image = load_image(image_path);
    ASSERT_EQ(image.width(), 8);
    ASSERT_EQ(image.height(), 8);
    // 0.5 everywhere, as `constant_sky_scene` predicts.
    expect_every_pixel(image, 0.5f, 0.5f, 0.5f);
}

TEST(PelluxEndToEnd, ImagesWherePhysicsFixesThePixels) {
    // One row per scene: `options` are appended after the scene argument, `image` is resolved in
    // the scratch directory, and `check` runs on the loaded image.
    struct Case {
        std::string name;
        std::string xml;
        std::vector<std::string> options;
        std::string image;                            // the stored file, beside the scene
        std::function<void(const Image3f&)> check;
        std::string log_line;                         // a line the run must log, "" = none
    };
    // The rtiow integrator is expected to give pure red in every pixel; the override row and the
    // rtiow row share this check.
    const auto red = [](const Image3f& image) { expect_every_pixel(image, 1.f, 0.f, 0.f); };
    const std::vector<Case> cases = {
        {"constant sky as PNG", constant_sky_scene("out.png"), {}, "out.png",
         [](const Image3f& image) {
             // 8 bits per channel: 0.5 is stored as the nearest code value.
             for (int y = 0; y < image.height(); ++y) {
                 for (int x = 0; x < image.width(); ++x) {
                     // 0.5 x 255 = 127.5, so either code 127 or code 128 lies 0.5/255 from 0.5.
                     // The 0.6/255 tolerance accepts both, with a small margin.
                     for (int c = 0; c < 3; ++c) ASSERT_NEAR(image(x, y, c), 0.5f, 0.6f / 255.f);
                 }
             }
         },
         ""},
        {"rtiow", scene(R"(<integrator type="rtiow"/>)" + sensor(film("out.exr"))), {}, "out.exr", red, ""},
        {"sphere", hit_scene(kSphereAhead), {}, "out.exr", expect_sphere_mask, "intersector: BruteForceIntersector"},
        {"mesh", hit_scene(kSquareAhead), {}, "out.exr", expect_square_mask, "intersector: BruteForceIntersector"},
        {"integrator override", hit_scene(kSphereAhead), {"--integrator", "rtiow"}, "out.exr", red, ""},
        {"octree override", hit_scene(kSquareAhead + std::string(R"(<intersector type="brute_force"/>)")),
         {"--intersector", "octree"}, "out.exr", expect_square_mask, "intersector: OctreeIntersector"},
        {"embree override", hit_scene(kSquareAhead), {"--intersector", "embree"}, "out.exr", expect_square_mask,
         "intersector: EmbreeIntersector"},
        {"film_filename override", hit_scene(kSphereAhead), {"--film_filename", "mask.png"}, "mask.png",
         expect_sphere_mask, ""},
        {"scene emitter of another kind is no emitter",
         scene(R"(<integrator type="next"/>)" + sensor(film("out.exr")) + R"(<emitter type="diffuse"/>)"), {},
         "out.exr", [](const Image3f& image) { expect_every_pixel(image, 0.f, 0.f, 0.f); }, ""},
    };
    // Each row gets a fresh directory. square.obj is written for every row so the mesh rows find
    // it beside the scene, and extra options come after `--scene_filename`, so overrides such as
    // `--integrator` follow the scene argument.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        dir.write_file("square.obj", kSquareObj);
        std::vector<std::string> options{"--scene_filename", dir.write_file("scene.xml", c.xml)};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const ProcessResult result = run_pellux(options);
        ASSERT_EQ(result.status, 0) << result.output;
        // The store line reads "Store EXR to" for every format, including the PNG rows, so only
        // the path tells the rows apart.
        expect_in_order(result.output, {{"info", "Store EXR to " + quoted(dir.file(c.image)) + "\\.", kCli}});
        if (!c.log_line.empty()) {
            EXPECT_TRUE(has_line(result.output, {"info", c.log_line, ""})) << result.output;
        }
        // The film_filename row must leave mask.png alone, with no out.exr beside it, so the
        // override replaces the film's name rather than adding a second output.
        EXPECT_EQ(image_files(dir.path()), std::vector<std::string>{c.image});
        const Image3f image = load_image(dir.file(c.image));
        EXPECT_EQ(image.width(), 8);
        EXPECT_EQ(image.height(), 8);
        c.check(image);
    }
}

// All five runs render the same scene, and each stored image must match the first within 1e-5 per
// channel.
TEST(PelluxEndToEnd, RenderModesAndThreadCountsGiveTheSameImage) {
    // Several tiles (cut at the film's edge) and the wide default filter, so samples splat
    // across tile borders; pixel-centre samples make every render deterministic.
    ScratchDirectory dir;
    // Two samples, both at the pixel centre, so every sample of a pixel gives the same value and
    // the splat order across threads cannot change the sum.
    const std::string sampler = R"(<sampler type="static"><integer name="sample_count" value="2"/></sampler>)";
    // Radius 1.5 and an x offset of 0.5 give a mask covering only part of the 52x44 image and not
    // centred on it, so a tile placed wrongly would show.
    const std::string sphere = R"(<shape type="sphere"><float name="radius" value="1.5"/>)"
                               R"(<transform><translate x="0.5" y="0" z="5"/></transform></shape>)";
    const std::string path = dir.write_file(
        "scene.xml", scene(R"(<integrator type="hit"/>)" + sensor(film("out.exr", 52, 44), sampler) + sphere));
    struct Case {
        std::vector<std::string> options;
        std::string mode_line;
        std::string thread_line;  // "" = the mode logs none
    };
    // The default run and the tile_based run without `--thread_count` both log "thread_count: 0";
    // the single-threaded mode logs no thread count even when one is given.
    const std::vector<Case> cases = {
        {{}, "Parallel progressive rendering.", "thread_count: 0"},
        {{"--render_mode", "progressive", "--thread_count", "3"}, "Parallel progressive rendering.", "thread_count: 3"},
        {{"--render_mode", "tile_based"}, "Parallel tile-based rendering.", "thread_count: 0"},
        {{"--render_mode", "tile_based", "--thread_count", "1"}, "Parallel tile-based rendering.", "thread_count: 1"},
        {{"--render_mode", "single_threaded_tile_based", "--thread_count", "2"}, "Single thread tile-based rendering.", ""},
    };
    std::vector<Image3f> images;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode_line + (c.thread_line.empty() ? "" : ", " + c.thread_line));
        std::vector<std::string> options{"--scene_filename", path};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const ProcessResult result = run_pellux(options);
        ASSERT_EQ(result.status, 0) << result.output;
        expect_in_order(result.output, completed_run(path, c.mode_line, dir.file("out.exr")));
        if (c.thread_line.empty()) {
            // For the single-threaded mode, no thread_count line of any value may appear, even
            // though `--thread_count 2` was passed.
            EXPECT_FALSE(has_line(result.output, {"info", "thread_count: .*", ""}));
        } else {
            // The thread count must be logged after the mode line and before the render timing.
            expect_in_order(result.output, {{"info", quoted(c.mode_line), kCli}, {"info", c.thread_line, ""},
                                            {"info", "render time: .*", kCli}});
        }
        images.push_back(load_image(dir.file("out.exr")));
    }
    // The default progressive run is the reference the others are compared with.
    const Image3f& reference = images.front();
    ASSERT_EQ(reference.width(), 52);
    ASSERT_EQ(reference.height(), 44);
    double sum = 0.0;
    for (int y = 0; y < reference.height(); ++y) {
        for (int x = 0; x < reference.width(); ++x) {
            sum += reference(x, y, 0);
        }
    }
    // The red-channel mean over 52 x 44 = 2288 pixels. Requiring it between 0.1 and 0.9 rules out
    // all-black or all-hit images, which would compare equal however the modes tiled the film.
    const double mean = sum / (52.0 * 44.0);
    EXPECT_GT(mean, 0.1);
    EXPECT_LT(mean, 0.9);
    // Index 0 is the reference, so the loop starts at 1; the first pixel that differs stops that
    // image's comparison.
    for (std::size_t i = 1; i < images.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(images[i].width(), reference.width());
        ASSERT_EQ(images[i].height(), reference.height());
        for (int y = 0; y < reference.height(); ++y) {
            for (int x = 0; x < reference.width(); ++x) {
                for (int c = 0; c < 3; ++c) {
                    ASSERT_NEAR(images[i](x, y, c), reference(x, y, c), 1e-5) << x << ", " << y;
                }
            }
        }
    }
}

TEST(PelluxEndToEnd, SamplesPerPixelOverrideReachesEverySampler) {
    const std::vector<std::string> samplers = {
        R"(<sampler type="independent"><integer name="sample_count" value="16"/></sampler>)",
        R"(<sampler type="independent"/>)",
        "",  // the default sampler the loader makes
    };
    for (const std::string& sampler : samplers) {
        SCOPED_TRACE(sampler);
        ScratchDirectory dir;
        const std::string path = dir.write_file("scene.xml", constant_sky_scene("out.exr", sampler));
        const ProcessResult result =
            run_pellux({"--scene_filename", path, "--samples_per_pixel", "3", "--store_benchmark_json_data", "1"});
        ASSERT_EQ(result.status, 0) << result.output;
        // The override and the new count are logged first, then progress reaches 2/3 and 3/3
        // before the render timing.
        expect_in_order(result.output, {{"info", quoted("Override sample count (3)"), ""},
                                        {"info", "spp: 3", ""},
                                        {"info", quoted("Progressive rendering: 2/3 SPP") + ".*", ""},
                                        {"info", quoted("Progressive rendering: 3/3 SPP") + ".*", ""},
                                        {"info", "render time: .*", kCli}});
        // No progress line beyond three samples, so the 16 of the first sampler was not used.
        EXPECT_FALSE(has_line(result.output, {"info", quoted("Progressive rendering: 4/") + ".*", ""}));
        std::ifstream file(dir.file("performance.json"));
        // The record's key is spelled "ssp", and `at` throws if it is absent, which fails the
        // test.
        EXPECT_EQ(nlohmann::json::parse(file).at("ssp"), 3);
    }
}

TEST(PelluxEndToEnd, BenchmarkRecordIsWrittenBesideTheScene) {
    ScratchDirectory dir;
    const std::string path = dir.write_file("scene.xml", constant_sky_scene());
    const ProcessResult result = run_pellux({"--scene_filename", path, "--store_benchmark_json_data", "1"});
    ASSERT_EQ(result.status, 0) << result.output;
    std::ifstream file(dir.file("performance.json"));
    std::stringstream text;
    // Reads the whole file as text, so both the exact layout and the parsed contents can be
    // checked.
    text << file.rdbuf();
    // Pretty-printed with four blanks, keys in byte order.
    EXPECT_EQ(text.str().rfind("{\n    \"application\": \"pellux.cli\",\n    \"compilation_mode\": ", 0), 0u)
        << text.str();
    // The file ends with a newline after the closing brace.
    EXPECT_EQ(text.str().back(), '\n');
    const nlohmann::json record = nlohmann::json::parse(text.str());
    std::vector<std::string> keys;
    // nlohmann::json keeps object keys sorted by default, so `items()` gives them in byte order,
    // and the comparison below checks the exact set of 13 keys.
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"application", "compilation_mode", "compiler_name", "cpu_avx_support",
                                              "cpu_name", "git_commit_hash", "git_is_workspace_dirty", "os_name",
                                              "render_time", "scene", "ssp", "start_time", "uuid"}));
    EXPECT_EQ(record["application"], "pellux.cli");
    // A fixed value the record holds for this build.
    EXPECT_EQ(record["compilation_mode"], "opt_or_fastbuild");
    EXPECT_TRUE(record["compiler_name"].is_string());
    EXPECT_TRUE(record["cpu_avx_support"].is_boolean());
    EXPECT_TRUE(record["git_is_workspace_dirty"].is_boolean());
    EXPECT_EQ(record["os_name"], "Linux");
    // The render time must be stored as a floating-point number, not an integer, and must be
    // positive.
    EXPECT_TRUE(record["render_time"].is_number_float());
    EXPECT_GT(record["render_time"].get<double>(), 0.0);
    EXPECT_EQ(record["scene"], path);
    // One sample per pixel when no override is given and the sampler names no count.
    EXPECT_EQ(record["ssp"], 1);
    EXPECT_TRUE(std::regex_match(record["git_commit_hash"].get<std::string>(), std::regex("[0-9a-f]{40}")));
    // A three-letter weekday and month, a day padded to width two, hh:mm:ss, a four-digit year and
    // a trailing newline: the layout `std::ctime` produces.
    EXPECT_TRUE(std::regex_match(record["start_time"].get<std::string>(),
                                 std::regex(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] \d\d:\d\d:\d\d \d{4}\n)")));
    // A version-4 UUID: the third group starts with 4, and the fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(record["uuid"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // The record comes after the final timing line; a completed run logs no line about it.
    EXPECT_TRUE(matches(last_line(result.output), {"info", "Render time: .*", kCli}));
}

TEST(PelluxEndToEnd, BareSceneNameResolvesInTheWorkingDirectory) {
    ScratchDirectory dir;
    dir.write_file("square.obj", kSquareObj);
    dir.write_file("scene.xml", hit_scene(kSquareAhead));
    ProcessResult result;
    {
        // The scope closes before any assertion, so the working directory is back to its previous
        // value before the scratch directory is removed.
        const WorkingDirectory cwd(dir.path());
        // The scene is named without a directory, so it resolves only through the working
        // directory set just above.
        result = run_pellux({"--scene_filename", "scene.xml", "--store_benchmark_json_data", "1"});
    }
    ASSERT_EQ(result.status, 0) << result.output;
    // The scene's parent path is empty, so the image path is logged as "./out.exr", and the scene
    // path as given.
    expect_in_order(result.output, completed_run("scene.xml", "Parallel progressive rendering.", "./out.exr"));
    std::vector<std::string> written = image_files(dir.path());
    // `image_files` gives names in unspecified order, so they are sorted before comparing with a
    // sorted list.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"out.exr", "performance.json"}));
    // A correct square mask shows that the relative square.obj was found beside the bare-named
    // scene.
    expect_square_mask(load_image(dir.file("out.exr")));  // the mesh was found beside the scene
}

TEST(PelluxEndToEnd, SceneWithoutSensorEndsWithStatus4AndNoImage) {
    ScratchDirectory dir;
    // A scene with an integrator and a shape but no sensor element.
    const std::string path = dir.write_file("scene.xml", scene(R"(<integrator type="hit"/>)" + std::string(kSphereAhead)));
    const ProcessResult result = run_pellux({"--scene_filename", path, "--store_benchmark_json_data", "1"});
    // The run ends with status 4, and the last line is a warning, not an error from the top-level
    // handler.
    EXPECT_EQ(result.status, 4) << result.output;
    expect_in_order(result.output, {{"info", "Loading scene .*", kCli}, {"info", "Loading time: .*", kCli}});
    EXPECT_TRUE(matches(last_line(result.output), {"warning", "Sensor is missing in scene description", kCli}))
        << result.output;
    // Neither an image nor performance.json is written, although the record was asked for.
    EXPECT_TRUE(image_files(dir.path()).empty());
}

TEST(PelluxEndToEnd, UnknownRenderModeEndsTheRunAfterLoading) {
    ScratchDirectory dir;
    const std::string path = dir.write_file("scene.xml", constant_sky_scene());
    const ProcessResult result = run_pellux({"--scene_filename", path, "--render_mode", "foo"});
    // The mode is checked only after loading and after "Begin rendering", so a bad mode costs a
    // full scene load first.
    expect_in_order(result.output, {{"info", "Loading time: .*", kCli}, {"info", "Begin rendering\\.", kCli}});
    expect_fatal(result,
                 "Unknown render mode: foo; the render modes are progressive, tile_based and "
                 "single_threaded_tile_based",
                 "pellux/command_line_arguments.cpp");
    // Nothing is stored when the mode is refused.
    EXPECT_TRUE(image_files(dir.path()).empty());
}

// --- failures ----------------------------------------------------------------------------

TEST(PelluxEndToEnd, OutputsThatCannotBeWrittenFailBeforeRendering) {
    // `message` applies when only the image is written; when `record_message` is set, the
    // benchmark record is asked for and that message replaces it.
    struct Case {
        std::string filename;  // the film's
        std::string message;   // regular expression; "%s" stands for the output path
        std::string record_message = "";  // with performance.json asked for as well
    };
    // "scene.xml/out.exr" puts a path through a regular file, and "taken.exr" is a directory made
    // below. The empty name and "out.PNG" have no accepted extension, so the extension check is
    // case-sensitive.
    const std::vector<Case> cases = {
        {"no_such_dir/out.png", "Could not write image file %s: .*No such file or directory"},
        {"no_such_dir/out.exr", "Could not write image file %s: .*No such file or directory"},
        {"scene.xml/out.exr", "Could not write image file %s: .*Not a directory"},
        {"taken.exr", "Could not write image file %s: .*Is a directory"},
        {"out.tga", "Invalid file extension: .*"},
        {"out.PNG", "Invalid file extension: .*"},
        {"", "Invalid file extension: .*"},
        // The image could be written, the benchmark record could not.
        {"out.exr", "", "Could not write benchmark record file %s: .*Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filename);
        ScratchDirectory dir;
        const std::string path = dir.write_file("scene.xml", constant_sky_scene(c.filename));
        // taken.exr exists as a directory in every row, so it appears in every expected listing.
        fs::create_directory(dir.file("taken.exr"));
        std::vector<std::string> options = {"--scene_filename", path};
        std::string message = c.message;
        // For the rows without "%s" this path is never used.
        std::string output_path = dir.file(c.filename);
        if (!c.record_message.empty()) {
            // Opening a directory for writing fails with "Is a directory" whatever the user's
            // rights.
            fs::create_directory(dir.file("performance.json"));  // not even root can write there
            options.insert(options.end(), {"--store_benchmark_json_data", "1"});
            message = c.record_message;
            output_path = dir.file("performance.json");
        }
        // Only the first "%s" is replaced. The quoted path goes into a regex, where its dots match
        // any character and so still match themselves.
        if (const auto at = message.find("%s"); at != std::string::npos) {
            message.replace(at, 2, test::quoted(output_path));
        }
        const ProcessResult result = run_pellux(options);
        // Loading completes first, so the output checks come between loading and rendering.
        expect_in_order(result.output, {{"info", "Loading time: .*", kCli}});
        expect_fatal(result, message);
        // No "Begin rendering", so the failure came before any render work.
        EXPECT_FALSE(has_line(result.output, {"info", "Begin rendering\\.", kCli}));
        // No image, no record, no temporary file.
        std::vector<std::string> entries;
        // Non-recursive, and includes hidden files, so a leftover temporary file beside the image
        // would make the listing differ.
        for (const auto& entry : fs::directory_iterator(dir.path())) entries.push_back(entry.path().filename());
        std::sort(entries.begin(), entries.end());
        std::vector<std::string> expected = {"scene.xml", "taken.exr"};
        // performance.json is inserted at the front because it sorts before scene.xml and
        // taken.exr.
        if (!c.record_message.empty()) expected.insert(expected.begin(), "performance.json");
        EXPECT_EQ(entries, expected);
    }
}

// Every entry of the directory except the scene file.
std::vector<std::string> outputs_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.path().filename() != "scene.xml") names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Root may replace any file, so the refusals are shown to the user "nobody": in a sticky
// directory (like /tmp) another user's file, and a file that is not writable, are refused
// before the render, never after it.
TEST(PelluxEndToEnd, OutputsThatMayNotBeReplacedFailBeforeRendering) {
    // Creating a file owned by another user needs root; a non-root run skips the whole test.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as two users";
    }
    // The user id given to `run_pellux` for the refused runs, and the owner of read_only.png.
    constexpr uid_t kNobody = 65534;
    ScratchDirectory dir;
    // All permission bits plus the sticky bit: anyone may create files here, but only a file's
    // owner (or the directory's owner) may remove or rename it.
    fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
    // Owned by root, the test's own user. Making it world-writable at the next line ensures that
    // its refusal comes from the sticky rule, not from its mode.
    const std::string foreign = dir.write_file("foreign.exr", "root's");
    fs::permissions(foreign, fs::perms::all);
    const std::string read_only = dir.write_file("read_only.png", "nobody's");
    // Owned by the run's user but read-only, so its refusal comes from its mode, not from
    // ownership.
    ASSERT_EQ(chown(read_only.c_str(), kNobody, kNobody), 0);
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::pair<std::string, std::string> cases[] = {
        {foreign, "cannot replace it \\(another user's file in a sticky directory\\): Operation not permitted"},
        {read_only, "cannot replace it \\(the file is not writable\\): Permission denied"},
    };
    for (const auto& [target, reason] : cases) {
        SCOPED_TRACE(target);
        // The scene is rewritten for each target; the film names the target by file name only, so
        // it resolves beside the scene.
        const std::string path = dir.write_file("scene.xml", constant_sky_scene(fs::path(target).filename()));
        // `std::nullopt` is passed as the second argument, and `kNobody` as the user to run as.
        const ProcessResult result = run_pellux({"--scene_filename", path}, std::nullopt, kNobody);
        // The error quotes the target path, then the reason in words, then the system's error
        // text.
        expect_fatal(result, "Could not write image file " + quoted(target) + ": " + reason);
        EXPECT_FALSE(has_line(result.output, {"info", "Begin rendering\\.", kCli}));
    }
    // Both files survive their refused replacements, and no temporary file is left beside them.
    EXPECT_EQ(outputs_in(dir.path()), (std::vector<std::string>{"foreign.exr", "read_only.png"}));
    // The owner of the sticky directory's file may replace it, and its mode stays.
    fs::permissions(foreign, fs::perms::owner_read | fs::perms::owner_write);
    const std::string path = dir.write_file("scene.xml", constant_sky_scene("foreign.exr"));
    ASSERT_EQ(run_pellux({"--scene_filename", path}).status, 0);
    // The replacement keeps the old file's mode, owner read and write only, instead of taking a
    // new file's default mode.
    EXPECT_EQ(fs::status(foreign).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(outputs_in(dir.path()), (std::vector<std::string>{"foreign.exr", "read_only.png"}));
}

TEST(PelluxEndToEnd, AbsolutePathsAreUsedAsGivenAndRelativeOnesBesideTheScene) {
    ScratchDirectory scenes;
    ScratchDirectory elsewhere;
    const std::string mesh = elsewhere.write_file("square.obj", kSquareObj);
    // The mesh lives in another directory and is named by an absolute path, which must be used as
    // given and not joined to the scene's directory.
    const std::string shape = R"(<shape type="obj"><string name="filename" value=")" + mesh + R"("/></shape>)";
    // "beside.exr" is relative, so it must land in the scene's directory.
    const std::string path = scenes.write_file("scene.xml", hit_scene(shape, "beside.exr"));
    ASSERT_EQ(run_pellux({"--scene_filename", path}).status, 0);
    expect_square_mask(load_image(scenes.file("beside.exr")));

    const std::string output = elsewhere.file("render.exr");
    // An absolute `--film_filename` is used as given, outside the scene's directory.
    const ProcessResult result = run_pellux({"--scene_filename", path, "--film_filename", output});
    ASSERT_EQ(result.status, 0) << result.output;
    expect_in_order(result.output, {{"info", "Store EXR to " + quoted(output) + "\\.", kCli}});
    expect_square_mask(load_image(output));
}

// Runs that are killed or race each other; under sanitizers, which slow every run down tenfold,
// smaller images and fewer runs, so that each test stays within a minute on two cores.
#if defined(PELLUX_SANITIZED_BUILD)
constexpr int kKilledRunSize = 384;
// With step 14, kills fall at 50, 64, 78, 92 and 106 percent: five runs.
constexpr int kKillStepPercent = 14;
// Used for both width and height of the film in the concurrent test.
constexpr int kConcurrentRunSize = 256;
constexpr int kConcurrentRounds = 2;
#else
constexpr int kKilledRunSize = 1024;
// With step 8, kills fall at 50, 58, 66, 74, 82, 90, 98 and 106 percent: eight runs. The last
// lands past the measured run time, where the run has usually ended.
constexpr int kKillStepPercent = 8;
constexpr int kConcurrentRunSize = 512;
// Each round starts four runs at once.
constexpr int kConcurrentRounds = 3;
#endif

TEST(PelluxEndToEnd, KilledRunLeavesTheOldImageOrTheNewOneNeverABrokenOne) {
    // Large enough that storing the image takes a good part of the run.
    constexpr int kSize = kKilledRunSize;
    ScratchDirectory dir;
    const std::string path = dir.write_file(
        "scene.xml", scene(R"(<integrator type="next"/>)" + sensor(film("out.exr", kSize, kSize)) +
                           R"(<emitter type="constant"><rgb name="radiance" value="0.5"/></emitter>)"));
    // tile_based mode is chosen for every run of this test.
    const std::vector<std::string> options = {"--scene_filename", path, "--render_mode", "tile_based"};
    // These bytes are not a valid EXR, so any stored content other than them must be a complete
    // image.
    const std::string old_image = "an earlier render";
    const auto start = std::chrono::steady_clock::now();
    // One uninterrupted run gives the timing base and shows that the scene renders at all; its
    // status must be 0.
    ASSERT_EQ(test::wait_for(test::start_pellux(options)), 0);
    // The measured duration includes process start, so kill times scale with the whole run, not
    // only the render.
    const auto run_time = std::chrono::steady_clock::now() - start;

    // Kills spread over the second half of a run, where rendering ends and storing happens.
    for (int percent = 50; percent <= 106; percent += kKillStepPercent) {
        SCOPED_TRACE("kill after " + std::to_string(percent) + "% of a run");
        // Each iteration starts with the old bytes under the image's name.
        dir.write_file("out.exr", old_image);
        const pid_t pid = test::start_pellux(options);
        // The duration is scaled in its own tick units; 106 percent sleeps a little past a full
        // run.
        std::this_thread::sleep_for(run_time * percent / 100);
        // SIGKILL cannot be caught, so no cleanup in the binary runs after it.
        kill(pid, SIGKILL);
        // Reaps the killed process before the directory is read, so the listing below sees its
        // final state.
        test::wait_for(pid);
        std::ifstream in(dir.file("out.exr"), std::ios::binary);
        const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Unchanged bytes mean the kill came before the new image replaced the old one, which is
        // allowed.
        if (stored != old_image) {
            // An exception from `load_image` leaves the test body, so a broken file fails the
            // test.
            const Image3f image = load_image(dir.file("out.exr"));  // throws when incomplete
            EXPECT_EQ(image.width(), kSize);
            expect_every_pixel(image, 0.5f, 0.5f, 0.5f);
        }
        // A store killed between naming its new file and the rename leaves that file, hidden
        // beside the image (where new files cannot be unnamed, a kill at any time of the store);
        // nothing else.
        for (const std::string& name : outputs_in(dir.path())) {
            if (name != "out.exr") {
                // The only allowed leftover: a dot, the image name, eight hex digits and ".tmp".
                // It is removed so the next iteration starts from one file.
                EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.out\.exr\.[0-9a-f]{8}\.tmp)"))) << name;
                fs::remove(dir.file(name));
            }
        }
    }
}

TEST(PelluxEndToEnd, ConcurrentRunsWritingOneImageLeaveOneCompleteImage) {
    ScratchDirectory dir;
    const std::string path = dir.write_file(
        "scene.xml", scene(R"(<integrator type="next"/>)" +
                           sensor(film("out.png", kConcurrentRunSize, kConcurrentRunSize)) +
                           R"(<emitter type="constant"><rgb name="radiance" value="0.5"/></emitter>)"));
    for (int round = 0; round < kConcurrentRounds; ++round) {
        std::vector<pid_t> runs;
        // Four runs write the same out.png and the same performance.json at the same time.
        for (int i = 0; i < 4; ++i) {
            runs.push_back(test::start_pellux({"--scene_filename", path, "--store_benchmark_json_data", "1"}));
        }
        for (const pid_t pid : runs) {
            // Every run must succeed; none may fail because another run is writing the same files.
            EXPECT_EQ(test::wait_for(pid), 0);
        }
        // Exactly one image and one record, with no temporary files left by any of the four runs.
        EXPECT_EQ(outputs_in(dir.path()), (std::vector<std::string>{"out.png", "performance.json"}));
        const Image3f image = load_image(dir.file("out.png"));
        ASSERT_EQ(image.width(), kConcurrentRunSize);
        // Each channel must be code value 127 of 255 within 1e-5.
        expect_every_pixel(image, 127.0f / 255.0f, 127.0f / 255.0f, 127.0f / 255.0f);
        std::ifstream record(dir.file("performance.json"));
        // The record parses as one JSON document, so no two runs' writes were interleaved.
        EXPECT_EQ(nlohmann::json::parse(record).at("application"), "pellux.cli");
    }
}

TEST(PelluxEndToEnd, LoadFailuresEndTheRunWithTheirErrorLine) {
    const std::string camera = sensor(film("out.exr"));
    const std::string hit = R"(<integrator type="hit"/>)";
    const std::string sphere = R"(<shape type="sphere"><float name="radius" value="1"/></shape>)";
    struct Case {
        std::string xml;
        std::vector<std::string> options;
        std::string message;  // regular expression
    };
    // Rows are grouped by what is refused. "%s" stands for the scene path, and each message is a
    // regex that gets a location suffix appended below.
    const std::vector<Case> cases = {
        // The document itself.
        {"<scene><integrator type=\"hit\"></scene>\n", {}, "Could not load scene file %s: .+"},
        {"", {}, "Could not load scene file %s: .+"},
        {scene(hit) + "<other/>\n", {}, "scene_node xml tag missing"},
        // The integrator.
        {scene(camera), {}, "Integrator missing"},
        {scene(R"(<integrator type="nonsense"/>)" + camera), {},
         "Integrator missing: Class with name 'nonsense' is not registered; registered integrator types: .*"},
        {scene(hit + camera), {"--integrator", "nonsense"},
         "Integrator missing: Class with name 'nonsense' is not registered; registered integrator types: .*"},
        {scene(R"(<integrator type="simple"/>)" + camera), {}, "Property with name 'position' does not exist"},
        {scene(R"(<integrator type="box"/>)" + camera), {},
         quoted(R"(<integrator type="box">: the type "box" does not create an integrator)")},
        // BSDFs.
        {scene(hit + R"(<bsdf id="a"/>)"), {}, quoted("No empty BSDF type allowed.")},
        {scene(hit + R"(<shape type="sphere"><float name="radius" value="1"/><bsdf/></shape>)"), {},
         quoted("No empty BSDF type allowed.")},
        // Type names no class is registered under.
        {scene(hit + sensor(film("out.exr"), R"(<sampler type="nonsense"/>)")), {},
         "Class with name 'nonsense' is not registered; registered .*"},
        {scene(hit + sensor(film("out.exr", 8, 8, R"(<rfilter/>)"))), {}, "Class with name '' is not registered; registered .*"},
        {scene(hit + R"(<shape type="polygon"/>)"), {}, "Class with name 'polygon' is not registered; registered .*"},
        {scene(hit + R"(<shape type="sphere"><float name="radius" value="1"/><emitter type="nonsense"/></shape>)"), {},
         "Class with name 'nonsense' is not registered; registered .*"},
        {scene(hit + R"(<emitter/>)"), {}, "Class with name '' is not registered; registered .*"},
        {scene(hit + R"(<intersector type="nonsense"/>)"), {}, "Class with name 'nonsense' is not registered; registered .*"},
        {scene(hit), {"--intersector", "nonsense"}, "Class with name 'nonsense' is not registered; registered .*"},
        {scene(hit + R"(<bsdf id="a" type="diffuse"><texture type="nonsense"/></bsdf>)"), {},
         "Class with name 'nonsense' is not registered; registered .*"},
        // Properties twice, or colliding with one the loader adds.
        {scene(hit + R"(<shape type="sphere"><float name="radius" value="1"/><float name="radius" value="2"/></shape>)"),
         {}, "Property with name 'radius' does already exist.*"},
        {scene(hit + sensor(film("out.exr", 8, 8, R"(<string name="filter" value="box"/>)"))), {},
         "Property with name 'filter' does already exist.*"},
        {scene(hit + sensor(film("out.exr"), R"(<string name="film" value="x"/>)")), {},
         "Property with name 'film' does already exist.*"},
        {scene(hit + R"(<bsdf id="a" type="diffuse"><texture type="checkerboard">)"
                     R"(<string name="parent_path" value="x"/></texture></bsdf>)"),
         {}, "Property with name 'parent_path' does already exist.*"},
        // The film_filename override needs a film file name to replace.
        {scene(hit + R"(<sensor><float name="fov" value="45"/><film><integer name="width" value="8"/>)"
                     R"(<integer name="height" value="8"/></film></sensor>)"),
         {"--film_filename", "b.exr"}, "Property with name 'filename' does not exist"},
        // Constructors that refuse their properties.
        {scene(hit + R"(<shape type="sphere"/>)"), {}, "Property with name 'radius' does not exist"},
        {scene(hit + R"(<sensor><float name="fov" value="200"/>)" + film("out.exr") + "</sensor>"), {},
         quoted("The horizontal field of view must be in the range [0, 180]!")},
        {scene(hit + R"(<shape type="obj"><string name="filename" value="missing.obj"/></shape>)"), {},
         ".*missing\\.obj.*"},
        // Objects of another kind where the scene needs one.
        {scene(hit + R"(<shape type="independent"/>)"), {},
         quoted(R"(<shape type="independent">: the type "independent" does not create a shape)")},
        {scene(hit + sensor(film("out.exr", 8, 8, R"(<rfilter type="independent"/>)"))), {},
         quoted(R"(<rfilter type="independent">: the type "independent" does not create a reconstruction filter)")},
        {scene(hit), {"--intersector", "box"},
         quoted(R"(<intersector type="box">: the type "box" does not create an intersector)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        ScratchDirectory dir;
        const std::string path = dir.write_file("scene.xml", c.xml);
        std::vector<std::string> options{"--scene_filename", path};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const ProcessResult result = run_pellux(options);
        std::string message = c.message;
        // Only the two document-level rows contain "%s"; it becomes the quoted scene path.
        if (const auto at = message.find("%s"); at != std::string::npos) {
            message.replace(at, 2, quoted(path));
        }
        // Every load error ends with where in the scene file it arose.
        message += " \\(" + quoted(path) + "(:[0-9]+.*)?\\)";
        // The load must have begun, so each failure is raised by loading, not by argument parsing.
        expect_in_order(result.output, {{"info", "Loading scene " + quoted(path) + "\\.", kCli}});
        expect_fatal(result, message);
        EXPECT_FALSE(has_line(result.output, {"info", "Begin rendering\\.", kCli}));
        // No image is written for any refused load.
        EXPECT_TRUE(image_files(dir.path()).empty());
    }
}

// Each row renders the image it should, with the warning it should give, or is refused
// at load naming what is wrong: never a wrong image with status 0. The filter rows render
// a constant red on a film 16384 pixels wide with one random sample per pixel, where
// sample positions are coarsest: a pixel left without weight shows black.
TEST(PelluxEndToEnd, ResultsAreRightOrRefusedByName) {
    // The film filter rows pass when every sample weight lands, giving pure red in every pixel.
    const auto red = [](const Image3f& image) { expect_every_pixel(image, 1.f, 0.f, 0.f); };
    // 16384 x 2 pixels with the independent sampler at its default count; a pixel that gets no
    // filter weight stays black and fails the red check.
    const auto red_film = [](const std::string& rfilter) {
        return scene(R"(<integrator type="rtiow"/>)" +
                     sensor(film("out.exr", 16384, 2, rfilter), R"(<sampler type="independent"/>)"));
    };
    // Writes the same radius on both axes; `inner` carries extra properties such as a standard
    // deviation.
    const auto radius = [](const std::string& type, float r, const std::string& inner = "") {
        return fmt::format(R"(<rfilter type="{}"><vector name="radius" value="{}, {}"/>{}</rfilter>)", type, r, r,
                           inner);
    };
    const auto deviation = [](float s) { return fmt::format(R"(<float name="standard_deviation" value="{}"/>)", s); };
    // The largest float below 0.5, the first radius to be refused.
    const float below_half = std::nextafter(0.5f, 0.f);
    // The filter's own bounds for the standard deviation at radius (2, 2); an empty result would
    // leave nothing to test, so it is asserted first.
    const auto gaussian_range = GaussianFilterType<float>::standard_deviation_range(Vector2f(2.f, 2.f));
    ASSERT_TRUE(gaussian_range);
    const float narrowest = gaussian_range->first;
    // Formatted with the same below-half value as the rows that use it, so the number in the
    // expected text is the number written into the scene.
    const std::string radius_refused =
        quoted(fmt::format("The filter radius must be positive and finite in both axes, from 0.5 to 16777216 "
                           "pixels (a sample lies up to half a pixel from the centre of its pixel), but is ({}, {})",
                           below_half, below_half));

    const std::string hit = R"(<integrator type="hit"/>)";
    const std::string camera = sensor(film("out.exr", 8, 8, kPixelFilter), kPixelCentreSampler);
    // The expected colour error, quoted. For ("integrator type=\"hit\"", "hit_color", "-1", "is
    // negative") it builds: Integrator missing: <integrator type="hit">: property "hit_color":
    // value "-1, -1, -1" is negative: hit_color must be 0 or more in every channel. Any other rule
    // text gets "at most 1e+18".
    const auto refused_colour = [](const std::string& element, const std::string& property, const std::string& value,
                                   const std::string& rule) {
        // The loader puts its own words before an integrator's error.
        const std::string loader = element.starts_with("integrator") ? "Integrator missing: " : "";
        return quoted(loader + fmt::format(R"(<{}>: property "{}": value "{}, {}, {}" {}: {} must be {} in every channel)",
                                  element, property, value, value, value, rule, property,
                                  rule == "is negative" ? "0 or more" : "at most 1e+18"));
    };
    // A unit sphere at z = 5, the same as `kSphereAhead`, with `inner` placed inside the shape
    // element, for example an emitter or a BSDF.
    const auto sphere_with = [](const std::string& inner) {
        return R"(<shape type="sphere"><float name="radius" value="1"/><transform><translate z="5"/></transform>)" +
               inner + "</shape>";
    };
    const auto sky = [](const std::string& radiance) {
        return fmt::format(R"(<emitter type="constant"><rgb name="radiance" value="{}"/></emitter>)", radiance);
    };
    // Returns a check for one grey value in all three channels, for rows whose expected image is
    // uniform.
    const auto every_pixel = [](float value) {
        return [value](const Image3f& image) { expect_every_pixel(image, value, value, value); };
    };
    struct Case {
        std::string name;
        std::string xml;
        // A non-empty refusal means the case must fail at load; the row then has no check.
        std::string refusal;                        // regular expression of the error; "" = the run renders
        std::function<void(const Image3f&)> check;  // on the stored image, when the run renders
        std::string warning;                        // regular expression of a warning it logs, "" = none
    };
    // Filter rows first, then colour bounds, number text, and one path whose product leaves the
    // float range.
    const std::vector<Case> cases = {
        // Each filter at its lower bound, and just below it.
        {"box at radius 0.5", red_film(radius("box", 0.5f)), "", red, ""},
        {"box just below radius 0.5", red_film(radius("box", below_half)), radius_refused, nullptr, ""},
        {"tent at radius 0.5", red_film(radius("tent", 0.5f)), "", red, ""},
        {"tent just below radius 0.5", red_film(radius("tent", below_half)), radius_refused, nullptr, ""},
        {"gaussian at radius 0.5", red_film(radius("gaussian", 0.5f, deviation(0.25f))), "", red, ""},
        {"gaussian just below radius 0.5", red_film(radius("gaussian", below_half, deviation(0.25f))), radius_refused,
         nullptr, ""},
        {"gaussian at its narrowest", red_film(radius("gaussian", 2.f, deviation(narrowest))), "", red, ""},
        {"gaussian just narrower", red_film(radius("gaussian", 2.f, deviation(std::nextafter(narrowest, 0.f)))),
         quoted(fmt::format("The Gaussian filter's standard deviation must be from {} to {} with radius (2, 2)",
                            narrowest, gaussian_range->second)) + ".*",
         nullptr, ""},
        // Colours that are light or a factor of light: never negative, never beyond 1e18.
        {"negative hit_color", scene(R"(<integrator type="hit"><rgb name="hit_color" value="-1"/></integrator>)" + camera),
         refused_colour(R"(integrator type="hit")", "hit_color", "-1", "is negative"), nullptr, ""},
        {"overflowing background_color",
         scene(R"(<integrator type="hit"><rgb name="background_color" value="3e38"/></integrator>)" + camera),
         refused_colour(R"(integrator type="hit")", "background_color", "3e+38", "is too large"), nullptr, ""},
        {"negative energy",
         scene(R"(<integrator type="simple"><point name="position" value="0, 0, 0"/><rgb name="energy" value="-10"/></integrator>)" +
               camera),
         refused_colour(R"(integrator type="simple")", "energy", "-10", "is negative"), nullptr, ""},
        {"negative ambient occlusion background_color",
         scene(R"(<integrator type="ambient_occlusion"><rgb name="background_color" value="-1"/></integrator>)" + camera),
         refused_colour(R"(integrator type="ambient_occlusion")", "background_color", "-1", "is negative"), nullptr, ""},
        {"negative phong diffuseReflectance",
         scene(hit + camera + R"(<bsdf type="phong" id="p"><rgb name="diffuseReflectance" value="-1"/>)"
                              R"(<rgb name="specularReflectance" value="0"/><float name="exponent" value="1"/></bsdf>)"),
         refused_colour(R"(bsdf type="phong")", "diffuseReflectance", "-1", "is negative"), nullptr, ""},
        {"negative specular_transmittance",
         scene(hit + camera + R"(<bsdf type="dielectric" id="g"><rgb name="specular_transmittance" value="-3e38"/></bsdf>)"),
         refused_colour(R"(bsdf type="dielectric")", "specular_transmittance", "-3e+38", "is negative"), nullptr, ""},
        {"overflowing specular_transmittance",
         scene(hit + camera + R"(<bsdf type="dielectric2" id="g"><rgb name="specular_transmittance" value="3e38"/></bsdf>)"),
         refused_colour(R"(bsdf type="dielectric2")", "specular_transmittance", "3e+38", "is too large"), nullptr, ""},
        {"overflowing checkerboard colour",
         scene(hit + camera + R"(<bsdf type="diffuse" id="c"><texture type="checkerboard"><rgb name="color0" value="3e38"/>)"
                              R"(<rgb name="color1" value="1"/></texture></bsdf>)"),
         refused_colour(R"(texture type="checkerboard")", "color0", "3e+38", "is too large"), nullptr, ""},
        {"overflowing area radiance",
         scene(hit + camera + sphere_with(R"(<emitter type="area"><rgb name="radiance" value="1e38"/></emitter>)")),
         refused_colour(R"(emitter type="area")", "radiance", "1e+38", "is too large"), nullptr, ""},
        {"overflowing constant radiance", scene(R"(<integrator type="next"/>)" + camera + sky("1e38")),
         refused_colour(R"(emitter type="constant")", "radiance", "1e+38", "is too large"), nullptr, ""},
        {"overflowing sky scale",
         scene(R"(<integrator type="next"/>)" + camera + R"(<emitter type="sunsky"><float name="scale" value="1e19"/></emitter>)"),
         quoted(R"(The sky's "scale" must be at most 1e+18, but it is 1e+19)"), nullptr, ""},
        {"radiance at the bound", scene(R"(<integrator type="next"/>)" + camera + sky("1e18")), "", every_pixel(1e18f), ""},
        // Number text.
        {"sample_count without a number",
         scene(hit + sensor(film("out.exr", 8, 8), R"(<sampler type="independent"><integer name="sample_count" value="abc"/></sampler>)")),
         quoted(R"(<sampler type="independent">: property "sample_count": value "abc" is not an integer)"), nullptr, ""},
        {"fov without a number", scene(hit + R"(<sensor><float name="fov" value="abc"/>)" + film("out.exr") + "</sensor>"),
         quoted(R"(<sensor>: property "fov": value "abc" is not a number)"), nullptr, ""},
        {"rgb of numbers separated by spaces", scene(R"(<integrator type="next"/>)" + camera + sky("0.5 2 3")), "",
         every_pixel(0.5f),
         quoted(R"(<emitter type="constant">: property "radiance": value "0.5 2 3" is read as its number 0.5: the text " 2 3" after it is ignored)") +
             ".*"},
        {"integer followed by text",
         scene(R"(<integrator type="rtiow"/>)" +
               sensor(film("out.exr", 8, 8), R"(<sampler type="independent"><integer name="sample_count" value="12abc"/></sampler>)")),
         "", red,
         quoted(R"(<sampler type="independent">: property "sample_count": value "12abc" is read as its number 12: the text "abc" after it is ignored)")},
        // Colours within their bounds whose product along a path still leaves the float range:
        // 1e18 through two refractions of transmittance 1e18 each.
        {"non-finite pixels",
         scene(R"(<integrator type="next"/>)" + camera + sky("1e18") +
               sphere_with(R"(<bsdf type="dielectric2"><rgb name="specular_transmittance" value="1e18"/></bsdf>)")),
         "",
         [](const Image3f& image) {
             // Counts only the red channel, one count per pixel.
             int not_finite = 0;
             for (int y = 0; y < image.height(); ++y) {
                 for (int x = 0; x < image.width(); ++x) {
                     not_finite += !std::isfinite(image(x, y, 0));
                 }
             }
             // 12 matches the sphere mask of `expect_sphere_mask`, since this camera uses the same
             // pixel filter and pixel-centre sampler.
             EXPECT_EQ(not_finite, 12);  // the sphere's pixels
         },
         "The image holds 12 pixels of 64 that are not finite \\(NaN or infinite\\).*"},
    };
    // A fresh directory for each row; rows differ only in their scene text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        const std::string path = dir.write_file("scene.xml", c.xml);
        const ProcessResult result = run_pellux({"--scene_filename", path});
        if (!c.refusal.empty()) {
            // The same location suffix the load-failure test appends.
            expect_fatal(result, c.refusal + " \\(" + quoted(path) + "(:[0-9]+.*)?\\)");
            EXPECT_FALSE(has_line(result.output, {"info", "Begin rendering\\.", kCli}));
            EXPECT_TRUE(image_files(dir.path()).empty());
            // A refused row needs no image check, so the loop moves on.
            continue;
        }
        ASSERT_EQ(result.status, 0) << result.output;
        if (c.warning.empty()) {
            // Rows without an expected warning must log no warning at all.
            EXPECT_FALSE(has_line(result.output, {"warning", ".*", ""})) << result.output;
        } else {
            EXPECT_TRUE(has_line(result.output, {"warning", c.warning, ""})) << result.output;
        }
        // Only rendering rows get here, and each of them has a check.
        c.check(load_image(dir.file("out.exr")));
    }
}

// Cameras at the ends of the float range, under every intersector: refused at load naming the
// property, or rendered to a finite image. Never a signal (Embree ends the process on a ray it
// refuses).
TEST(PelluxEndToEnd, ExtremeCamerasAreRefusedOrRenderUnderEveryIntersector) {
    struct Case {
        std::string sensor_inner;
        std::string refusal;  // regular expression for the error; "" = renders
    };
    // Two tiny fields of view must render; a near clip of 1e-38 and a camera at 3e18 must be
    // refused with a message that names the property.
    const std::vector<Case> cases = {
        {R"(<float name="fov" value="1e-30"/>)", ""},
        {R"(<float name="fov" value="1e-20"/>)", ""},
        {R"(<float name="fov" value="45"/><float name="near_clip" value="1e-38"/>)",
         quoted(R"(Property "near_clip" is out of range: the camera's rays would not be finite)") + ".*"},
        {R"(<float name="fov" value="45"/><transform><lookat origin="3e18,0,0" target="3e18,0,1" up="0,1,0"/></transform>)",
         quoted(R"(<sensor>: property "transform": the camera position (3e+18, )") + ".*"},
    };
    for (const Case& c : cases) {
        // Every case runs under all three intersectors, each in its own directory.
        for (const char* intersector : {"brute_force", "octree", "embree"}) {
            SCOPED_TRACE(c.sensor_inner + " " + intersector);
            ScratchDirectory dir;
            dir.write_file("square.obj", kSquareObj);
            // The sensor is built by hand, since `sensor` would add a fov of 45 before
            // `sensor_inner`.
            const std::string xml = scene(R"(<integrator type="hit"/><sensor>)" + c.sensor_inner +
                                          film("out.exr", 8, 8, kPixelFilter) + kPixelCentreSampler + "</sensor>" +
                                          kSquareAhead);
            const ProcessResult result =
                run_pellux({"--scene_filename", dir.write_file("scene.xml", xml), "--intersector", intersector});
            if (!c.refusal.empty()) {
                expect_fatal(result, c.refusal);
                // A refused camera leaves no image.
                EXPECT_FALSE(fs::exists(dir.file("out.exr")));
                continue;
            }
            // The rendering rows must exit with status 0 under every intersector.
            ASSERT_EQ(result.status, 0) << result.output;
            // Every ray runs along the view axis, through the square.
            expect_every_pixel(load_image(dir.file("out.exr")), 1.f, 1.f, 1.f);
        }
    }
}

TEST(PelluxEndToEnd, SceneFilesThatCannotBeReadAreClearErrors) {
    ScratchDirectory dir;
    struct Case {
        std::string path;
        std::string reason;  // regular expression
    };
    // A directory passes the existence check and must then fail the load, without the
    // parser sizing a buffer by it.
    fs::create_directory(dir.file("scene_dir.xml"));
    // The second path ends in a slash and names the scratch directory itself; both paths must fail
    // with "Is a directory".
    std::vector<Case> cases{{dir.file("scene_dir.xml"), "Is a directory"}, {dir.path().string() + "/", "Is a directory"}};
    // Root can read a file whatever its mode, so the permission case only runs for other users.
    if (geteuid() != 0) {  // root reads files whatever their permissions
        const std::string locked = dir.write_file("locked.xml", constant_sky_scene());
        // No permission bits at all, so reading is refused.
        fs::permissions(locked, fs::perms::none);
        cases.push_back({locked, "Permission denied"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ProcessResult result = run_pellux({"--scene_filename", c.path});
        // The load begins before the error, so existence is checked before reading.
        expect_in_order(result.output, {{"info", "Loading scene " + quoted(c.path) + "\\.", kCli}});
        expect_fatal(result, "Could not load scene file " + quoted(c.path) + ": " + c.reason);
    }
    // Neither the failures nor the unread scene leave any image in the directory.
    EXPECT_TRUE(image_files(dir.path()).empty());
}

TEST(PelluxEndToEnd, LenientSceneElementsStillRender) {
    struct Case {
        std::string name;
        std::string xml;
        Line expected;
    };
    const std::string hit = R"(<integrator type="hit"/>)";
    // Each row renders, and is told apart by one line it must log: a warning, or the kind of
    // object actually made.
    const std::vector<Case> cases = {
        {"property element of a BSDF without type",
         scene(hit + sensor(film("out.exr")) +
               R"(<bsdf id="a" type="diffuse"><rgb name="reflectance" value="0.5"/><float name="unused" value="1"/></bsdf>)"),
         {"warning", "No type provided float", "pellux/rendering/scene/load_scene.cpp"}},
        {"sampler of another kind", scene(hit + sensor(film("out.exr"), R"(<sampler type="box"/>)")),
         {"info", "sampler: IndependentSampler", ""}},
        {"intersector of another kind", scene(hit + sensor(film("out.exr")) + R"(<intersector type="box"/>)"),
         {"info", "intersector: BruteForceIntersector", ""}},
        {"reference to a BSDF defined later",
         scene(hit + sensor(film("out.exr")) + R"(<shape type="sphere"><float name="radius" value="1"/><ref id="m"/></shape>)"
                     R"(<bsdf id="m" type="diffuse"/>)"),
         {"warning", quoted(R"(<ref id="m"> names no <bsdf> defined before it: the shape gets no BSDF ()") + ".*:1\\)", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        const std::string path = dir.write_file("scene.xml", c.xml);
        const ProcessResult result = run_pellux({"--scene_filename", path});
        EXPECT_EQ(result.status, 0) << result.output;
        // The expected line may appear anywhere; the image need only exist.
        EXPECT_TRUE(has_line(result.output, c.expected)) << result.output;
        EXPECT_TRUE(fs::exists(dir.file("out.exr")));
    }
}

// --- the committed example scenes --------------------------------------------------------

std::vector<std::string> feature_scenes() {
    // Collects the base names of the .xml files, sorted, so the parameter order is stable and each
    // name can serve as a test name.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(PELLUX_SOURCE_DIR) / "scenes" / "features")) {
        if (entry.path().extension() == ".xml") {
            names.push_back(entry.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Parameterised by one example scene's base name.
class FeatureScene : public ::testing::TestWithParam<std::string> {};

// Each example renders at one sample per pixel to an image of its film's size. The scene is
// copied next to links to the shared meshes and textures, so the checkout stays untouched.
TEST_P(FeatureScene, RendersThroughTheBinary) {
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
    // Only unoptimised or address-sanitised builds skip this scene.
    if (GetParam() == "intersector_brute_force") {
        GTEST_SKIP() << "testing every triangle of a fine mesh for every ray takes minutes without optimisation";
    }
#endif
    const fs::path scenes = fs::path(PELLUX_SOURCE_DIR) / "scenes";
    const fs::path source = scenes / "features" / (GetParam() + ".xml");
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(source.c_str()));
    // If any element is missing, pugixml yields an empty node with no children, so width stays 0
    // and the assertion below fails.
    const pugi::xml_node film_node = document.child("scene").child("sensor").child("film");
    int width = 0;
    int height = 0;
    std::string filename;
    for (const pugi::xml_node& property : film_node.children()) {
        const std::string name = property.attribute("name").as_string();
        // `as_int` gives 0 for a missing attribute, which the size assertions reject.
        if (name == "width") width = property.attribute("value").as_int();
        if (name == "height") height = property.attribute("value").as_int();
        if (name == "filename") filename = property.attribute("value").as_string();
    }
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);

    ScratchDirectory dir;
    // Mirrors the layout of the scenes directory: the copy sits in features/ beside links named
    // meshes and textures, so paths that lead from the scene to those directories resolve through
    // the links.
    fs::create_directory(dir.file("features"));
    for (const char* shared : {"meshes", "textures"}) {
        fs::create_directory_symlink(scenes / shared, dir.file(shared));
    }
    const std::string path = dir.file("features/" + GetParam() + ".xml");
    // The scene is copied, not linked, so the film's output lands in the scratch directory and not
    // in the source tree.
    fs::copy_file(source, path);

    // One sample per pixel keeps each example fast, whatever count its sampler names.
    const ProcessResult result = run_pellux({"--scene_filename", path, "--samples_per_pixel", "1"});
    ASSERT_EQ(result.status, 0) << result.output;
    // The film's filename is read from the scene and resolved beside the copy.
    const std::string image_path = dir.file("features/" + filename);
    expect_in_order(result.output, completed_run(path, "Parallel progressive rendering.", image_path));
    const Image3f image = load_image(image_path);
    ASSERT_EQ(image.width(), width);
    ASSERT_EQ(image.height(), height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Every channel of every pixel must be finite and non-negative.
                ASSERT_TRUE(std::isfinite(image(x, y, c)) && image(x, y, c) >= 0.f) << x << ", " << y;
            }
        }
    }
    if (GetParam() == "integrator_rtiow") {
        // The rtiow example must give pure red, like the rtiow rows above.
        expect_every_pixel(image, 1.f, 0.f, 0.f);
    }
    if (GetParam() == "emitter_sunsky") {
        // The top row is open sky: lit by the built-in model, and blue.
        for (int x = 0; x < width; x += width / 4) {
            // Samples the top row at steps of width/4; blue must exceed red and red must be
            // positive, so the sky is both lit and blue.
            EXPECT_GT(image(x, 0, 2), image(x, 0, 0)) << x;
            EXPECT_GT(image(x, 0, 0), 0.f) << x;
        }
    }
}

// The parameter, a scene's base name, becomes the test's name.
INSTANTIATE_TEST_SUITE_P(Examples, FeatureScene, ::testing::ValuesIn(feature_scenes()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace lumora
