/*
 * Lambertian BSDF whose reflectance comes from a texture: either the object given as "texture" or
 * a constant built from a checked "reflectance" colour. sample draws cosine-weighted directions
 * and returns the reflectance as weight. pdf gives the matching cos/pi density, and evaluate gives
 * reflectance over pi when both directions are above the surface.
 */
#include "pellux/rendering/bsdf/diffuse.h"

#include <algorithm>
#include <cmath>

#include "core/exception.h"
#include "core/object_factory.h"
#include "math/constants.h"
#include "math/warp.h"
#include "pellux/rendering/shape/shape.h"
#include "pellux/rendering/texture/spectrum_constant_texture.h"

namespace lumora {
namespace {

// "texture" wins over "reflectance" and must be a Texture2D, otherwise this throws. Without it,
// each channel must lie in [0,1], white by default; e.g. (0.5, 1.2, 0) fails on green.
std::shared_ptr<Texture2D> texture_from(const PropertySet& properties) {
    if (properties.has_property("texture")) {
        auto texture = std::dynamic_pointer_cast<Texture2D>(
            properties.get_property<std::shared_ptr<Object>>("texture"));
        if (!texture) {
            throw Exception(
                "The \"texture\" of a diffuse BSDF must be a texture (bitmap, checkerboard or "
                "mix_texture).");
        }
        return texture;
    }
    const Color3f reflectance =
        properties.get_property<Color3f>("reflectance", Color3f(1.0f, 1.0f, 1.0f));
    for (int c = 0; c < 3; ++c) {
        if (reflectance[c] < 0.0f) {
            throw Exception(
                "Invalid reflectance value - must be in the range [0,1]. Negative values not "
                "allowed.");
        }
        if (reflectance[c] > 1.0f) {
            throw Exception(
                "Invalid reflectance value - must be in the range [0,1]. Value greater than 1 are "
                "not allowed.");
        }
    }
    return std::make_shared<SpectrumConstantTexture>(reflectance);
}

}  // namespace

Diffuse::Diffuse(const PropertySet& properties) : texture_(texture_from(properties)) {}

Color3f Diffuse::sample(BSDFSample3f& record, const Point2f& u) const {
    // record.medium_event must be non-null, since the texture is looked up at the hit's uv.
    record.wo = warp_uniform_square_to_cosine_hemisphere(u);
    // f = R/pi, cos and the density cos/pi cancel: the weight is R.
    return texture_->evaluate(TextureSample{record.medium_event->uv});
}

float Diffuse::pdf(const BSDFSample3f& record) const {
    // Directions below the surface have zero density; wo.z == 0 passes but yields a cosine of 0.
    if (record.wo.z() < 0.0f) {
        return 0.0f;
    }
    // The ratio is at most 1 for a direction with a length; the clamp covers the rest.
    const float cos_theta = std::min(record.wo.z() / record.wo.norm(), 1.0f);
    // E.g. wo = (0, 0, 2) gives cosine 1 and density 1/pi ≈ 0.318; wo need not be unit length.
    return cos_theta * kInvPi;
}

Color3f Diffuse::evaluate(const BSDFSample3f& record) const {
    // Both directions must be strictly above the surface, otherwise the value is zero.
    if (record.wi.z() <= 0.0f || record.wo.z() <= 0.0f) {
        return Color3f(0.0f, 0.0f, 0.0f);
    }
    return texture_->evaluate(TextureSample{Point2f(0.0f, 0.0f)}) * kInvPi;
}

void register_Diffuse() {
    ObjectFactoryType::instance().register_class<Diffuse>("diffuse");
}

}  // namespace lumora
