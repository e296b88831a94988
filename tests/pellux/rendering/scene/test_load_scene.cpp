#include <gtest/gtest.h>

#include <clocale>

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
#include "pellux/rendering/sensor.h"
#include "pellux/rendering/shape/shape.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

constexpr const char* kTriangleObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

class LoadSceneTest : public ::testing::Test {
protected:
    void SetUp() override { dir_.write_file("triangle.obj", kTriangleObj); }

    std::shared_ptr<SceneType<float, 3>> load(const std::string& xml, const PropertySet& overrides = {}) {
        return load_scene3f(dir_.write_file("scene.xml", xml), overrides);
    }

    std::string load_error(const std::string& xml, const PropertySet& overrides = {}) {
        try {
            load(xml, overrides);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }

    test::ScratchDirectory dir_;
};

constexpr const char* kIntegrator = R"(<integrator type="hit"/>)";

std::string scene(const std::string& body) {
    return "<scene>" + std::string(kIntegrator) + body + "</scene>";
}

TEST_F(LoadSceneTest, MinimalSceneGetsDefaults) {
    const auto s = load(scene(""));
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->sensor);
    EXPECT_EQ(s->directory, dir_.path().string());
    EXPECT_TRUE(s->shapes.empty());
    EXPECT_TRUE((std::dynamic_pointer_cast<BruteForceIntersector<float, 3>>(s->intersector)));
    ASSERT_TRUE(s->sampler);
    EXPECT_EQ(s->sampler->sample_count(), 1);
    EXPECT_TRUE(s->integrator);
}

TEST_F(LoadSceneTest, FailureTable) {
    struct Case {
        std::string xml;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"<scene/>", "Integrator missing"},
        {"<scene>" + std::string(kIntegrator) + "</scene><other/>", "scene_node xml tag missing"},
        // Unregistered type names: the cause and the names of that kind of object.
        {R"(<scene><integrator type="nxt"/></scene>)",
         "Integrator missing: Class with name 'nxt' is not registered; registered integrator types: "
         "ambient_occlusion, aov, hit, naive_diffuse, next, normal, pt_diffuse, rtiow, simple, whitted"},
        {scene(R"(<sensor><float name="fov" value="45"/><film><integer name="width" value="2"/><integer name="height" value="2"/><string name="filename" value="a.exr"/></film><sampler type="nonsense"/></sensor>)"),
         "Class with name 'nonsense' is not registered; registered sampler types: independent, static"},
        {scene(R"(<sensor><float name="fov" value="45"/><film><integer name="width" value="2"/><integer name="height" value="2"/><string name="filename" value="a.exr"/><rfilter/></film></sensor>)"),
         "Class with name '' is not registered; registered reconstruction filter types: box, gaussian, tent"},
        {scene(R"(<emitter type="sun"/>)"),
         "Class with name 'sun' is not registered; registered emitter types: area, constant, sunsky"},
        {scene(R"(<intersector type="bvh"/>)"),
         "Class with name 'bvh' is not registered; registered intersector types: brute_force, embree, octree"},
        {scene(R"(<bsdf id="a" type="glass"/>)"),
         "Class with name 'glass' is not registered; registered bsdf types: dielectric, dielectric2, diffuse, "
         "mirror, phong"},
        {scene(R"(<bsdf id="a" type="diffuse"><texture type="image"/></bsdf>)"),
         "Class with name 'image' is not registered; registered texture types: bitmap, checkerboard, mix_texture"},
        {scene(R"(<bsdf id="a"/>)"), "No empty BSDF type allowed."},
        {scene(R"(<shape type="sphere"><float name="radius" value="1"/><bsdf/></shape>)"),
         "No empty BSDF type allowed."},
        {scene(R"(<shape type="polygon"/>)"),
         "Class with name 'polygon' is not registered; registered shape types: obj, ply, serialized, sphere"},
        {scene(R"(<shape type="sphere"><float name="radius" value="1"/><string name="transform" value="x"/></shape>)"),
         "Property with name 'transform' does already exist and its value is '(1)'"},
        {scene(R"(<sensor><film/></sensor>)"), "Property with name 'width' does not exist"},
        // Objects of the wrong kind where the scene needs one.
        {scene(R"(<shape type="independent"/>)"),
         "<shape type=\"independent\">: the type \"independent\" does not create a shape"},
        {R"(<scene><integrator type="box"/></scene>)",
         "<integrator type=\"box\">: the type \"box\" does not create an integrator"},
        {scene(R"(<sensor><float name="fov" value="45"/><film><integer name="width" value="2"/><integer name="height" value="2"/><string name="filename" value="a.exr"/><rfilter type="independent"/></film></sensor>)"),
         "<rfilter type=\"independent\">: the type \"independent\" does not create a reconstruction filter"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(load_error(c.xml), c.message) << c.xml;
    }
    PropertySet overrides;
    overrides.add_property("intersector", std::string("box"));
    EXPECT_EQ(load_error(scene(""), overrides),
              "<intersector type=\"box\">: the type \"box\" does not create an intersector");
    PropertySet film_override;
    film_override.add_property("film_filename", std::string("b.exr"));
    EXPECT_EQ(load_error(scene(R"(<sensor><float name="fov" value="45"/><film><integer name="width" value="2"/><integer name="height" value="2"/></film></sensor>)"),
                         film_override),
              "Property with name 'filename' does not exist");
}

