/*
 * Defines the point, vector, normal and colour value types as subclasses of Eigen fixed-size
 * column vectors, plus normalize_or_zero and the short aliases used elsewhere. The macro stamps
 * out three classes with identical bodies, and ColorTypeRGB repeats that body and adds r, g and b
 * accessors. Because every type has an implicit constructor and assignment from any Eigen
 * expression, results of Eigen arithmetic and values of one type convert freely into another, e.g.
 * target - origin into a Vector3f.
 */
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cmath>
#include <type_traits>

namespace lumora {

// Fixed-size value types on Eigen column vectors. They only differ in meaning
// (and in how a transform treats them); Eigen expressions convert between them.
#define LUMORA_EIGEN_VECTOR_TYPE(Name)                                                      \
    template <typename T, unsigned N>                                                       \
    class Name : public Eigen::Matrix<T, int(N), 1> {                                       \
    public:                                                                                 \
        using Base = Eigen::Matrix<T, int(N), 1>;                                           \
        using Scalar = T;                                                                   \
        static constexpr unsigned Dimension = N;                                            \
        Name() : Base(Base::Zero()) {}                                                      \
        template <typename... Args>                                                         \
            requires(sizeof...(Args) == N && N >= 2 && (std::is_arithmetic_v<Args> && ...)) \
        Name(Args... args) : Base(static_cast<T>(args)...) {}                               \
        template <typename OtherDerived>                                                    \
        Name(const Eigen::MatrixBase<OtherDerived>& other) : Base(other) {}                 \
        template <typename OtherDerived>                                                    \
        Name& operator=(const Eigen::MatrixBase<OtherDerived>& other) {                     \
            Base::operator=(other);                                                         \
            return *this;                                                                   \
        }                                                                                   \
    }

// Default construction zero-fills, unlike a plain Eigen vector; the variadic constructor takes
// exactly N arithmetic arguments, for N of 2 or more, and casts each to T, so Point3f(1, 2, 3)
// needs no float literals.
LUMORA_EIGEN_VECTOR_TYPE(PointType);
LUMORA_EIGEN_VECTOR_TYPE(VectorType);
LUMORA_EIGEN_VECTOR_TYPE(NormalType);

#undef LUMORA_EIGEN_VECTOR_TYPE

// A colour or radiance value; red, green, blue (and alpha) in x, y, z (w).
template <typename T, unsigned N>
class ColorTypeRGB : public Eigen::Matrix<T, int(N), 1> {
public:
    using Base = Eigen::Matrix<T, int(N), 1>;
    using Scalar = T;
    static constexpr unsigned Dimension = N;
    ColorTypeRGB() : Base(Base::Zero()) {}
    template <typename... Args>
        requires(sizeof...(Args) == N && N >= 2 && (std::is_arithmetic_v<Args> && ...))
    ColorTypeRGB(Args... args) : Base(static_cast<T>(args)...) {}
    template <typename OtherDerived>
    ColorTypeRGB(const Eigen::MatrixBase<OtherDerived>& other) : Base(other) {}
    template <typename OtherDerived>
    ColorTypeRGB& operator=(const Eigen::MatrixBase<OtherDerived>& other) {
        Base::operator=(other);
        return *this;
    }
    // b() reads index 2, so it needs N of at least 3; alpha, for N of 4, is reached through w().
    T& r() { return (*this)[0]; }
    T& g() { return (*this)[1]; }
    T& b() { return (*this)[2]; }
    const T& r() const { return (*this)[0]; }
    const T& g() const { return (*this)[1]; }
    const T& b() const { return (*this)[2]; }
};

// v divided by its length; a vector whose squared length is not positive (zero, or NaN)
// is returned unchanged, so nothing is divided by zero.
template <typename V>
V normalize_or_zero(V v) {
    const auto squared = v.squaredNorm();
    // Testing the squared length avoids a square root on the zero test; a NaN compares false and
    // is returned unchanged. Example: (3, 4) has squared length 25 and becomes (0.6, 0.8).
    if (squared > 0) {
        v /= std::sqrt(squared);
    }
    return v;
}

using Point2f = PointType<float, 2>;
using Point3f = PointType<float, 3>;
using Point2i = PointType<int, 2>;
using Vector2f = VectorType<float, 2>;
using Vector3f = VectorType<float, 3>;
using Vector2d = VectorType<double, 2>;
using Vector3d = VectorType<double, 3>;
using Vector2i = VectorType<int, 2>;
using Normal3f = NormalType<float, 3>;
using Color3f = ColorTypeRGB<float, 3>;
using Color4f = ColorTypeRGB<float, 4>;
using Color4b = ColorTypeRGB<unsigned char, 4>;

}  // namespace lumora
