#pragma once

#include <memory>

#include "core/property_set.h"
#include "pellux/rendering/emitter/emitter.h"
#include "pellux/rendering/emitter/hosek_wilkie_sky_model.h"
#include "pellux/rendering/emitter/spherical_coordinates.h"

namespace lumora {

// An analytic daylight sky (Hosek-Wilkie, RGB) with the sun placed from a date,
// a time and a place on Earth. y is up; north is -z and east +x.
//
// The sky's gradient is always cooked for a sun 72.8 degrees above the horizon;
// the computed sun position only sets the angle between a direction and the sun.
template <typename ScalarType, unsigned Dimension>
class SkyEmitter : public EmitterType<ScalarType, Dimension> {
public:
    explicit SkyEmitter(const PropertySet& properties);

    // Attached to a shape, the sky makes it a white area light.
    ColorTypeRGB<float, 3> evaluate() const override;

    ColorTypeRGB<float, 3> evaluate(const RayType<float, 3>& ray) const override;

    // Radiance of the sky direction at polar angle theta from +y and azimuth phi.
    ColorTypeRGB<float, 3> sky_radiance(float theta, float phi) const;

private:
    struct StateDeleter {
        void operator()(ArHosekSkyModelState* state) const { arhosekskymodelstate_free(state); }
    };

    // Read in this order, so the first bad property is the one reported.
    float scale_;
    float turbidity_;
    float stretch_;
    SphericalCoordinatesType<float> sun_;
    bool extend_;
    std::unique_ptr<ArHosekSkyModelState, StateDeleter> state_;
};

using SkyEmitter3f = SkyEmitter<float, 3>;

void register_SkyEmitter3f();

}  // namespace lumora
