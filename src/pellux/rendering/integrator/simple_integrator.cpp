/*
 * Shades each camera hit with the direct light of one point light. A shadow ray from the hit
 * toward the light decides visibility, and an unblocked hit gets energy / (4 pi^2 d^2) times the
 * clamped cosine between the shading normal and the light direction. Position and energy are read
 * once at construction, and trace keeps no state.
 */
#include "pellux/rendering/integrator/simple_integrator.h"

#include <cmath>

#include <fmt/format.h>

#include "core/object_factory.h"
#include "pellux/rendering/color_property.h"
#include "math/math_format.h"
#include "pellux/rendering/intersector/intersector.h"

namespace lumora {
template <typename T>
SimpleIntegrator<T>::SimpleIntegrator(const PropertySet& properties)
    : position_(properties.get_property<PointType<T, 3>>("position")),
      energy_(read_color(properties, "integrator type=\"simple\"", "energy")) {}

template <typename T>
ColorTypeRGB<float, 3> SimpleIntegrator<T>::trace(const SceneType<T, 3>* scene,
                                                  SamplerType<T>* /*sampler*/,
                                                  const RayType<T, 3>& ray, int /*depth*/,
                                                  float* /*aovs*/) const {
    const ColorTypeRGB<float, 3> black(0.0f, 0.0f, 0.0f);
    MediumEventType<T, 3> me{};
    if (!scene->intersector->intersect(ray, me)) {
        return black;
    }

    VectorType<T, 3> d = position_ - me.p;
    const T dist = d.norm();
    // A hit exactly at the light leaves d as the zero vector rather than dividing by zero.
    if (dist * dist > 0) {
        d = d / dist;
    }
    // The shadow ray runs the full distance to the light, measured from the hit point.
    const RayType<T, 3> shadow_ray(me.p + T(1e-5) * d, d, T(0), dist);
    MediumEventType<T, 3> shadow_me{};
    // Any hit along the shadow ray counts as an occluder, with no partial transmission, so the
    // result is either full light or black.
    if (scene->intersector->intersect(shadow_ray, shadow_me)) {
        return black;
    }

    const VectorType<T, 3> l = normalize_or_zero(VectorType<T, 3>(position_ - me.p));
    const VectorType<T, 3> n = normalize_or_zero(VectorType<T, 3>(me.sh_frame.n));
    const T n_dot_l = n.dot(l);
    const T cos_theta = n_dot_l > 0 ? n_dot_l : T(0);  // also takes NaN to 0
    const T distance_squared = (me.p - position_).squaredNorm();

    // Radiant intensity of the light times the cosine-weighted irradiance factor,
    // energy / (4 pi^2 d^2) * cos.
    constexpr float inverse_four_pi_squared = 0.025330294f;
    const float inverse_distance_squared = 1.0f / distance_squared;
    ColorTypeRGB<float, 3> result;
    for (int c = 0; c < 3; ++c) {
        // 1 / (4 pi^2) = 1 / 39.478 = 0.02533. Example: energy 100, d = 2 and cos 1 give 100 *
        // 0.02533 / 4 = 0.633 per channel.
        result[c] = energy_[c] * inverse_four_pi_squared * inverse_distance_squared * cos_theta;
    }
    return result;
}

template <typename T>
std::string SimpleIntegrator<T>::to_string() const {
    return fmt::format("SimpleIntegrator[\n  position = {}\n  energy = {}\n]", position_, energy_);
}

template class SimpleIntegrator<float>;

void register_SimpleIntegrator3f() {
    ObjectFactoryType::instance().register_class<SimpleIntegrator<float>>("simple");
}

}  // namespace lumora
