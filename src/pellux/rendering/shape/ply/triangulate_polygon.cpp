#include "pellux/rendering/shape/ply/triangulate_polygon.h"

#include <algorithm>
#include <cmath>

#include "math/constants.h"

namespace lumora::miniply {
namespace {

struct Vec3 {
    float x;
    float y;
    float z;
};

Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 normalize(const Vec3& a) {
    const float length = std::sqrt(dot(a, a));
    return {a.x / length, a.y / length, a.z / length};
}

Vec3 position(const float* positions, std::int32_t index) {
    const float* p = positions + 3 * static_cast<std::size_t>(index);
    return {p[0], p[1], p[2]};
}

constexpr float kRejectedAngle = 10000.0f;

}  // namespace

float angle_at_vert(std::uint32_t k, const std::vector<Vec2>& points,
                    const std::vector<std::uint32_t>& prev, const std::vector<std::uint32_t>& next) {
    const Vec2 p = points[k];
    const Vec2 to_next{points[next[k]].x - p.x, points[next[k]].y - p.y};
    const float length = std::sqrt(to_next.x * to_next.x + to_next.y * to_next.y);
    const Vec2 e{to_next.x / length, to_next.y / length};
    const Vec2 w{points[prev[k]].x - p.x, points[prev[k]].y - p.y};
    const float angle = std::atan2(e.x * w.y - e.y * w.x, e.x * w.x + e.y * w.y);
    if (angle <= 0.0f || angle >= kPi) {
        return kRejectedAngle;
    }
    return angle;
}

std::uint32_t triangulate_polygon(std::uint32_t n, const float* positions,
                                  std::uint32_t vertex_count, const std::int32_t* indices,
                                  std::int32_t* destination) {
    if (n < 3) {
        return 0;
    }
    if (n == 3) {
        destination[0] = indices[0];
        destination[1] = indices[1];
        destination[2] = indices[2];
        return 1;
    }
    if (n == 4) {
        destination[0] = indices[0];
        destination[1] = indices[1];
        destination[2] = indices[3];
        destination[3] = indices[2];
        destination[4] = indices[3];
        destination[5] = indices[1];
        return 2;
    }

    for (std::uint32_t k = 0; k < n; ++k) {
        if (indices[k] < 0 || static_cast<std::uint32_t>(indices[k]) >= vertex_count) {
            return 0;
        }
    }

    // The polygon's plane from its first, second and last corner.
    const Vec3 p0 = position(positions, indices[0]);
    const Vec3 u = normalize(position(positions, indices[1]) - p0);
    const Vec3 w = normalize(position(positions, indices[n - 1]) - p0);
    const Vec3 normal = normalize(cross(u, w));
    const Vec3 v = normalize(cross(normal, u));

    std::vector<Vec2> points(n);
    points[0] = {0.0f, 0.0f};
    for (std::uint32_t k = 1; k < n; ++k) {
        const Vec3 d = position(positions, indices[k]) - p0;
        points[k] = {dot(d, u), dot(d, v)};
    }
    std::vector<std::uint32_t> next(n);
    std::vector<std::uint32_t> prev(n);
    for (std::uint32_t k = 0; k < n; ++k) {
        next[k] = (k + 1) % n;
        prev[k] = (k + n - 1) % n;
    }

    // Each step clips the ear with the smallest angle, the first such corner when walking the
    // ring from `start`. `start` is always the smallest corner left (it only moves on when it
    // is clipped itself), so "first" means the smallest corner number. Clipping a corner
    // changes only its two neighbours' angles, so the angles live in a heap (smallest angle,
    // then smallest corner, on top) and each step costs a logarithm, not a walk of the ring.
    // A NaN angle (a corner on top of its neighbour) never wins against another; but when
    // `start`'s own angle is NaN nothing beats it, so it is clipped.
    struct Ear {
        float angle;
        std::uint32_t corner;
    };
    const auto after = [](const Ear& a, const Ear& b) {
        return a.angle > b.angle || (a.angle == b.angle && a.corner > b.corner);
    };
    std::vector<float> angles(n);
    std::vector<Ear> heap;
    heap.reserve(n);
    const auto update = [&](std::uint32_t k) {
        angles[k] = angle_at_vert(k, points, prev, next);
        if (!std::isnan(angles[k])) {
            heap.push_back({angles[k], k});
            std::push_heap(heap.begin(), heap.end(), after);
        }
    };
    for (std::uint32_t k = 0; k < n; ++k) update(k);
    // Set when a corner is clipped: its entries in the heap are stale from then on, as are
    // those whose angle a later update changed.
    std::vector<bool> clipped(n, false);

    std::uint32_t start = 0;
    std::int32_t* out = destination;
    for (std::uint32_t step = 0; step < n - 3; ++step) {
        std::uint32_t best = start;
        if (!std::isnan(angles[start])) {
            // Not empty: `start` itself is in it.
            while (clipped[heap.front().corner] || heap.front().angle != angles[heap.front().corner]) {
                std::pop_heap(heap.begin(), heap.end(), after);
                heap.pop_back();
            }
            best = heap.front().corner;
        }
        *out++ = indices[best];
        *out++ = indices[next[best]];
        *out++ = indices[prev[best]];
        prev[next[best]] = prev[best];
        next[prev[best]] = next[best];
        clipped[best] = true;
        if (best == start) {
            start = next[best];
        }
        update(prev[best]);
        update(next[best]);
    }
    *out++ = indices[start];
    *out++ = indices[next[start]];
    *out++ = indices[prev[start]];
    return n - 2;
}

}  // namespace lumora::miniply
