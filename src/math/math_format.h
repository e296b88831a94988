/*
 * Lets fmt print the math types. Points, vectors, normals and colours share
 * ComponentListFormatter, which writes each component with fmt's default "{}" between parentheses,
 * separated by ", "; a Transform44Type prints only matrix(0, 0) inside parentheses. Both parse
 * methods consume no format spec.
 */
#pragma once

#include <fmt/format.h>

#include "math/transform.h"
#include "math/vector_types.h"

// Text forms of the math types: "(x, y[, z])" with each component in fmt's
// shortest round-trip form; a transform prints only matrix(0, 0) as "(m00)".
namespace lumora::detail {

template <typename V>
struct ComponentListFormatter {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    template <typename FormatContext>
    auto format(const V& v, FormatContext& ctx) const {
        auto out = fmt::format_to(ctx.out(), "(");
        // One pass over all components, e.g. a Vector3f of 1, 2.5 and 3 prints "(1, 2.5, 3)"; the
        // separator goes before every component but the first.
        for (int i = 0; i < v.size(); ++i) {
            if (i > 0) {
                out = fmt::format_to(out, ", ");
            }
            out = fmt::format_to(out, "{}", v[i]);
        }
        return fmt::format_to(out, ")");
    }
};

}  // namespace lumora::detail

// Each specialization inherits parse and format unchanged, so all four types print alike for any T
// and N.
template <typename T, unsigned N>
struct fmt::formatter<lumora::PointType<T, N>>
    : lumora::detail::ComponentListFormatter<lumora::PointType<T, N>> {};
template <typename T, unsigned N>
struct fmt::formatter<lumora::VectorType<T, N>>
    : lumora::detail::ComponentListFormatter<lumora::VectorType<T, N>> {};
template <typename T, unsigned N>
struct fmt::formatter<lumora::NormalType<T, N>>
    : lumora::detail::ComponentListFormatter<lumora::NormalType<T, N>> {};
template <typename T, unsigned N>
struct fmt::formatter<lumora::ColorTypeRGB<T, N>>
    : lumora::detail::ComponentListFormatter<lumora::ColorTypeRGB<T, N>> {};

template <typename T>
struct fmt::formatter<lumora::Transform44Type<T>> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    template <typename FormatContext>
    auto format(const lumora::Transform44Type<T>& transform, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "({})", transform.matrix(0, 0));
    }
};
