#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/object.h"
#include "core/property_set.h"
#include "math/aabb.h"
#include "math/frame.h"
#include "math/ray.h"
#include "math/transform.h"
#include "math/vector_types.h"

namespace lumora {

template <typename ScalarType, unsigned Dimension>
class BSDFType;
template <typename ScalarType, unsigned Dimension>
class EmitterType;
template <typename ScalarType, unsigned Dimension>
class ShapeType;

// The hit record that shapes and intersectors fill. Callers create it with every
// member zero; t = +infinity means that nothing was hit.
template <typename ScalarType, unsigned Dimension>
struct MediumEventType {
    PointType<ScalarType, Dimension> p;
    ScalarType t = ScalarType(0);
    FrameType<ScalarType, Dimension> geo_frame;
    FrameType<ScalarType, Dimension> sh_frame;
    PointType<ScalarType, 2> uv;
    // Not owning; valid while the scene lives.
    const ShapeType<ScalarType, Dimension>* shape = nullptr;
};

using MediumEvent3f = MediumEventType<float, 3>;

// No world-space coordinate of a shape may exceed this magnitude. Embree refuses rays whose
// origin lies beyond about 1.8e18, and the edge products of a hit record overflow soon after;
// every intersector must see the same scene, so every shape is held to it.
inline constexpr float kLargestShapeCoordinate = 1e18f;

// Whether every coordinate of p is finite and within kLargestShapeCoordinate. Each one is
// compared on its own: the largest magnitude of a vector may pass over a NaN.
template <typename ScalarType>
bool is_traceable_point(const PointType<ScalarType, 3>& p) {
    for (int k = 0; k < 3; ++k) {
        if (!(std::abs(p[k]) <= ScalarType(kLargestShapeCoordinate))) {
            return false;
        }
    }
    return true;
}

// "<shape filename=\"...\">" for shapes read from a file, else "<shape>": how errors name a shape.
std::string describe_shape(const PropertySet& properties);

// The property "transform"; a matrix that is not finite is refused with an Exception naming the
// shape and the matrix (every point of the shape would be lost).
template <typename ScalarType>
Transform44Type<ScalarType> read_shape_transform(const PropertySet& properties);

// Refuses, naming `shape` and the matrix, a transform whose inverse is not finite: a singular
// one flattens a mesh and gives its normals no direction.
template <typename ScalarType>
void require_invertible_shape_transform(const Transform44Type<ScalarType>& transform, std::string_view shape);

// What every surface shares: its object-to-world transform, its material and
// its optional light source. After loading, shapes are only read, from many
// threads at once.
template <typename ScalarType, unsigned Dimension>
class ShapeTypeBase : public Object {
public:
    // Reads the required property "transform", which must be finite.
    explicit ShapeTypeBase(const PropertySet& properties)
        : transform_(read_shape_transform<ScalarType>(properties)) {}

    // Members go in reverse order: the emitter is released before the BSDF.
    ~ShapeTypeBase() override = default;

    // World-space box of the shape.
    virtual AxisAlignedBoundingBoxType<ScalarType, Dimension> bounds() const = 0;

    // The nearest hit of this shape alone within [ray.min_t, ray.max_t]. On true it
    // has written p, t, both frames and shape, and a triangle mesh also uv (a sphere leaves
    // it as it was); on false the record is unspecified.
    virtual bool intersect(const RayType<ScalarType, Dimension>& ray,
                           MediumEventType<ScalarType, Dimension>& event) const = 0;

    virtual bool is_emitter() const { return emitter_ != nullptr; }

    const Transform44Type<ScalarType>& transform() const { return transform_; }
    // By reference: render tasks call these per bounce, and copying would make every
    // thread bump the same reference counts.
    const std::shared_ptr<BSDFType<ScalarType, Dimension>>& bsdf() const { return bsdf_; }
    const std::shared_ptr<EmitterType<ScalarType, Dimension>>& emitter() const { return emitter_; }

    // Used by the scene loader only, before the intersector is built.
    void set_bsdf(std::shared_ptr<BSDFType<ScalarType, Dimension>> bsdf) { bsdf_ = std::move(bsdf); }
    void set_emitter(std::shared_ptr<EmitterType<ScalarType, Dimension>> emitter) {
        emitter_ = std::move(emitter);
    }

protected:
    Transform44Type<ScalarType> transform_;
    std::shared_ptr<BSDFType<ScalarType, Dimension>> bsdf_;
    std::shared_ptr<EmitterType<ScalarType, Dimension>> emitter_;
};

// The type that shape lists, intersectors and hit records name.
template <typename ScalarType, unsigned Dimension>
class ShapeType : public ShapeTypeBase<ScalarType, Dimension> {
public:
    using ShapeTypeBase<ScalarType, Dimension>::ShapeTypeBase;
    ~ShapeType() override = default;
};

using Shape3f = ShapeType<float, 3>;

}  // namespace lumora
