#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/object.h"
#include "math/ray.h"
#include "pellux/rendering/shape/shape.h"

namespace lumora {

// Answers which surface a ray meets first. Built once over the scene's shapes,
// then queried from every render task at once without locks.
template <typename ScalarType, unsigned Dimension>
class IntersectorType : public Object {
public:
    ~IntersectorType() override = default;

    // A fixed class name per implementation.
    std::string to_string() const override = 0;

    // Called once with the scene's shapes in scene-file order; a shape's position in
    // this list is its shape index.
    virtual void build_acceleration_structure(
        std::vector<std::shared_ptr<ShapeType<ScalarType, Dimension>>> shapes) = 0;

    // Sets event.t to +infinity, then looks for the nearest hit. On a hit fills the
    // record and returns true; on a miss returns false and leaves every member other
    // than t as the caller had it.
    virtual bool intersect(const RayType<ScalarType, Dimension>& ray,
                           MediumEventType<ScalarType, Dimension>& event) const = 0;
};

using Intersector3f = IntersectorType<float, 3>;

}  // namespace lumora
