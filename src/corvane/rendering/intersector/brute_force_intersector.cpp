/*
 * Tests each ray against every shape in turn and keeps the nearest hit.
 * build_acceleration_structure only stores the list, so it must run before intersect. The float 3D
 * class is instantiated here and registered with the factory as "brute_force".
 */
#include "corvane/rendering/intersector/brute_force_intersector.h"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/logging/logging.h"
#include "core/object_factory.h"

namespace lumora {

template <typename ScalarType, unsigned Dimension>
BruteForceIntersector<ScalarType, Dimension>::BruteForceIntersector(const PropertySet& /*properties*/) {
    log_info("Using brute force intersector");
}

template <typename ScalarType, unsigned Dimension>
std::string BruteForceIntersector<ScalarType, Dimension>::to_string() const {
    return "BruteForceIntersector";
}

template <typename ScalarType, unsigned Dimension>
void BruteForceIntersector<ScalarType, Dimension>::build_acceleration_structure(
    std::vector<std::shared_ptr<ShapeType<ScalarType, Dimension>>> shapes) {
    shapes_ = std::move(shapes);
}

template <typename ScalarType, unsigned Dimension>
bool BruteForceIntersector<ScalarType, Dimension>::intersect(
    const RayType<ScalarType, Dimension>& ray, MediumEventType<ScalarType, Dimension>& event) const {
    // Starting at infinity lets any finite hit replace it.
    event.t = std::numeric_limits<ScalarType>::infinity();
    for (const auto& shape : shapes_) {
        // A shape may scribble on the record even when it misses.
        MediumEventType<ScalarType, Dimension> local{};
        if (shape->intersect(ray, local) && local.t < event.t) {
            event = local;
        }
    }
    // True exactly when some hit lowered t to a finite value, since infinity exceeds max().
    return event.t <= std::numeric_limits<ScalarType>::max();
}

// The member definitions live only in this file, so only this instantiation links.
template class BruteForceIntersector<float, 3>;

void register_BruteForceIntersector3f() {
    // register_class throws if the name is already taken.
    ObjectFactoryType::instance().register_class<BruteForceIntersector<float, 3>>("brute_force");
}

}  // namespace lumora
