/*
 * Packs an element's scalar properties into one row layout and finds properties by name.
 */
#include "pellux/rendering/shape/ply/ply_element.h"

#include <cstring>

namespace lumora::miniply {

void PLYElement::calculate_offsets() {
    fixed_size = true;
    row_stride = 0;
    for (PLYProperty& property : properties) {
        if (property.is_list()) {
            fixed_size = false;
            // List values live in list_data, not in the row: with float x, y, z and one list, the
            // offsets are 0, 4, 8 and row_stride is 12.
            property.offset = 0;
            continue;
        }
        property.offset = row_stride;
        row_stride += property_size(property.type);
    }
}

std::uint32_t PLYElement::find_property(const char* name) const {
    for (std::uint32_t i = 0; i < properties.size(); ++i) {
        if (std::strcmp(properties[i].name.c_str(), name) == 0) {
            return i;
        }
    }
    return kInvalidIndex;
}

}  // namespace lumora::miniply