// Values that would render black or NaN pixels, or ask for more memory than there is,
// end the load with the element and property named.
TEST_F(LoadSceneTest, MeaninglessSensorValuesAreRefusedByName) {
    const auto sensor = [](const std::string& transform, const std::string& sampler,
                           const std::string& size = "2") {
        return scene(R"(<sensor><float name="fov" value="45"/><transform>)" + transform +
                     R"(</transform><film><integer name="width" value=")" + size +
                     R"("/><integer name="height" value=")" + size +
                     R"("/><string name="filename" value="a.exr"/></film>)" + sampler + "</sensor>");
    };
    const std::string lookat = R"(<lookat origin="0,0,-1" target="0,0,0" up="0,1,0"/>)";
    const std::string sampler = R"(<sampler type="independent"><integer name="sample_count" value="4"/></sampler>)";
    const std::string not_finite = "<sensor>: property \"transform\": the camera transform is not finite";
    const std::string singular =
        "<sensor>: property \"transform\": the camera transform is not invertible (determinant 0)";
    struct Case {
        std::string xml;
        std::string message;
    };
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
         "<film>: properties \"width\" and \"height\": film 100000 × 100000 needs 260.8 GiB for its sums and "
         "weights and the final image, more than the "},
        {sensor(lookat, sampler, "30000"),
         "<film>: properties \"width\" and \"height\": film 30000 × 30000 has 900000000 pixels, more than an "
         "image holds (715827882)"},
    };
    for (const Case& c : cases) {
        // The memory bound depends on the machine: only the part before its figure is fixed.
        EXPECT_EQ(load_error(c.xml).substr(0, c.message.size()), c.message) << c.xml;
    }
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
    const auto nested_bsdf = [](int depth) {
        std::string open;
        std::string close;
        for (int i = 0; i < depth; ++i) {
            open += R"(<texture type="checkerboard"><rgb name="color0" value="0,0,0"/><rgb name="color1" value="1,1,1"/>)";
            close += "</texture>";
        }
        return scene(R"(<bsdf id="a" type="diffuse">)" + open + close + "</bsdf>");
    };
    EXPECT_EQ(load_error(nested_bsdf(20000)),
              "<texture type=\"checkerboard\">: child objects are nested more than 100 levels deep");
    EXPECT_EQ(load_error(nested_bsdf(101)),
              "<texture type=\"checkerboard\">: child objects are nested more than 100 levels deep");
    EXPECT_EQ(load_error(nested_bsdf(100)), "no error");
}

TEST_F(LoadSceneTest, UnreadableFilesAreClearErrorsAndRestoreTheLocale) {
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C.UTF-8"), nullptr);
    const std::string malformed = load_error("<scene><integrator type=\"hit\"></scene>");
    EXPECT_NE(malformed.find("Could not load scene file"), std::string::npos) << malformed;
    EXPECT_NE(malformed.find("scene.xml"), std::string::npos);
    EXPECT_NE(malformed.find("mismatch"), std::string::npos) << malformed;
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C.UTF-8");

    try {
        load_scene3f(dir_.path().string(), PropertySet());
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(dir_.path().string()), std::string::npos) << e.what();
    }
    load(scene(""));
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C.UTF-8");
    std::setlocale(LC_NUMERIC, "C");
}

TEST_F(LoadSceneTest, OverridesReachEveryElement) {
    const std::string sensor = R"(<sensor><float name="fov" value="45"/><film><integer name="width" value="2"/><integer name="height" value="2"/><string name="filename" value="a.exr"/></film>%s</sensor>)";
    PropertySet overrides;
    overrides.add_property("samples_per_pixel", 4);
    overrides.add_property("intersector", std::string("octree"));
    overrides.add_property("film_filename", std::string("b.png"));
    overrides.add_property("integrator", std::string("normal"));
    for (const std::string& sampler : {std::string(R"(<sampler type="independent"/>)"),
                                      std::string(R"(<sampler type="independent"><integer name="sample_count" value="16"/></sampler>)"),
                                      std::string()}) {
        std::string body = sensor;
        body.replace(body.find("%s"), 2, sampler);
        const auto s = load(scene(body + R"(<intersector type="brute_force"/>)"), overrides);
        EXPECT_EQ(s->sampler->sample_count(), 4) << sampler;
        EXPECT_TRUE(std::dynamic_pointer_cast<OctreeIntersector>(s->intersector));
        EXPECT_EQ(s->sensor->film()->filename(), "b.png");
    }
    const auto without_element = load(scene(""), overrides);
    EXPECT_TRUE(std::dynamic_pointer_cast<OctreeIntersector>(without_element->intersector));
}

TEST_F(LoadSceneTest, BsdfReferencesFollowFileOrder) {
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
    ASSERT_EQ(s->shapes.size(), 5u);
    EXPECT_FALSE(s->shapes[0]->bsdf());
    EXPECT_TRUE(std::dynamic_pointer_cast<Diffuse>(s->shapes[1]->bsdf()));
    EXPECT_TRUE(std::dynamic_pointer_cast<Mirror>(s->shapes[2]->bsdf()));
    EXPECT_TRUE(std::dynamic_pointer_cast<Diffuse>(s->shapes[3]->bsdf()));
    EXPECT_TRUE(std::dynamic_pointer_cast<Diffuse>(s->shapes[4]->bsdf()));
}

TEST_F(LoadSceneTest, ChildObjectsAndMeshPathsUseTheSceneDirectory) {
    ::testing::internal::CaptureStdout();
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
    EXPECT_NE(log.find("No type provided float ["), std::string::npos) << log;
    EXPECT_EQ(log.find("No type provided rgb"), std::string::npos);
    // Text inside a bsdf is a nameless child node without a type.
    EXPECT_NE(log.find("No type provided  ["), std::string::npos) << log;
    EXPECT_NE(log.find("Id t\n"), std::string::npos) << log;
    ASSERT_EQ(s->shapes.size(), 1u);
    EXPECT_TRUE(s->shapes[0]->bsdf());
}

}  // namespace
}  // namespace lumora
