#pragma once

#include <pugixml.hpp>

#include "core/property_set.h"

namespace lumora {

// Typed property elements (integer, float, boolean, string, point, vector, rgb) of
// one scene-file element, read group by group in that order.
PropertySet read_all_properties(const pugi::xml_node& node);
void read_all_properties(const pugi::xml_node& node, PropertySet& properties);

}  // namespace lumora
