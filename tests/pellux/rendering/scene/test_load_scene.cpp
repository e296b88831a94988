/*
 * Tests that the scene loader turns XML into a scene, fills in defaults, applies override
 * properties and reports each failure with the file, line and element. The LoadSceneTest fixture
 * writes a one-triangle mesh and each scene into a scratch directory. Its load and load_error
 * helpers run load_scene3f on that file, and load_error turns any std::exception into its message
 * so table tests can compare strings. Several tests capture stdout to check the loader's warnings.
 * The last test changes the factory's registration callback to add a recording plugin, then sets
 * an empty callback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <stdexcept>

#include "core/exception.h"
#include "corvane/rendering/intersector/brute_force_intersector.h"
#include "pellux/rendering/bsdf/bsdf.h"
#include "pellux/rendering/bsdf/diffuse.h"
#include "pellux/rendering/bsdf/mirror.h"
#include "pellux/rendering/film.h"
#include "pellux/rendering/integrator/integrator.h"
#include "pellux/rendering/intersector/intersector.h"
#include "pellux/rendering/intersector/octree_intersector.h"
#include "pellux/rendering/sampler.h"
#include "pellux/rendering/scene/load_scene.h"
#include "pellux/rendering/scene/register_pellux_plugins.h"
#include "pellux/rendering/sensor.h"
#include "pellux/rendering/shape/shape.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

// One triangle: three vertices and a face that names them by 1-based index. Obj shapes load it by
// the relative name triangle.obj.
constexpr const char* kTriangleObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

class LoadSceneTest : public ::testing::Test {
protected:
    // The mesh is written before any scene, so a scene that names triangle.obj finds it beside
    // scene.xml.
    void SetUp() override { dir_.write_file("triangle.obj", kTriangleObj); }

    // Writes the XML as scene.xml in the scratch directory and loads the path that write_file
    // returns.
    std::shared_ptr<SceneType<float, 3>> load(const std::string& xml, const PropertySet& overrides = {}) {
        return load_scene3f(dir_.write_file("scene.xml", xml), overrides);
    }

    // Returns the what() text of a std::exception thrown while loading, or the literal "no error"
    // when loading succeeds. This lets one table hold both outcomes; the loaded scene is
    // discarded.
    std::string load_error(const std::string& xml, const PropertySet& overrides = {}) {
        try {
            load(xml, overrides);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }

    // Holds both triangle.obj and scene.xml. Its path is what the loader should record as the
    // scene directory.
    test::ScratchDirectory dir_;
};

// Every scene built by scene() gets this integrator, because a scene without one fails with
// "Integrator missing".
constexpr const char* kIntegrator = R"(<integrator type="hit"/>)";

// Wraps the body in a scene root after the hit integrator. For example, scene("<emitter/>") gives
// "<scene><integrator type=\"hit\"/><emitter/></scene>".
std::string scene(const std::string& body) {
    return "<scene>" + std::string(kIntegrator) + body + "</scene>";
}

// The smallest valid scene gets no sensor and no shapes, a brute-force intersector, a one-sample
// sampler and an integrator.
TEST_F(LoadSceneTest, MinimalSceneGetsDefaults) {
    const auto s = load(scene(""));
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->sensor);
    // The recorded directory is the folder holding scene.xml, not the file itself.
    EXPECT_EQ(s->directory, dir_.path().string());
    EXPECT_TRUE(s->shapes.empty());
    EXPECT_TRUE((std::dynamic_pointer_cast<BruteForceIntersector<float, 3>>(s->intersector)));
    ASSERT_TRUE(s->sampler);
    EXPECT_EQ(s->sampler->sample_count(), 1);
    EXPECT_TRUE(s->integrator);
}

// Each error starts with its own text and ends with where it arose: the scene file, the
// line and the innermost element being read (the file alone when no element is to blame).
TEST_F(LoadSceneTest, FailureTable) {
    // Element is the innermost element expected in the location suffix. It is empty when the
    // suffix should name only the file.
    struct Case {
        std::string xml;
        std::string message;
        std::string element;
    };
    // Leaves the film open, so a case can add children such as rfilter before closing it.
    const std::string film = R"(<film><integer name="width" value="2"/><integer name="height" value="2"/><string name="filename" value="a.exr"/>)";
    // The cases cover a missing integrator, a stray top-level tag, unregistered types for each
    // kind of object, missing or duplicated properties, unparsable numbers, a short matrix and
    // types that build the wrong kind of object.
    const std::vector<Case> cases = {
        {"<scene/>", "Integrator missing", ""},
        {"<scene>" + std::string(kIntegrator) + "</scene><other/>", "scene_node xml tag missing", "<other>"},
        // Unregistered type names: the cause and the names of that kind of object.
        {R"(<scene><integrator type="nxt"/></scene>)",
         "Integrator missing: Class with name 'nxt' is not registered; registered integrator types: "
         "ambient_occlusion, aov, hit, naive_diffuse, next, normal, pt_diffuse, rtiow, simple, whitted",
         R"(<integrator type="nxt">)"},
        {scene(R"(<sensor><float name="fov" value="45"/>)" + film + R"(</film><sampler type="nonsense"/></sensor>)"),
         "Class with name 'nonsense' is not registered; registered sampler types: independent, static",
         R"(<sampler type="nonsense">)"},
        {scene(R"(<sensor><float name="fov" value="45"/>)" + film + R"(<rfilter/></film></sensor>)"),
         "Class with name '' is not registered; registered reconstruction filter types: box, gaussian, tent",
         "<rfilter>"},
        {scene(R"(<emitter type="sun"/>)"),
         "Class with name 'sun' is not registered; registered emitter types: area, constant, sunsky",
         R"(<emitter type="sun">)"},
        {scene(R"(<intersector type="bvh"/>)"),
         "Class with name 'bvh' is not registered; registered intersector types: brute_force, embree, octree",
         R"(<intersector type="bvh">)"},
        {scene(R"(<bsdf id="a" type="glass"/>)"),
         "Class with name 'glass' is not registered; registered bsdf types: dielectric, dielectric2, diffuse, "
         "mirror, phong",
         R"(<bsdf type="glass" id="a">)"},
        {scene(R"(<bsdf id="a" type="diffuse"><texture type="image"/></bsdf>)"),
         "Class with name 'image' is not registered; registered texture types: bitmap, checkerboard, mix_texture",
         R"(<texture type="image">)"},
        {scene(R"(<bsdf id="a"/>)"), "No empty BSDF type allowed.", R"(<bsdf id="a">)"},
        {scene(R"(<shape type="sphere"><float name="radius" value="1"/><bsdf/></shape>)"),
         "No empty BSDF type allowed.", "<bsdf>"},
        {scene(R"(<shape type="polygon"/>)"),
         "Class with name 'polygon' is not registered; registered shape types: obj, ply, serialized, sphere",
         R"(<shape type="polygon">)"},
        {scene(R"(<shape type="sphere"><float name="radius" value="1"/><string name="transform" value="x"/></shape>)"),
         "Property with name 'transform' does already exist and its value is '(1)'", R"(<shape type="sphere">)"},
        // The scene directory reaches every object under one name, which a scene cannot also use.
        {scene(R"(<shape type="sphere"><float name="radius" value="1"/><string name="parent_path" value="x"/></shape>)"),
         "Property with name 'parent_path' does already exist", R"(<shape type="sphere">)"},
        {scene(R"(<shape type="sphere"/>)"), "Property with name 'radius' does not exist",
         R"(<shape type="sphere">)"},
        {scene(R"(<sensor><film/></sensor>)"), "Property with name 'width' does not exist", "<film>"},
        {scene(R"(<bsdf type="diffuse"><rgb name="reflectance" value="1e39, 0, 0"/></bsdf>)"),
         R"(stof: <rgb name="reflectance" value="1e39, 0, 0">: a number is outside the float range)",
         R"(<bsdf type="diffuse">)"},
        {scene(R"(<bsdf type="diffuse"><rgb name="reflectance" value="1,,0"/></bsdf>)"),
         R"(stof: <rgb name="reflectance" value="1,,0">: a comma-separated piece is not a number)",
         R"(<bsdf type="diffuse">)"},
        {scene(R"(<shape type="sphere"><float name="radius" value="1"/><transform><matrix value="1 2"/></transform></shape>)"),
         "matrix: expected 16 values", "<transform>"},
        // Objects of the wrong kind where the scene needs one.
        {scene(R"(<shape type="independent"/>)"),
         "<shape type=\"independent\">: the type \"independent\" does not create a shape",
         R"(<shape type="independent">)"},
        {R"(<scene><integrator type="box"/></scene>)",
         "<integrator type=\"box\">: the type \"box\" does not create an integrator", R"(<integrator type="box">)"},
        {scene(R"(<sensor><float name="fov" value="45"/>)" + film + R"(<rfilter type="independent"/></film></sensor>)"),
         "<rfilter type=\"independent\">: the type \"independent\" does not create a reconstruction filter",
         R"(<rfilter type="independent">)"},
    };
    // This is the path string the loader quotes in its location suffix.
    const std::string path = dir_.file("scene.xml");
    const auto located = [&path](const std::string& message, const std::string& element) {
        return message + (element.empty() ? " (" + path + ")" : " (" + path + ":1, " + element + ")");
    };
    for (const Case& c : cases) {
        const std::string error = load_error(c.xml);
        // The prefix and the suffix are checked separately, and the text between them is not
        // checked.
        EXPECT_EQ(error.substr(0, c.message.size()), c.message) << c.xml;
        // An empty message leaves just the location suffix.
        const std::string where = located("", c.element);
        // std::min keeps the start of substr from wrapping below zero when the error is shorter
        // than the suffix, so the check fails instead of throwing.
        EXPECT_EQ(error.substr(error.size() - std::min(error.size(), where.size())), where) << c.xml;
    }
    // "box" is a registered type that builds no intersector. It comes from the overrides, not from
    // an element, so the error names only the file.
    PropertySet overrides;
    overrides.add_property("intersector", std::string("box"));
    EXPECT_EQ(load_error(scene(""), overrides),
              located("<intersector type=\"box\">: the type \"box\" does not create an intersector", ""));
    // A film_filename override does not satisfy a film that lacks its own filename property; the
    // load still fails and names <film>.
    PropertySet film_override;
    film_override.add_property("film_filename", std::string("b.exr"));
    EXPECT_EQ(load_error(scene(R"(<sensor><float name="fov" value="45"/><film><integer name="width" value="2"/><integer name="height" value="2"/></film></sensor>)"),
                         film_override),
              located("Property with name 'filename' does not exist", "<film>"));
}

// Lines count from the start of the file; the error keeps its type.
TEST_F(LoadSceneTest, ErrorsNameTheLineOfTheirElement) {
    const std::string xml = "<?xml version=\"1.0\"?>\n<scene>\n  <integrator type=\"hit\"/>\n\n"
                            "  <shape type=\"sphere\">\n    <float name=\"radius\" value=\"1\"/>\n"
                            "    <bsdf type=\"diffuse\">\n      <rgb name=\"reflectance\" value=\"1e39\"/>\n"
                            "    </bsdf>\n  </shape>\n</scene>\n";
    try {
        load(xml);
        FAIL() << "expected an error";
    } catch (const std::out_of_range& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.substr(0, 4), "stof");
        EXPECT_NE(message.find(dir_.file("scene.xml") + ":7, <bsdf type=\"diffuse\">)"), std::string::npos)
            << message;
    }
    // A document that is not well-formed names the line and column where parsing stopped.
    const std::string malformed = load_error("<scene>\n  <integrator type=\"hit\">\n</scene>\n");
    EXPECT_NE(malformed.find("mismatch (" + dir_.file("scene.xml") + ":3:"), std::string::npos) << malformed;
}

// Values that would render black or NaN pixels, or ask for more memory than there is,
// end the load with the element and property named.
TEST_F(LoadSceneTest, MeaninglessSensorValuesAreRefusedByName) {
    // Builds a sensor scene from a transform body, a sampler element and a square film size. The
    // size defaults to 2, so each case changes one thing.
    const auto sensor = [](const std::string& transform, const std::string& sampler,
                           const std::string& size = "2") {
        return scene(R"(<sensor><float name="fov" value="45"/><transform>)" + transform +
                     R"(</transform><film><integer name="width" value=")" + size +
                     R"("/><integer name="height" value=")" + size +
                     R"("/><string name="filename" value="a.exr"/></film>)" + sampler + "</sensor>");
    };
    // Puts the camera one unit behind the origin, looking at it; this transform is finite and
    // invertible.
    const std::string lookat = R"(<lookat origin="0,0,-1" target="0,0,0" up="0,1,0"/>)";
    const std::string sampler = R"(<sampler type="independent"><integer name="sample_count" value="4"/></sampler>)";
    const std::string not_finite = "<sensor>: property \"transform\": the camera transform is not finite";
    const std::string singular =
        "<sensor>: property \"transform\": the camera transform is not invertible (determinant 0)";
    struct Case {
        std::string xml;
        std::string message;
    };
    // A sample_count of 0 loads and -5 is refused. NaN and inf fail the finiteness check, and so
    // does 1e30 times 1e30, which is 1e60 and beyond float range. A zero scale or a zero last
    // matrix row gives determinant 0. Films of 100000² = 10^10 and 30000² = 9×10^8 pixels exceed
    // the bound quoted in the message.
    const std::vector<Case> cases = {
        {sensor(lookat, sampler), "no error"},
        {sensor(lookat, R"(<sampler type="independent"><integer name="sample_count" value="0"/></sampler>)"),
         "no error"},
        {sensor(lookat, R"(<sampler type="static"><integer name="sample_count" value="-5"/></sampler>)"),
         "<sampler>: property \"sample_count\": value \"-5\" must not be negative"},
        {sensor(R"(<lookat origin="nan,0,-1" target="0,0,0" up="0,1,0"/>)", sampler), not_finite},
        {sensor(R"(<scale x="1e30" y="1e30" z="1e30"/><scale x="1e30" y="1" z="1"/>)", sampler), not_finite},
        {sensor(R"(<translate x="inf" y="0" z="0"/>)", sampler), not_finite},
        {sensor(lookat + R"(<scale x="0" y="1" z="1"/>)", sampler), singular},
        {sensor(R"(<scale x="1" y="1"/><scale x="2" y="2" z="0"/>)", sampler), singular},
        {sensor(R"(<matrix value="1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 0"/>)", sampler), singular},
        {sensor(lookat, sampler, "100000"),
         "<film>: properties \"width\" and \"height\": film 100000 × 100000 has 10000000000 pixels, more than an "
         "image holds (715827882)"},
        {sensor(lookat, sampler, "30000"),
         "<film>: properties \"width\" and \"height\": film 30000 × 30000 has 900000000 pixels, more than an "
         "image holds (715827882)"},
    };
    // Only the message prefix is compared, because the location suffix follows it.
    for (const Case& c : cases) {
        // The image bound holds on every machine; the memory bound (tested with the binary, whose
        // usable memory can be lowered) depends on the machine.
        EXPECT_EQ(load_error(c.xml).substr(0, c.message.size()), c.message) << c.xml;
    }
    // The samples_per_pixel override replaces the file's sample_count of 0, giving 3.
    PropertySet overrides;
    overrides.add_property("samples_per_pixel", 3);
    EXPECT_EQ(load(sensor(lookat, R"(<sampler type="independent"><integer name="sample_count" value="0"/></sampler>)"),
                   overrides)
                  ->sampler->sample_count(),
              3);
}

// Child objects are created recursively; a hostile nesting depth must end in an
// error, not a stack overflow, while realistic depths load.
TEST_F(LoadSceneTest, DeeplyNestedChildObjectsAreRefusedByName) {
    // Nests depth checkerboard textures inside one another, with all openings first and then all
    // closings, so the XML stays well-formed.
    const auto nested_bsdf = [](int depth) {
        std::string open;
        std::string close;
        for (int i = 0; i < depth; ++i) {
            open += R"(<texture type="checkerboard"><rgb name="color0" value="0,0,0"/><rgb name="color1" value="1,1,1"/>)";
            close += "</texture>";
        }
        return scene(R"(<bsdf id="a" type="diffuse">)" + open + close + "</bsdf>");
    };
    const std::string refused = "<texture type=\"checkerboard\">: child objects are nested more than 100 levels "
                                "deep (" + dir_.file("scene.xml") + ":1, <texture type=\"checkerboard\">)";
    // 101 is the first depth refused and 100 still loads, so the bound is exact; 20000 levels give
    // the same error.
    EXPECT_EQ(load_error(nested_bsdf(20000)), refused);
    EXPECT_EQ(load_error(nested_bsdf(101)), refused);
    EXPECT_EQ(load_error(nested_bsdf(100)), "no error");
}

TEST_F(LoadSceneTest, UnreadableFilesAreClearErrorsAndRestoreTheLocale) {
    // Sets a numeric locale other than "C" so the test can see whether loading changes it. ASSERT
    // ends the test if that locale is unavailable.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C.UTF-8"), nullptr);
    // The integrator is never closed, so the message must name the file and the parser's reason.
    const std::string malformed = load_error("<scene><integrator type=\"hit\"></scene>");
    EXPECT_NE(malformed.find("Could not load scene file"), std::string::npos) << malformed;
    EXPECT_NE(malformed.find("scene.xml"), std::string::npos);
    EXPECT_NE(malformed.find("mismatch"), std::string::npos) << malformed;
    // The locale set above is unchanged after a failed load.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C.UTF-8");

    try {
        // Passing the directory instead of a file throws Exception with the directory path in its
        // message.
        load_scene3f(dir_.path().string(), PropertySet());
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(dir_.path().string()), std::string::npos) << e.what();
    }
    // A device would be read without end.
    try {
        // /dev/zero is refused because of its file type.
        load_scene3f("/dev/zero", PropertySet());
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Could not load scene file /dev/zero: it is a character device, not a regular file");
    }
    // A successful load also leaves the locale unchanged. LC_NUMERIC is then reset to "C", the
    // locale a C++ program starts in.
    load(scene(""));
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C.UTF-8");
    std::setlocale(LC_NUMERIC, "C");
}

TEST_F(LoadSceneTest, OverridesReachEveryElement) {
    // Each loop pass replaces %s with one sampler element.
    const std::string sensor = R"(<sensor><float name="fov" value="45"/><film><integer name="width" value="2"/><integer name="height" value="2"/><string name="filename" value="a.exr"/></film>%s</sensor>)";
    PropertySet overrides;
    overrides.add_property("samples_per_pixel", 4);
    overrides.add_property("intersector", std::string("octree"));
    overrides.add_property("film_filename", std::string("b.png"));
    overrides.add_property("integrator", std::string("normal"));
    // Covers a typed sampler without a count, one with a count of 16, and no sampler at all. The
    // override gives 4 samples in each case.
    for (const std::string& sampler : {std::string(R"(<sampler type="independent"/>)"),
                                      std::string(R"(<sampler type="independent"><integer name="sample_count" value="16"/></sampler>)"),
                                      std::string()}) {
        std::string body = sensor;
        body.replace(body.find("%s"), 2, sampler);
        // The file asks for brute_force, but the intersector override gives an octree, and
        // film_filename replaces a.exr.
        const auto s = load(scene(body + R"(<intersector type="brute_force"/>)"), overrides);
        EXPECT_EQ(s->sampler->sample_count(), 4) << sampler;
        EXPECT_TRUE(std::dynamic_pointer_cast<OctreeIntersector>(s->intersector));
        EXPECT_EQ(s->sensor->film()->filename(), "b.png");
    }
    // The intersector override applies even when the file has no intersector element.
    const auto without_element = load(scene(""), overrides);
    EXPECT_TRUE(std::dynamic_pointer_cast<OctreeIntersector>(without_element->intersector));
}

// A reference to a BSDF that is only defined later leaves the shape without one, which the
// path tracers cannot shade: the load warns with the id and the line.
TEST_F(LoadSceneTest, BsdfReferencesFollowFileOrder) {
    ::testing::internal::CaptureStdout();
    // Six shape-like elements refer to bsdf m before it exists, after a diffuse m, and after a
    // mirror m reuses the id. They also test a ref together with an inline bsdf, an id-less ref
    // after an id-less bsdf, and a capitalised <Shape>.
    const auto s = load(scene(R"(
        <shape type="sphere"><float name="radius" value="1"/><ref id="m"/></shape>
        <bsdf type="diffuse" id="m"/>
        <shape type="sphere"><float name="radius" value="1"/><ref id="m"/></shape>
        <bsdf type="mirror" id="m"/>
        <shape type="sphere"><float name="radius" value="1"/><ref id="m"/></shape>
        <shape type="sphere"><float name="radius" value="1"/><ref id="m"/><bsdf type="diffuse"/></shape>
        <bsdf type="diffuse"/>
        <shape type="sphere"><float name="radius" value="1"/><ref/></shape>
        <Shape type="sphere"/>)"));
    const std::string log = ::testing::internal::GetCapturedStdout();
    const std::string warning = "<ref id=\"m\"> names no <bsdf> defined before it: the shape gets no BSDF (" +
                                dir_.file("scene.xml") + ":2)";
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    // find and rfind return the same index only when the text occurs once, or not at all, which
    // the check above rules out.
    EXPECT_EQ(log.find("names no <bsdf>"), log.rfind("names no <bsdf>")) << "one warning only\n" << log;
    // Only five shapes are created; the capitalised <Shape> is not read as a shape.
    ASSERT_EQ(s->shapes.size(), 5u);
    // This ref comes before any bsdf with id m.
    EXPECT_FALSE(s->shapes[0]->bsdf());
    EXPECT_TRUE(std::dynamic_pointer_cast<Diffuse>(s->shapes[1]->bsdf()));
    // The second bsdf with id m replaces the first for refs after it.
    EXPECT_TRUE(std::dynamic_pointer_cast<Mirror>(s->shapes[2]->bsdf()));
    // This shape has a ref to the mirror and an inline diffuse bsdf, and ends up Diffuse.
    EXPECT_TRUE(std::dynamic_pointer_cast<Diffuse>(s->shapes[3]->bsdf()));
    // A ref with no id, following a bsdf with no id, still leaves this shape with a Diffuse.
    EXPECT_TRUE(std::dynamic_pointer_cast<Diffuse>(s->shapes[4]->bsdf()));
}

TEST_F(LoadSceneTest, ChildObjectsAndMeshPathsUseTheSceneDirectory) {
    ::testing::internal::CaptureStdout();
    // The bsdf holds a read rgb, an unread float, stray text and a texture child. The obj shape
    // takes it by ref and reads triangle.obj relative to the scene directory.
    const auto s = load(scene(R"(
        <bsdf type="diffuse" id="t">
            <rgb name="reflectance" value="0.5"/>
            <float name="unused" value="1"/>stray text
            <texture type="checkerboard">
                <rgb name="color0" value="0"/><rgb name="color1" value="1"/>
            </texture>
        </bsdf>
        <shape type="obj"><string name="filename" value="triangle.obj"/><ref id="t"/></shape>)"));
    const std::string log = ::testing::internal::GetCapturedStdout();
    // The float gets a "No type provided" line, but the rgb does not.
    EXPECT_NE(log.find("No type provided float ["), std::string::npos) << log;
    EXPECT_EQ(log.find("No type provided rgb"), std::string::npos);
    // Text inside a bsdf is a nameless child node without a type.
    EXPECT_NE(log.find("No type provided  ["), std::string::npos) << log;
    // The loader logs the bsdf's id t on its own line.
    EXPECT_NE(log.find("Id t\n"), std::string::npos) << log;
    ASSERT_EQ(s->shapes.size(), 1u);
    // The obj shape resolves its ref to bsdf t.
    EXPECT_TRUE(s->shapes[0]->bsdf());
}

// Misspelt properties and elements are still ignored, but each is named once, with its line.
TEST_F(LoadSceneTest, UnreadPropertiesAndUnknownElementsWarnOnceEach) {
    const std::string xml =
        "<scene>\n"
        "  <integrator type=\"hit\"><integer name=\"maxdepth\" value=\"3\"/></integrator>\n"
        "  <shpae type=\"sphere\"/>\n"
        "  <bsdf type=\"diffuse\" id=\"m\">\n"
        "    <rgb name=\"reflectence\" value=\"0.5\"/>\n"
        "  </bsdf>\n"
        "  <shape type=\"sphere\">\n"
        "    <float name=\"radius\" value=\"1\"/>\n"
        "    <ref id=\"m\"/>\n"
        "    <ref id=\"m\"/>\n"
        "    <colour/>\n"
        "  </shape>\n"
        "  <intersector type=\"brute_force\"><integer name=\"depth\" value=\"2\"/></intersector>\n"
        "  <shape type=\"sphere\"><float name=\"radius\" value=\"1\"/><transform><rotate_y angle=\"3\"/></transform></shape>\n"
        "  <bsdf type=\"mirror\" id=\"x\"><texture type=\"checkerboard\"><rgb name=\"color0\" value=\"0\"/>"
        "<rgb name=\"color1\" value=\"1\"/></texture></bsdf>\n"
        "</scene>\n";
    const std::string path = dir_.file("scene.xml");
    // The duplicate ref is reported at the second ref's line, 10. The texture inside the mirror
    // bsdf is reported as an unread property named "texture".
    const std::vector<std::string> expected = {
        "Unread property \"maxdepth\" of <integrator type=\"hit\"> ignored (" + path + ":2)",
        "Unknown element <shpae> in <scene> ignored (" + path + ":3)",
        "Unread property \"reflectence\" of <bsdf type=\"diffuse\" id=\"m\"> ignored (" + path + ":5)",
        "Further <ref> in <shape type=\"sphere\"> ignored: only the first is read (" + path + ":10)",
        "Unknown element <colour> in <shape type=\"sphere\"> ignored (" + path + ":11)",
        "Unread property \"depth\" of <intersector type=\"brute_force\"> ignored (" + path + ":13)",
        "Unknown element <rotate_y> in <transform> ignored (" + path + ":14)",
        "Unread property \"texture\" of <bsdf type=\"mirror\" id=\"x\"> ignored (" + path + ":15)",
    };
    // Counts occurrences of text. The search restarts one character past each match, so
    // overlapping matches count too.
    const auto count = [](const std::string& log, const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    ::testing::internal::CaptureStdout();
    load(xml);
    const std::string log = ::testing::internal::GetCapturedStdout();
    for (const std::string& warning : expected) {
        EXPECT_EQ(count(log, warning), 1u) << warning << "\n" << log;
    }
    // Nothing else: read properties and those the loader adds (parent_path, transform) are quiet.
    EXPECT_EQ(count(log, " ignored"), expected.size()) << log;

    // An integrator chosen on the command line may ignore what the element was written for.
    PropertySet overrides;
    overrides.add_property("integrator", std::string("normal"));
    ::testing::internal::CaptureStdout();
    // With the normal integrator chosen by override, the integrator's maxdepth property raises no
    // warning.
    load(xml, overrides);
    EXPECT_EQ(count(::testing::internal::GetCapturedStdout(), "maxdepth"), 0u);
}

// The example scenes are what users start from: every property in them must be read.
TEST(ExampleScenes, EveryPropertyIsRead) {
    // Collects every .xml file under the scenes directory of the source tree, searching
    // subdirectories too.
    std::vector<std::filesystem::path> scenes;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::string(PELLUX_SOURCE_DIR) + "/scenes")) {
        if (entry.path().extension() == ".xml") {
            scenes.push_back(entry.path());
        }
    }
    // Stops the test if no scenes were found, so it cannot pass without checking anything.
    ASSERT_FALSE(scenes.empty());
    for (const auto& scene : scenes) {
        ::testing::internal::CaptureStdout();
        std::string error;
        try {
            // Loads each scene as written, with no overrides.
            load_scene3f(scene.string(), PropertySet());
        } catch (const std::exception& e) {
            error = e.what();
        }
        const std::string log = ::testing::internal::GetCapturedStdout();
        // error stays empty only if load_scene3f returned normally.
        EXPECT_EQ(error, "") << scene;
        // These are the three warning prefixes the previous test expects for unread properties,
        // unknown elements and repeated child elements.
        for (const char* warning : {"Unread property", "Unknown element", "Further <"}) {
            EXPECT_EQ(log.find(warning), std::string::npos) << scene << "\n" << log;
        }
    }
}

// Notes the scene directory that reached it; of no kind the loader needs, so the loader
// drops it wherever it can.
class DirectoryRecorder : public Object {
public:
    // Records the parent_path property that the loader adds to each object's properties.
    explicit DirectoryRecorder(const PropertySet& properties) {
        directories.push_back(properties.get_property<std::string>("parent_path"));
    }
    // A static list shared by all instances. The test clears it before loading, so it holds only
    // this load's directories.
    static inline std::vector<std::string> directories;
};

// A new file-reading plugin of any kind gets the scene directory without being named anywhere.
TEST_F(LoadSceneTest, EveryObjectGetsTheSceneDirectory) {
    // Registers the built-in plugins plus DirectoryRecorder under the name "recorder".
    ObjectFactoryType::set_registration_callback([] {
        register_pellux_plugins();
        ObjectFactoryType::instance().register_class<DirectoryRecorder>("recorder");
    });
    const ObjectFactoryType& factory = ObjectFactoryType::instance();
    DirectoryRecorder::directories.clear();
    // Eight recorder objects: bsdfs a and b, the texture in b, the emitter, the intersector, the
    // sampler, and the shape's emitter and bsdf.
    const std::string path = dir_.write_file("scene.xml", scene(R"(
        <bsdf type="recorder" id="a"/>
        <bsdf type="recorder" id="b"><texture type="recorder"/></bsdf>
        <emitter type="recorder"/>
        <intersector type="recorder"/>
        <sensor><float name="fov" value="45"/><film><integer name="width" value="2"/><integer name="height" value="2"/><string name="filename" value="a.exr"/></film><sampler type="recorder"/></sensor>
        <shape type="sphere"><float name="radius" value="1"/><emitter type="recorder"/><bsdf type="recorder"/></shape>)"));
    ::testing::internal::CaptureStdout();
    // Passes the factory explicitly instead of using load_scene3f.
    load_scene<float, 3>(path, factory, PropertySet());
    ::testing::internal::GetCapturedStdout();
    // Each of the eight recorders received the scratch directory path.
    EXPECT_EQ(DirectoryRecorder::directories, std::vector<std::string>(8, dir_.path().string()));
    // EXPECT_EQ does not end the test, so the callback is replaced even when the check above
    // fails.
    ObjectFactoryType::set_registration_callback([] {});
}

}  // namespace
}  // namespace lumora
