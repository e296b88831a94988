#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/property_set.h"
#include "math/ray.h"
#include "pellux/rendering/intersector/intersector.h"
#include "pellux/rendering/shape/shape.h"

namespace lumora {

// Asks every shape for every ray; works with every kind of shape.
template <typename ScalarType, unsigned Dimension>
class BruteForceIntersector : public IntersectorType<ScalarType, Dimension> {
public:
    // Has no properties.
    explicit BruteForceIntersector(const PropertySet& properties);
    ~BruteForceIntersector() override = default;

    std::string to_string() const override;

    void build_acceleration_structure(
        std::vector<std::shared_ptr<ShapeType<ScalarType, Dimension>>> shapes) override;

    // Of two shapes at the same distance the earlier one in the list keeps the hit.
    bool intersect(const RayType<ScalarType, Dimension>& ray,
                   MediumEventType<ScalarType, Dimension>& event) const override;

private:
    std::vector<std::shared_ptr<ShapeType<ScalarType, Dimension>>> shapes_;
};

using BruteForceIntersector3f = BruteForceIntersector<float, 3>;

void register_BruteForceIntersector3f();

}  // namespace lumora
