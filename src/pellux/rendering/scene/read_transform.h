#pragma once

#include <functional>

#include <pugixml.hpp>

#include "math/transform.h"

namespace lumora {

// A child element of a transform that is no step; it is skipped.
using UnknownTransformStep = std::function<void(const pugi::xml_node& step)>;

// The steps of a transform element, in document order; each later step applies on
// top of the earlier ones, and a matrix step replaces what came before it. Child elements
// that are no step are handed to unknown_step, when given.
template <unsigned Dimension>
Transform44Type<float> read_transform(const pugi::xml_node& node, const UnknownTransformStep& unknown_step = {});

template <>
Transform44Type<float> read_transform<3>(const pugi::xml_node& node, const UnknownTransformStep& unknown_step);

}  // namespace lumora
