// Getting values out of the loaded current element: property lookup, scalar and list
// extraction with type conversion, and polygon triangulation.

#include <algorithm>
#include <cstring>

#include "pellux/rendering/shape/ply/copy_and_convert.h"
#include "pellux/rendering/shape/ply/ply_reader.h"
#include "pellux/rendering/shape/ply/triangulate_polygon.h"

namespace lumora::miniply {

// Writes the index of each name, in order, to consecutive slots of out. It stops at the first
// missing name, so the slots before it are already written when false comes back. It needs a
// current element.
bool PLYReader::find_properties(std::uint32_t* out, std::initializer_list<const char*> names) const {
    const PLYElement* current = element();
    if (current == nullptr) {
        return false;
    }
    for (const char* name : names) {
        *out = current->find_property(name);
        if (*out == kInvalidIndex) {
            return false;
        }
        ++out;
    }
    return true;
}

// Fills out with the indices of x, y and z in that order.
bool PLYReader::find_pos(std::uint32_t out[3]) const { return find_properties(out, {"x", "y", "z"}); }

bool PLYReader::find_normal(std::uint32_t out[3]) const {
    return find_properties(out, {"nx", "ny", "nz"});
}

// The naming pairs are tried in order and the first pair with both names present wins; found keeps
// out untouched when a pair is only half present.
bool PLYReader::find_texcoord(std::uint32_t out[2]) const {
    static constexpr const char* kPairs[][2] = {
        {"u", "v"}, {"s", "t"}, {"texture_u", "texture_v"}, {"texture_s", "texture_t"}};
    for (const auto& pair : kPairs) {
        std::uint32_t found[2];
        if (find_properties(found, {pair[0], pair[1]})) {
            out[0] = found[0];
            out[1] = found[1];
            return true;
        }
    }
    return false;
}

bool PLYReader::find_indices(std::uint32_t out[1]) const {
    // vertex_indices is preferred; vertex_index is tried only when it is missing.
    return find_properties(out, {"vertex_indices"}) || find_properties(out, {"vertex_index"});
}

// Writes count rows of n values each, converted to type, so destination must hold count × n ×
// property_size(type) bytes. Every index must name a scalar property of the loaded element.
bool PLYReader::extract_properties(const std::uint32_t* indices, std::uint32_t n,
                                   PLYPropertyType type, void* destination) const {
    const PLYElement* current = element();
    if (current == nullptr || !element_loaded_ || n == 0) {
        return false;
    }
    bool convert = false;
    for (std::uint32_t k = 0; k < n; ++k) {
        // Lists have no place in the packed rows.
        if (indices[k] >= current->properties.size() || current->properties[indices[k]].is_list()) {
            return false;
        }
        // One incompatible property sends every value through conversion.
        convert = convert || !compatible_types(current->properties[indices[k]].type, type);
    }

    const std::uint8_t* source = element_data_.data();
    auto* out = static_cast<std::uint8_t*>(destination);
    const std::size_t stride = current->row_stride;
    const std::uint32_t value_size = property_size(type);

    if (convert) {
        for (std::uint32_t row = 0; row < current->count; ++row) {
            for (std::uint32_t k = 0; k < n; ++k) {
                const PLYProperty& property = current->properties[indices[k]];
                // Converts value by value, reading each property at its offset within the row.
                copy_and_convert(out, type, source + row * stride + property.offset, property.type);
                out += value_size;
            }
        }
        return true;
    }

    // Contiguous means each requested offset follows the one before by value_size, in the order
    // given.
    const std::uint32_t first_offset = current->properties[indices[0]].offset;
    std::uint32_t run_end = first_offset;
    bool contiguous = true;
    for (std::uint32_t k = 0; k < n; ++k) {
        if (current->properties[indices[k]].offset != run_end) {
            contiguous = false;
            break;
        }
        run_end += value_size;
    }
    // Example: float x, y, z at offsets 0, 4 and 8 with stride 12 give run_end 12, so the whole
    // buffer is copied at once; with stride 16 each row copies 12 bytes instead.
    if (contiguous && first_offset == 0 && run_end == stride) {
        // An element of no rows has no data: memcpy must not see its null pointers.
        if (!element_data_.empty()) {
            std::memcpy(out, source, element_data_.size());
        }
    } else if (contiguous) {
        const std::size_t run = run_end - first_offset;
        for (std::uint32_t row = 0; row < current->count; ++row) {
            std::memcpy(out + row * run, source + row * stride + first_offset, run);
        }
    } else {
        // Scattered or reordered offsets are copied one value at a time.
        for (std::uint32_t row = 0; row < current->count; ++row) {
            for (std::uint32_t k = 0; k < n; ++k) {
                std::memcpy(out, source + row * stride + current->properties[indices[k]].offset,
                            value_size);
                out += value_size;
            }
        }
    }
    return true;
}

// Returns one count per row from the property's row_count; the pointer is valid until next_element
// frees that vector.
const std::uint32_t* PLYReader::get_list_counts(std::uint32_t property) const {
    const PLYElement* current = element();
    if (current == nullptr || !element_loaded_ || property >= current->properties.size() ||
        !current->properties[property].is_list()) {
        return nullptr;
    }
    return current->properties[property].row_count.data();
}

// Copies every row's values back to back, so destination must hold the sum of the counts times
// property_size(type); lists with no values return true without writing anything.
bool PLYReader::extract_list_property(std::uint32_t property, PLYPropertyType type,
                                      void* destination) const {
    const PLYElement* current = element();
    if (current == nullptr || !element_loaded_ || property >= current->properties.size() ||
        !current->properties[property].is_list()) {
        return false;
    }
    const PLYProperty& list = current->properties[property];
    if (list.list_data.empty()) {
        return true;
    }
    if (compatible_types(list.type, type)) {
        std::memcpy(destination, list.list_data.data(), list.list_data.size());
        return true;
    }
    const std::uint32_t source_size = property_size(list.type);
    const std::uint32_t destination_size = property_size(type);
    auto* out = static_cast<std::uint8_t*>(destination);
    // i steps through the source by its own type size while out steps by the destination size.
    for (std::size_t i = 0; i < list.list_data.size(); i += source_size) {
        copy_and_convert(out, type, list.list_data.data() + i, list.type);
        out += destination_size;
    }
    return true;
}

// Each face of n corners gives n − 2 triangles: counts 3, 4 and 5 give 1 + 2 + 3 = 6. Faces with
// fewer than three corners add nothing, the sum saturates at 0xFFFFFFFF, and anything other than a
// list gives 0.
std::uint32_t PLYReader::num_triangles(std::uint32_t property) const {
    const std::uint32_t* counts = get_list_counts(property);
    if (counts == nullptr) {
        return 0;
    }
    std::uint64_t triangles = 0;
    for (std::uint32_t row = 0; row < num_rows(); ++row) {
        if (counts[row] > 2) {
            triangles += counts[row] - 2;
        }
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(triangles, 0xFFFFFFFFu));
}

bool PLYReader::requires_triangulation(std::uint32_t property) const {
    const std::uint32_t* counts = get_list_counts(property);
    if (counts == nullptr) {
        return false;
    }
    const std::uint32_t rows = num_rows();
    // True as soon as one face has a count other than 3.
    return std::any_of(counts, counts + rows, [](std::uint32_t count) { return count != 3; });
}

// Each polygon of n corners becomes n − 2 triangles of three indices, written back to back;
// positions and vertex_count go to triangulate_polygon with the corner indices.
bool PLYReader::extract_triangles(std::uint32_t property, const float* positions,
                                  std::uint32_t vertex_count, PLYPropertyType type,
                                  void* destination) const {
    const std::uint32_t* counts = get_list_counts(property);
    // A missing list, an element with no rows or all-triangle faces need no triangulation, so the
    // list is copied as it is.
    if (counts == nullptr || num_rows() == 0 || !requires_triangulation(property)) {
        return extract_list_property(property, type, destination);
    }
    const std::uint32_t rows = num_rows();
    // A face of fewer than three corners gives no triangle while num_triangles has sized the
    // destination as if it did: the result would hold unwritten indices.
    if (std::any_of(counts, counts + rows, [](std::uint32_t count) { return count < 3; })) {
        return false;
    }

    const PLYProperty& list = element()->properties[property];
    const std::uint8_t* source = list.list_data.data();
    std::vector<std::int32_t> corners;
    // With 32-bit source and destination, the corners are copied raw and the triangles are written
    // straight into destination.
    const bool int_indices = list.type == PLYPropertyType::Int || list.type == PLYPropertyType::UInt;

    if (int_indices && (type == PLYPropertyType::Int || type == PLYPropertyType::UInt)) {
        auto* out = static_cast<std::int32_t*>(destination);
        for (std::uint32_t row = 0; row < rows; ++row) {
            const std::uint32_t n = counts[row];
            corners.resize(n);
            // The bytes are taken as int32 for both Int and UInt sources.
            std::memcpy(corners.data(), source, std::size_t(n) * sizeof(std::int32_t));
            const std::uint32_t written =
                triangulate_polygon(n, positions, vertex_count, corners.data(), out);
            if (written != n - 2) {
                return false;  // a polygon that names a vertex outside the file
            }
            source += std::size_t(n) * sizeof(std::int32_t);
            // Each triangle took three indices of destination.
            out += 3 * std::size_t(written);
        }
        return true;
    }

    // Other types convert each corner to int32, triangulate into a scratch vector, then convert
    // each index to type.
    const std::uint32_t source_size = property_size(list.type);
    const std::uint32_t destination_size = property_size(type);
    std::vector<std::int32_t> triangles;
    auto* out = static_cast<std::uint8_t*>(destination);
    for (std::uint32_t row = 0; row < rows; ++row) {
        const std::uint32_t n = counts[row];
        corners.resize(n);
        for (std::uint32_t k = 0; k < n; ++k) {
            corners[k] = copy_and_convert_to<std::int32_t>(source, list.type);
            source += source_size;
        }
        // n − 2 triangles of three indices each: a pentagon needs 9 slots.
        triangles.resize(std::size_t(n - 2) * 3);
        const std::uint32_t written =
            triangulate_polygon(n, positions, vertex_count, corners.data(), triangles.data());
        if (written != n - 2) {
            return false;
        }
        for (const std::int32_t index : triangles) {
            copy_and_convert(out, type, &index, PLYPropertyType::Int);
            out += destination_size;
        }
    }
    return true;
}

}  // namespace lumora::miniply
