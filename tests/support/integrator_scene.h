#pragma once

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/property_set.h"
#include "corvane/rendering/intersector/brute_force_intersector.h"
#include "math/transform.h"
#include "pellux/rendering/box_filter.h"
#include "pellux/rendering/bsdf/bsdf.h"
#include "pellux/rendering/bsdf/dielectric.h"
#include "pellux/rendering/bsdf/dielectric2.h"
#include "pellux/rendering/bsdf/diffuse.h"
#include "pellux/rendering/bsdf/mirror.h"
#include "pellux/rendering/constant_sampler.h"
#include "pellux/rendering/emitter/area_light.h"
#include "pellux/rendering/emitter/constant_environment_emitter.h"
#include "pellux/rendering/film.h"
#include "pellux/rendering/independent_sampler.h"
#include "pellux/rendering/integrator/integrator.h"
#include "pellux/rendering/scene_type.h"
#include "pellux/rendering/sensor.h"
#include "pellux/rendering/shape/sphere.h"
#include "support/transforms.h"

// Scenes built in code for the integrator tests: spheres behind the
// brute-force intersector, seen by a camera at the origin looking along +z
// (x right, y up), whose film has one box-filtered sample per pixel centre.
namespace lumora::test {

inline std::shared_ptr<BSDFType3f> diffuse(const Color3f& reflectance) {
    PropertySet properties;
    properties.add_property("reflectance", reflectance);
    return std::make_shared<Diffuse>(properties);
}

inline std::shared_ptr<BSDFType3f> mirror() { return std::make_shared<Mirror>(PropertySet()); }

// The class registered as "dielectric2": reflects and refracts from both sides.
inline std::shared_ptr<BSDFType3f> dielectric_with_internal_reflection() {
    return std::make_shared<Dielectric>(PropertySet());
}

// The class registered as "dielectric": no reflection from inside.
inline std::shared_ptr<BSDFType3f> dielectric_without_internal_reflection() {
    return std::make_shared<Dielectric2>(PropertySet());
}

inline std::shared_ptr<EmitterType3f> area_light(const Color3f& radiance) {
    PropertySet properties;
    properties.add_property("radiance", radiance);
    return std::make_shared<AreaLight3f>(properties);
}

inline std::shared_ptr<EmitterType3f> constant_environment(const Color3f& radiance) {
    PropertySet properties;
    properties.add_property("radiance", radiance);
    return std::make_shared<ConstantEnvironmentEmitter3f>(properties);
}

inline std::shared_ptr<Shape3f> sphere(const Point3f& centre, float radius,
                                       std::shared_ptr<BSDFType3f> bsdf,
                                       std::shared_ptr<EmitterType3f> emitter = nullptr) {
    PropertySet properties;
    properties.add_property("transform", translate(centre.x(), centre.y(), centre.z()));
    properties.add_property("radius", radius);
    auto shape = std::make_shared<Sphere3f>(properties);
    shape->set_bsdf(std::move(bsdf));
    if (emitter) {
        shape->set_emitter(std::move(emitter));
    }
    return shape;
}

inline std::unique_ptr<Sampler> deterministic_sampler(int sample_count = 1) {
    PropertySet properties;
    properties.add_property("sample_count", sample_count);
    properties.add_property("deterministic_seed", true);
    return std::make_unique<IndependentSamplerType<float>>(properties);
}

inline std::shared_ptr<Sampler> pixel_centre_sampler(int sample_count = 1) {
    PropertySet properties;
    properties.add_property("sample_count", sample_count);
    return std::make_shared<ConstantSamplerType<float>>(properties);
}

struct CameraSettings {
    int width = 16;
    int height = 12;
    float fov_degrees = 60.0f;  // horizontal
};

inline std::shared_ptr<Sensor3f> camera(const CameraSettings& settings) {
    PropertySet filter_properties;
    filter_properties.add_property("radius", Vector2f(0.5f, 0.5f));
    PropertySet film_properties;
    film_properties.add_property("width", settings.width);
    film_properties.add_property("height", settings.height);
    film_properties.add_property<std::shared_ptr<Object>>(
        "filter", std::make_shared<BoxFilterType<float>>(filter_properties));
    film_properties.add_property("filename", std::string("image.exr"));
    PropertySet sensor_properties;
    sensor_properties.add_property<std::shared_ptr<Object>>("film",
                                                            std::make_shared<Film>(film_properties));
    sensor_properties.add_property("fov", settings.fov_degrees);
    return std::make_shared<Sensor3f>(sensor_properties);
}

// A scene of `shapes` with an optional scene-level emitter, ready for trace
// calls; add a camera, an integrator and a sampler to render it.
inline std::shared_ptr<Scene3f> scene_of(std::vector<std::shared_ptr<Shape3f>> shapes,
                                         std::shared_ptr<EmitterType3f> environment = nullptr) {
    auto scene = std::make_shared<Scene3f>();
    scene->shapes = std::move(shapes);
    scene->intersector = std::make_shared<BruteForceIntersector3f>(PropertySet());
    scene->intersector->build_acceleration_structure(scene->shapes);
    scene->environment_emitter = std::move(environment);
    return scene;
}

inline Ray3f ray_from(const Point3f& origin, const Vector3f& direction) {
    return Ray3f(origin, direction.normalized(), 0.0f, std::numeric_limits<float>::infinity());
}

// The camera ray through the centre of pixel (x, y) in camera = world space,
// from the field of view alone: x right, y up, square pixels.
inline Eigen::Vector3d pixel_centre_direction(const CameraSettings& settings, int x, int y) {
    const double tan_half = std::tan(settings.fov_degrees * std::numbers::pi / 360.0);
    const double aspect = static_cast<double>(settings.width) / settings.height;
    const double ndc_x = 2.0 * (x + 0.5) / settings.width - 1.0;
    const double ndc_y = 1.0 - 2.0 * (y + 0.5) / settings.height;
    return Eigen::Vector3d(ndc_x * tan_half, ndc_y * tan_half / aspect, 1.0).normalized();
}

// Nearest positive distance along the unit direction d from the origin to the
// sphere, or nothing.
inline std::optional<double> distance_to_sphere(const Eigen::Vector3d& d, const Eigen::Vector3d& centre,
                                                double radius) {
    const double along = d.dot(centre);
    const double miss_squared = centre.squaredNorm() - along * along;
    if (miss_squared > radius * radius) {
        return std::nullopt;
    }
    const double t = along - std::sqrt(radius * radius - miss_squared);
    return t > 0.0 ? std::optional<double>(t) : std::nullopt;
}

}  // namespace lumora::test
