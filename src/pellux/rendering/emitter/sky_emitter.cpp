#include "pellux/rendering/emitter/sky_emitter.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/exception.h"
#include "core/object_factory.h"
#include "pellux/rendering/color_property.h"
#include "pellux/rendering/emitter/sun_position.h"

namespace lumora {

namespace {

// The sky is cooked for a sun at pi/2 - 0.3 (single precision) above the horizon,
// whatever the date, time and place.
constexpr double kCookedSolarElevation = 1.270796298980713;

// Ground albedo, the same for every colour channel, so one model state serves all three.
constexpr float kGroundAlbedo = 0.2f;

// Divides the model's RGB radiance down to a unit luminance scale.
constexpr double kRadianceNormalisation = 106.85698;

float read_turbidity(const PropertySet& properties) {
    const float turbidity = properties.get_property<float>("turbidity", 3.0f);
    // The datasets hold rows for turbidities 1 to 10 only.
    if (!(turbidity >= 1.0f && turbidity <= 10.0f)) {
        throw Exception(fmt::format(
            "The sky's \"turbidity\" must lie between 1 and 10, but it is {}", turbidity));
    }
    return turbidity;
}

float read_stretch(const PropertySet& properties) {
    const float stretch = properties.get_property<float>("stretch", 1.0f);
    if (!(stretch > 0.0f)) {
        throw Exception(
            fmt::format("The sky's \"stretch\" must be greater than 0, but it is {}", stretch));
    }
    return stretch;
}

// The model's radiance is never negative; a negative scale would make it so. The scale
// is a colour factor on the model's radiance and is bounded like a colour.
float read_scale(const PropertySet& properties) {
    const float scale = properties.get_property<float>("scale", 1.0f);
    if (!(scale >= 0.0f)) {
        throw Exception(fmt::format("The sky's \"scale\" must be 0 or more, but it is {}", scale));
    }
    if (scale > kMaxColorComponent) {
        throw Exception(fmt::format("The sky's \"scale\" must be at most {}, but it is {}", kMaxColorComponent, scale));
    }
    return scale;
}

}  // namespace

template <typename ScalarType, unsigned Dimension>
SkyEmitter<ScalarType, Dimension>::SkyEmitter(const PropertySet& properties)
    : scale_(read_scale(properties)),
      turbidity_(read_turbidity(properties)),
      stretch_(read_stretch(properties)),
      sun_(computeSunCoordinates(properties)),
      extend_(properties.get_property<bool>("extend", true)),
      state_(arhosek_rgb_skymodelstate_alloc_init(turbidity_, kGroundAlbedo,
                                                  kCookedSolarElevation)) {}

template <typename ScalarType, unsigned Dimension>
ColorTypeRGB<float, 3> SkyEmitter<ScalarType, Dimension>::evaluate() const {
    return {1.0f, 1.0f, 1.0f};
}

template <typename ScalarType, unsigned Dimension>
ColorTypeRGB<float, 3> SkyEmitter<ScalarType, Dimension>::evaluate(
    const RayType<float, 3>& ray) const {
    const SphericalCoordinatesType<float> direction = fromSphere(ray.direction);
    return sky_radiance(direction.theta, direction.phi);
}

template <typename ScalarType, unsigned Dimension>
ColorTypeRGB<float, 3> SkyEmitter<ScalarType, Dimension>::sky_radiance(float theta,
                                                                       float phi) const {
    float t = theta / stretch_;
    float sin_t = std::sin(t);
    float cos_t = std::cos(t);
    if (cos_t <= 0.0f) {
        if (!extend_) {
            return {0.0f, 0.0f, 0.0f};
        }
        // Look the horizon up just above it, where the model is still defined.
        t = 1.5707954f;
        sin_t = 1.0f;
        cos_t = 9.099629e-7f;
    }

    const float cos_gamma = sin_t * std::sin(sun_.theta) * std::cos(phi - sun_.phi) +
                            cos_t * std::cos(sun_.theta);
    const float gamma = std::acos(std::clamp(cos_gamma, -1.0f, 1.0f));

    ColorTypeRGB<float, 3> radiance;
    for (int channel = 0; channel < 3; ++channel) {
        const float value = static_cast<float>(
            arhosek_tristim_skymodel_radiance(state_.get(), t, gamma, channel) /
            kRadianceNormalisation);
        radiance[channel] = value > 0.0f ? value : 0.0f;
    }

    if (extend_) {
        // Below the horizon the sky fades smoothly to black at the nadir; above it w > 1.
        const float w = 2.0f - 2.0f * theta * 0.31830987f;
        const float fade = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w * w * (3.0f - 2.0f * w));
        radiance *= fade;
    }
    return scale_ * radiance;
}

template class SkyEmitter<float, 3>;

void register_SkyEmitter3f() {
    ObjectFactoryType::instance().register_class<SkyEmitter<float, 3>>("sunsky");
}

}  // namespace lumora
