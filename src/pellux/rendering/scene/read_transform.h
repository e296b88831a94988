#pragma once

#include <pugixml.hpp>

#include "math/transform.h"

namespace lumora {

// The steps of a transform element, in document order; each later step applies on
// top of the earlier ones, and a matrix step replaces what came before it.
template <unsigned Dimension>
Transform44Type<float> read_transform(const pugi::xml_node& node);

template <>
Transform44Type<float> read_transform<3>(const pugi::xml_node& node);

}  // namespace lumora
