/*
 * Tests the perspective sensor by building it from property sets and checking the rays that
 * generate_ray returns. It covers the centre and edge rays against the field of view, clip
 * distances measured along the view axis, placement through transform_, and the messages for
 * refused settings or extreme values. make_film and camera_properties build the inputs, and
 * angle_to_axis measures how far a ray leans from +z. Each test builds its own camera, so no state
 * is shared between tests. Some tests assign transform_ after construction and only then call
 * generate_ray or require_traceable_transform.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "math/transform.h"
#include "pellux/rendering/box_filter.h"
#include "pellux/rendering/constant_sampler.h"
#include "pellux/rendering/film.h"
#include "pellux/rendering/sensor.h"

namespace lumora {
namespace {

constexpr double kDegrees = 180.0 / M_PI;

// Builds a film of the given pixel size with a box filter made from an empty property set; every
// camera in these tests gets its film from here.
std::shared_ptr<Film> make_film(int width, int height) {
    PropertySet properties;
    properties.add_property("width", width);
    properties.add_property("height", height);
    properties.add_property("filter", std::make_shared<BoxFilterType<float>>(PropertySet{}));
    properties.add_property("filename", std::string("out.png"));
    return std::make_shared<Film>(properties);
}

// With fov_axis left at "x", the given fov is the horizontal field of view unless a case names
// another axis.
PropertySet camera_properties(int width, int height, float fov, const std::string& axis = "x") {
    PropertySet properties;
    properties.add_property("film", make_film(width, height));
    properties.add_property("fov", fov);
    properties.add_property("fov_axis", axis);
    return properties;
}

// Angle between the view axis and the ray, in degrees.
double angle_to_axis(const Ray3f& ray) {
    // The direction is normalized first, so its z is the cosine of the angle to +z; for example
    // (1, 0, 1) gives z 0.7071 and 45 degrees.
    return std::acos(static_cast<double>(ray.direction.normalized().z())) * kDegrees;
}

// Pixel (100, 50) is the centre of a 200 x 100 film, so the ray goes straight down +z from the
// origin; with no clip properties given, min_t and max_t take the values 0.1 and 500.
TEST(Sensor, CentreRayRunsAlongTheViewAxisBetweenTheClipPlanes) {
    const SensorType<float, 3> camera(camera_properties(200, 100, 60.f));
    const Ray3f ray = camera.generate_ray(Point2f(100.f, 50.f));
    EXPECT_EQ(ray.origin, Point3f(0.f, 0.f, 0.f));
    EXPECT_NEAR(ray.direction.x(), 0.f, 1e-6f);
    EXPECT_NEAR(ray.direction.y(), 0.f, 1e-6f);
    EXPECT_NEAR(ray.direction.z(), 1.f, 1e-6f);
    // The centre ray has direction.z 1, so its min_t equals the near clip distance itself.
    EXPECT_NEAR(ray.min_t, 0.1f, 1e-6f);
    EXPECT_NEAR(ray.max_t, 500.f, 1e-3f);
    EXPECT_EQ(camera.to_string(), "SensorType");
    EXPECT_EQ(camera.film()->size_, Vector2i(200, 100));
}

// The rays through the film's edges span the field of view on its axis, and
// pixels are square.
TEST(Sensor, EdgeRaysSpanTheFieldOfView) {
    struct Case {
        const char* axis;
        int width;
        int height;
        float fov;
        double horizontal;  // expected horizontal field of view in degrees
    };
    // The "y" case: a vertical 90 degrees gives a vertical half angle of 45 degrees with tangent
    // 1, and the horizontal half angle is atan(1 * 200 / 100) = atan(2), about 63.43 degrees.
    // "smaller" and "larger" pick the film's shorter or longer side, and axis names match in any
    // letter case.
    const Case cases[] = {
        {"x", 200, 100, 90.f, 90.0},
        {"X", 200, 100, 40.f, 40.0},
        {"y", 200, 100, 90.f, 2.0 * std::atan(2.0) * kDegrees},
        {"smaller", 200, 100, 90.f, 2.0 * std::atan(2.0) * kDegrees},
        {"larger", 200, 100, 90.f, 90.0},
        {"Smaller", 100, 200, 50.f, 50.0},
        {"larger", 100, 200, 90.f, 2.0 * std::atan(0.5) * kDegrees},
    };
    for (const Case& c : cases) {
        const SensorType<float, 3> camera(camera_properties(c.width, c.height, c.fov, c.axis));
        EXPECT_NEAR(camera.fov_ * kDegrees, c.horizontal, 1e-3) << c.axis;
        const float w = static_cast<float>(c.width);
        const float h = static_cast<float>(c.height);
        // (w, h / 2) is the middle of the right edge, and that ray must lean towards +x.
        const Ray3f right = camera.generate_ray(Point2f(w, h / 2.f));
        EXPECT_NEAR(angle_to_axis(right), c.horizontal / 2.0, 1e-3) << c.axis;
        EXPECT_GT(right.direction.x(), 0.f);
        // Square pixels: the vertical half angle follows from the aspect ratio.
        const Ray3f top = camera.generate_ray(Point2f(w / 2.f, 0.f));
        // With square pixels the tangents scale with the sides: 90 degrees on 200 x 100 gives tan
        // 45 = 1, times 0.5, and atan(0.5) is about 26.57 degrees.
        const double vertical = std::atan(std::tan(c.horizontal / 2.0 / kDegrees) * h / w) * kDegrees;
        EXPECT_NEAR(angle_to_axis(top), vertical, 1e-3) << c.axis;
        EXPECT_GT(top.direction.y(), 0.f);  // y is up in camera space
    }
}

// Pixel (0, 0) is the top-left corner, so its ray points to -x and +y; focus_distance_ is expected
// to equal the far clip of 20.
TEST(Sensor, CornerRayAndClipDistances) {
    PropertySet properties = camera_properties(64, 48, 70.f);
    properties.add_property("near_clip", 0.5f);
    properties.add_property("far_clip", 20.f);
    const SensorType<float, 3> camera(properties);
    EXPECT_EQ(camera.focus_distance_, 20.f);
    const Ray3f ray = camera.generate_ray(Point2f(0.f, 0.f));
    EXPECT_LT(ray.direction.x(), 0.f);
    EXPECT_GT(ray.direction.y(), 0.f);
    EXPECT_NEAR(ray.direction.norm(), 1.f, 1e-6f);
    // The corner ray is oblique, so it must travel further than 0.5 to reach the plane z = 0.5:
    // with direction.z 0.8, min_t would be 0.625.
    EXPECT_GT(ray.min_t, 0.5f);
    // Both clip distances are measured along the view axis.
    EXPECT_NEAR(ray.min_t * ray.direction.z(), 0.5f, 1e-5f);
    EXPECT_NEAR(ray.max_t * ray.direction.z(), 20.f, 1e-4f);
}

// transform_ is assigned after construction; the centre pixel of a 32 x 32 film must then start at
// the eye and point at the target.
TEST(Sensor, TransformPlacesAndAimsTheCamera) {
    SensorType<float, 3> camera(camera_properties(32, 32, 45.f));
    const Point3f eye(1.f, 2.f, 3.f);
    const Point3f target(4.f, 2.f, -1.f);
    camera.transform_ = look_at(eye, target, Vector3f(0.f, 1.f, 0.f));
    const Ray3f ray = camera.generate_ray(Point2f(16.f, 16.f));
    EXPECT_NEAR((ray.origin - eye).norm(), 0.f, 1e-5f);
    const Vector3f expected = Vector3f(target - eye).normalized();
    EXPECT_NEAR((ray.direction - expected).norm(), 0.f, 1e-5f);
}

TEST(Sensor, RefusesInvalidSettings) {
    // Catches Exception and compares the whole message; a camera that builds without throwing is
    // recorded as a failure.
    const auto expect_exception = [](const PropertySet& properties, const char* message) {
        try {
            const SensorType<float, 3> camera(properties);
            ADD_FAILURE() << "no exception for: " << message;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), message);
        }
    };
    // Both ends of the range are refused, 180 as well as 0.
    expect_exception(camera_properties(10, 10, 180.f), "The horizontal field of view must be in the range [0, 180]!");
    expect_exception(camera_properties(10, 10, 0.f), "The horizontal field of view must be in the range [0, 180]!");

    // A focal_length given together with a fov is refused, even though each is valid on its own.
    PropertySet both = camera_properties(10, 10, 45.f);
    both.add_property("focal_length", std::string("50mm"));
    expect_exception(both, "Please specify either a focal length ('focal_length') or a field of view ('fov')!");

    PropertySet near_zero = camera_properties(10, 10, 45.f);
    near_zero.add_property("near_clip", 0.f);
    expect_exception(near_zero, "The 'near_clip' parameter must be greater than zero!");

    // A near clip equal to the far clip is refused.
    PropertySet equal_clips = camera_properties(10, 10, 45.f);
    equal_clips.add_property("near_clip", 0.1f);
    equal_clips.add_property("far_clip", 0.1f);
    expect_exception(equal_clips, "Invalid parameters for near and far clip plane distance defined");

    // With no fov, and with fov_axis values that are not an exact axis name (a trailing space
    // included), construction throws std::runtime_error.
    PropertySet no_fov;
    no_fov.add_property("film", make_film(10, 10));
    EXPECT_THROW(Sensor3f{no_fov}, std::runtime_error);
    for (const char* axis : {"diagonal", "", "xy", "x "}) {
        EXPECT_THROW(Sensor3f(camera_properties(10, 10, 45.f, axis)), std::runtime_error) << axis;
    }

    // A "film" property holding a sampler instead of a film is refused, and an empty property set
    // fails on a missing property.
    PropertySet not_a_film;
    not_a_film.add_property("film", std::make_shared<ConstantSamplerType<float>>(PropertySet{}));
    not_a_film.add_property("fov", 45.f);
    EXPECT_THROW(Sensor3f{not_a_film}, Exception);
    EXPECT_THROW(Sensor3f{PropertySet{}}, PropertyDoesNotExistException);
}

// Values at the ends of the float range pass each property's own check but can overflow or
// underflow the projection. Either every ray of the film is finite, with a unit direction and a
// finite min_t, or the camera is refused naming the property to blame.
TEST(Sensor, ExtremeValuesGiveFiniteRaysOrAreRefusedByName) {
    // Each case sets fov, near_clip and far_clip; refused is the property name the error message
    // must start with.
    struct Case {
        float fov;
        float near_clip;
        float far_clip;
        const char* refused;  // the property named, or nullptr: the camera is made
    };
    const Case cases[] = {
        {1e-20f, 0.1f, 500.f, nullptr},
        {1e-30f, 0.1f, 500.f, nullptr},
        {1e-38f, 0.1f, 500.f, "fov"},
        {45.f, 1e-38f, 500.f, "near_clip"},
        {45.f, 1e-18f, 500.f, nullptr},
        {45.f, 1e20f, 1e21f, "near_clip"},
        {45.f, 10.f, 3e38f, "far_clip"},
        {45.f, 1e-3f, 3e38f, nullptr},  // max_t may overflow to infinity: no far clip
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "fov " << c.fov << ", near_clip " << c.near_clip << ", far_clip "
                                          << c.far_clip);
        PropertySet properties = camera_properties(16, 8, c.fov);
        properties.add_property("near_clip", c.near_clip);
        properties.add_property("far_clip", c.far_clip);
        if (c.refused != nullptr) {
            try {
                const SensorType<float, 3> camera(properties);
                ADD_FAILURE() << "no exception";
            } catch (const Exception& e) {
                // rfind with position 0 only matches at the start, so this checks a prefix and
                // lets the message go on after it.
                EXPECT_EQ(std::string(e.what()).rfind(std::string("Property \"") + c.refused +
                                                          "\" is out of range: the camera's rays would not be finite",
                                                      0),
                          0u)
                    << e.what();
            }
            // Refused cases have no camera, so the ray checks below are skipped.
            continue;
        }
        const SensorType<float, 3> camera(properties);
        // Two opposite corners, the centre, and a point between pixel centres are checked.
        for (const Point2f& p : {Point2f(0.f, 0.f), Point2f(16.f, 8.f), Point2f(8.f, 4.f), Point2f(3.5f, 7.25f)}) {
            const Ray3f ray = camera.generate_ray(p);
            EXPECT_TRUE(ray.direction.allFinite()) << p.transpose();
            EXPECT_NEAR(ray.direction.norm(), 1.f, 1e-5f) << p.transpose();
            EXPECT_TRUE(std::isfinite(ray.min_t) && ray.min_t > 0.f) << p.transpose();
            // max_t may be infinite, but it must never be NaN.
            EXPECT_FALSE(std::isnan(ray.max_t)) << p.transpose();
        }
    }
}

// The camera is held to the range shapes are held to: its position, and the directions its
// transform gives its rays.
TEST(Sensor, TransformsBeyondTheTraceableRangeAreRefused) {
    // The transform is assigned to transform_ directly, and refused is the message prefix, or
    // nullptr when the transform is accepted.
    struct Case {
        Transform44f world_to_camera;
        const char* refused;  // the start of the message, or nullptr: accepted
    };
    // The limit is a magnitude of 1e18: translating by -9e17 passes, but -3e18 puts the camera at
    // 3e18. Scaling by 1e-17 stretches directions by 1e17 and passes, while 1e-19 stretches them
    // by 1e19 and is refused.
    const Case cases[] = {
        {translate(-9e17f, 0.f, 0.f), nullptr},
        {translate(-3e18f, 0.f, 0.f),
         "<sensor>: property \"transform\": the camera position (3e+18, 0, 0) is not finite or beyond the largest "
         "coordinate magnitude 1e+18"},
        {scale(1e-17f, 1e-17f, 1e-17f), nullptr},
        {scale(1e-19f, 1e-19f, 1e-19f),
         "<sensor>: property \"transform\": it stretches the camera's ray directions beyond the largest coordinate "
         "magnitude 1e+18"},
    };
    for (const Case& c : cases) {
        SensorType<float, 3> camera(camera_properties(16, 8, 45.f));
        camera.transform_ = c.world_to_camera;
        if (c.refused == nullptr) {
            // The constructor ran before transform_ was set, so the check is called explicitly
            // here.
            EXPECT_NO_THROW(camera.require_traceable_transform());
            continue;
        }
        try {
            camera.require_traceable_transform();
            ADD_FAILURE() << "no exception for: " << c.refused;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.refused, 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace lumora
