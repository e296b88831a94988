/*
 * Builds the error messages and checks that shape constructors use to refuse a bad "transform"
 * property. describe_shape names a shape by its "filename" property when it has one, and
 * describe_matrix writes a 4x4 matrix row by row. read_shape_transform throws an Exception when
 * the matrix has a non-finite entry, and require_invertible_shape_transform does so when the
 * stored inverse has one. Only the float instantiations are emitted here.
 */
#include "pellux/rendering/shape/shape.h"

#include <string>

#include <fmt/format.h>

#include "core/exception.h"

namespace lumora {
namespace {

template <typename ScalarType>
std::string describe_matrix(const typename Transform44Type<ScalarType>::Matrix44& matrix) {
    std::string rows;
    for (int row = 0; row < 4; ++row) {
        // Only rows after the first get a ", " before them, so the result reads "[m00, m01, m02,
        // m03], [m10, ...], ...", with no leading separator.
        rows += fmt::format("{}[{}, {}, {}, {}]", row == 0 ? "" : ", ", matrix(row, 0), matrix(row, 1),
                            matrix(row, 2), matrix(row, 3));
    }
    return rows;
}

}  // namespace

std::string describe_shape(const PropertySet& properties) {
    if (properties.has_property("filename")) {
        return fmt::format("<shape filename=\"{}\">", properties.get_property<std::string>("filename"));
    }
    return "<shape>";
}

template <typename ScalarType>
Transform44Type<ScalarType> read_shape_transform(const PropertySet& properties) {
    auto transform = properties.get_property<Transform44Type<ScalarType>>("transform");
    // allFinite fails on any NaN or infinite entry, so a single bad element anywhere in the 4x4
    // matrix refuses the shape.
    if (!transform.matrix.allFinite()) {
        throw Exception(fmt::format("{}: property \"transform\": the shape transform is not finite: {}",
                                    describe_shape(properties), describe_matrix<ScalarType>(transform.matrix)));
    }
    return transform;
}

template <typename ScalarType>
void require_invertible_shape_transform(const Transform44Type<ScalarType>& transform, std::string_view shape) {
    // Only the stored inverse is tested. The determinant, taken in double, is computed just for
    // the message.
    if (!transform.inverse.allFinite()) {
        throw Exception(fmt::format(
            "{}: property \"transform\": the shape transform is not invertible (determinant {}): {}", shape,
            transform.matrix.template cast<double>().determinant(), describe_matrix<ScalarType>(transform.matrix)));
    }
}

// Explicit instantiations, so the templates declared in the header link for float shapes without
// their definitions being visible.
template Transform44Type<float> read_shape_transform<float>(const PropertySet&);
template void require_invertible_shape_transform<float>(const Transform44Type<float>&, std::string_view);

}  // namespace lumora
