#pragma once

#include <cstdint>

#include "pellux/rendering/shape/ply/ply_element.h"

namespace lumora::miniply {

// True when values of type from can be copied byte for byte as values of type to: the same
// type, or signed and unsigned integers of one size.
inline bool compatible_types(PLYPropertyType from, PLYPropertyType to) {
    const auto a = static_cast<std::uint32_t>(from);
    const auto b = static_cast<std::uint32_t>(to);
    return a == b || (a < static_cast<std::uint32_t>(PLYPropertyType::Float) &&
                      b < static_cast<std::uint32_t>(PLYPropertyType::Float) && (a ^ 1u) == b);
}

// Converts one value (host byte order) of source_type into destination_type: integers keep
// their low bits, floating-point values are truncated toward zero (a value that does not fit
// the intermediate integer becomes its minimum, as the x86 conversion gives). None on either
// side writes nothing.
void copy_and_convert(void* destination, PLYPropertyType destination_type, const void* source,
                      PLYPropertyType source_type);

template <typename T>
T copy_and_convert_to(const void* source, PLYPropertyType source_type);

template <>
std::int32_t copy_and_convert_to<std::int32_t>(const void* source, PLYPropertyType source_type);

}  // namespace lumora::miniply
