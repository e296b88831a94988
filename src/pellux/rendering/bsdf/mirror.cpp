/*
 * Reflects the incoming direction about the local z axis with a weight of 1 in every channel, so a
 * mirror path is carried only through sample.
 */
#include "pellux/rendering/bsdf/mirror.h"

#include "core/object_factory.h"

namespace lumora {

Mirror::Mirror(const PropertySet& /*properties*/) {}

Color3f Mirror::sample(BSDFSample3f& record, const Point2f& /*u*/) const {
    // Light arriving from below the surface reflects nothing, and record.wo is then left as it
    // was.
    if (record.wi.z() <= 0.0f) {
        return Color3f(0.0f, 0.0f, 0.0f);
    }
    record.wo = Vector3f(-record.wi.x(), -record.wi.y(), record.wi.z());
    return Color3f(1.0f, 1.0f, 1.0f);
}

float Mirror::pdf(const BSDFSample3f& /*record*/) const { return 0.0f; }

Color3f Mirror::evaluate(const BSDFSample3f& /*record*/) const { return Color3f(0.0f, 0.0f, 0.0f); }

void register_Mirror() {
    ObjectFactoryType::instance().register_class<Mirror>("mirror");
}

}  // namespace lumora
