/*
 * Builds the standard transforms as Transform44f values, each from a matrix whose inverse the
 * constructor derives. Composite ones are products, where the rightmost factor acts first on a
 * point.
 */
#include "math/transform.h"

#include <cmath>
#include <stdexcept>

namespace lumora {

Transform44f scale(float x, float y, float z) {
    Transform44f::Matrix44 m = Transform44f::Matrix44::Identity();
    m(0, 0) = x;
    m(1, 1) = y;
    m(2, 2) = z;
    return Transform44f(m);
}

Transform44f translate(float x, float y, float z) {
    Transform44f::Matrix44 m = Transform44f::Matrix44::Identity();
    m(0, 3) = x;
    m(1, 3) = y;
    m(2, 3) = z;
    return Transform44f(m);
}

Transform44f perspective(float fov, float near, float far) {
    // The third row maps camera depth z to (a z + b) / z after the divide by w = z, sending near
    // to 0 and far to 1: near 1 and far 3 give a = 1.5 and b = -1.5, so z = 3 gives 1. inv_tan
    // scales x and y; near and far must differ.
    const float half_fov = fov * 0.5f;
    const float inv_tan = static_cast<float>(1.0 / std::tan(static_cast<double>(half_fov)));
    const float a = far / (far - near);
    const float b = -(far * near) / (far - near);
    Transform44f::Matrix44 projection;
    projection << 1, 0, 0, 0,
                  0, 1, 0, 0,
                  0, 0, a, b,
                  0, 0, 1, 0;
    return scale(inv_tan, inv_tan, 1.f) * Transform44f(projection);
}

Transform44f raster_space_to_ndc(const Vector2f& film_size) {
    // Read right to left: divide by the film size into [0, 1], flip y, shift y up by 1, stretch to
    // [0, 2] and shift to [-1, 1]; on a 640 by 480 film, pixel (0, 0) lands at (-1, 1) and (640,
    // 480) at (1, -1).
    return translate(-1.f, -1.f, 0.f) * scale(2.f, 2.f, 1.f) * translate(0.f, 1.f, 0.f) *
           scale(1.f, -1.f, 1.f) * scale(1.f / film_size.x(), 1.f / film_size.y(), 1.f);
}

Transform44f rotate_x(float angle) {
    const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
    const float s = static_cast<float>(std::sin(static_cast<double>(angle)));
    Transform44f::Matrix44 m;
    m << 1, 0, 0, 0,
         0, c, -s, 0,
         0, s, c, 0,
         0, 0, 0, 1;
    return Transform44f(m);
}

Transform44f rotate_z(float angle) {
    const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
    const float s = static_cast<float>(std::sin(static_cast<double>(angle)));
    Transform44f::Matrix44 m;
    m << c, -s, 0, 0,
         s, c, 0, 0,
         0, 0, 1, 0,
         0, 0, 0, 1;
    return Transform44f(m);
}

Transform44f look_at(const Point3f& origin, const Point3f& target, const Vector3f& up) {
    const Vector3f dir = normalize_or_zero(Vector3f(target - origin));
    const Vector3f u = normalize_or_zero(up);
    Vector3f right = u.cross(dir);
    // right is zero when dir and up are parallel or either is zero, which includes origin equal to
    // target, so no basis exists.
    if (right.norm() == 0.f) {
        throw std::runtime_error("invalid up vector");
    }
    right = normalize_or_zero(right);
    const Vector3f new_up = dir.cross(right);

    Transform44f::Matrix44 camera_to_world;
    camera_to_world << right.x(), new_up.x(), dir.x(), origin.x(),
                       right.y(), new_up.y(), dir.y(), origin.y(),
                       right.z(), new_up.z(), dir.z(), origin.z(),
                       0, 0, 0, 1;
    // The columns are the camera axes and position, so this matrix is camera-to-world; its inverse
    // is returned as the world-to-camera matrix.
    return Transform44f(Transform44f::Matrix44(camera_to_world.inverse()));
}

}  // namespace lumora
