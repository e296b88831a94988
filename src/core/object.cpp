/*
 * Supplies the base plugin defaults: add_child always throws std::runtime_error, and to_string
 * returns a generic placeholder.
 */
#include "core/object.h"

#include <stdexcept>

namespace lumora {

void Object::add_child(Object* /*child*/) {
    throw std::runtime_error("This object type does not support children.");
}

std::string Object::to_string() const {
    return "An object. Implement the to_string method to improve this description.";
}

}  // namespace lumora
