#pragma once

#include "core/object.h"
#include "core/property_set.h"
#include "math/vector_types.h"

namespace lumora {

// Pixel reconstruction filter: the weight of a sample at an offset (pixel
// centre minus sample position, in pixels) and how far a sample reaches.
// Immutable after construction; evaluate is called from every render task.
template <typename T>
class ReconstructionFilterType : public Object {
public:
    // Reads "radius" (default (2, 2)); a radius outside [kMinRadius, kMaxRadius] is refused.
    explicit ReconstructionFilterType(const PropertySet& properties);

    // Radii in pixels with which every sample weighs in the pixel it was taken in. A
    // sample lies up to half a pixel from that pixel's centre (kLargestSampleOffset), so
    // a smaller radius leaves out the samples near a pixel's edges, and a pixel whose
    // samples all fell there stays black. From 2^24 on, adding the radius to a pixel
    // coordinate no longer moves it, and beyond, box and tent weights underflow to 0;
    // such a footprint covers any film.
    static constexpr T kMinRadius = T(0.5);
    static constexpr T kMaxRadius = T(0x1p24);
    ~ReconstructionFilterType() override = default;

    virtual T evaluate(const PointType<T, 2>& offset) const = 0;

    // Every filter's weight is a product of one term per axis,
    //     evaluate((x, y)) == (term_y(y) * term_x(x)) / weight_divisor()
    // bit for bit, so the film evaluates each axis once per sample instead of
    // the whole weight once per pixel. axis_terms writes, for count pixels from
    // first_pixel on along the axis (0: x, 1: y), the term at the offset from
    // the sample coordinate to the pixel centre, (float(pixel) + 0.5) - sample.
    virtual void axis_terms(int axis, int first_pixel, int count, T sample, T* terms) const = 0;
    T weight_divisor() const { return weight_divisor_; }

    VectorType<T, 2> radius_;

protected:
    // 1 unless the weight is divided by something after the product (box and tent).
    T weight_divisor_ = T(1);
};

using ReconstructionFilter = ReconstructionFilterType<float>;

extern template class ReconstructionFilterType<float>;

}  // namespace lumora
