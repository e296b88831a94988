/*
 * Renders ambient occlusion. A camera ray that misses returns the background colour. A ray that
 * hits casts one occlusion ray into the hemisphere facing the camera and returns black if that ray
 * is blocked within the ray length, white otherwise. The settings are read once at construction
 * and trace changes none of them.
 */
#include "pellux/rendering/integrator/ambient_occlusion.h"

#include <cmath>

#include <fmt/format.h>

#include "core/object_factory.h"
#include "pellux/rendering/color_property.h"
#include "math/frame.h"
#include "math/warp.h"
#include "pellux/rendering/integrator/path_tracing.h"
#include "pellux/rendering/intersector/intersector.h"
#include "pellux/rendering/sampler.h"

namespace lumora {

template <typename ScalarType, unsigned Dimension>
AmbientOcclusion<ScalarType, Dimension>::AmbientOcclusion(const PropertySet& properties)
    : background_color_(read_color(properties, "integrator type=\"ambient_occlusion\"", "background_color",
                                   ColorTypeRGB<float, 3>(0.0f, 0.0f, 0.0f))),
      cos_sample_(properties.get_property<bool>("cos_sample", false)),
      ray_length_(properties.get_property<float>("length", 10.0f)) {}

template <typename ScalarType, unsigned Dimension>
ColorTypeRGB<float, 3> AmbientOcclusion<ScalarType, Dimension>::trace(
    const SceneType<ScalarType, Dimension>* scene, SamplerType<ScalarType>* sampler,
    const RayType<ScalarType, Dimension>& ray, int /*depth*/, float* /*aovs*/) const {
    using Vector = VectorType<ScalarType, Dimension>;

    MediumEventType<ScalarType, Dimension> me{};
    // A miss returns before the sampler is touched, so no sampler values are drawn for that
    // sample.
    if (!scene->intersector->intersect(ray, me)) {
        return background_color_;
    }

    // Occlusion is sought on the side the camera ray came from.
    FrameType<ScalarType, Dimension> frame = me.sh_frame;
    const Vector towards_camera = -ray.direction;
    // The test is negated, so a direction exactly perpendicular to the geometric normal, or a NaN
    // product, also flips the frame.
    if (!(towards_camera.dot(me.geo_frame.n) > 0)) {
        frame.s = -frame.s;
        frame.t = -frame.t;
        frame.n = -frame.n;
    }

    // Two sampler values pick a direction in the frame's local coordinates. Cosine sampling
    // favours directions near the normal; otherwise every direction in the hemisphere is equally
    // likely.
    const PointType<ScalarType, 2> u = sampler->next_2d();
    const Vector local = cos_sample_ ? warp_uniform_square_to_cosine_hemisphere(u)
                                     : warp_uniform_square_to_uniform_hemisphere(u);
    const Vector v = frame.to_world(local);

    // The origin is moved 1e-4 along the direction so the ray does not hit its own surface. The
    // ray length caps how far away an occluder still counts.
    const RayType<ScalarType, Dimension> occlusion_ray =
        continuation_ray(me.p, v, ScalarType(1e-4), ScalarType(0), ScalarType(ray_length_));
    MediumEventType<ScalarType, Dimension> occluder{};
    if (scene->intersector->intersect(occlusion_ray, occluder)) {
        return ColorTypeRGB<float, 3>(0.0f, 0.0f, 0.0f);
    }
    return ColorTypeRGB<float, 3>(1.0f, 1.0f, 1.0f);
}

template <typename ScalarType, unsigned Dimension>
std::string AmbientOcclusion<ScalarType, Dimension>::to_string() const {
    // Only the ray length is reported; the background colour and sampling mode are not.
    return fmt::format("AmbientOcclusion[\n  ray_length = {}\n]", ray_length_);
}

template class AmbientOcclusion<float, 3>;

void register_AmbientOcclusion3f() {
    ObjectFactoryType::instance().register_class<AmbientOcclusion<float, 3>>("ambient_occlusion");
}

}  // namespace lumora
