/*
 * Registers the float, three-dimensional constant environment emitter under the scene name
 * "constant".
 */
#include "pellux/rendering/emitter/constant_environment_emitter.h"

#include "core/object_factory.h"

namespace lumora {

void register_ConstantEnvironmentEmitter3f() {
    ObjectFactoryType::instance().register_class<ConstantEnvironmentEmitter<float, 3>>("constant");
}

}  // namespace lumora
