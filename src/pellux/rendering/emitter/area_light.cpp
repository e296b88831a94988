/*
 * Registers the float, three-dimensional area light under the scene name "area".
 */
#include "pellux/rendering/emitter/area_light.h"

#include "core/object_factory.h"

namespace lumora {

void register_AreaLight3f() {
    ObjectFactoryType::instance().register_class<AreaLight<float, 3>>("area");
}

}  // namespace lumora
