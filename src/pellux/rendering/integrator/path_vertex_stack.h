#pragma once

#include <cstddef>
#include <vector>

#include "math/vector_types.h"

namespace lumora {

// The vertices at which a path went on, for path tracers written as loops.
//
// The radiance of a path nests as L_k = Le_k + w_k * L_(k+1); summing it from
// the deepest vertex outwards rounds exactly as the recursive form does, while
// the loop keeps the worker's call stack flat however long the path is.
//
// The storage is one vector per thread, kept between samples, so tracing
// allocates only when a path is longer than every earlier one on that thread.
// Each stack uses the part above where the vector ended when it was made and
// gives it back when destroyed, so nested traces on one thread do not clash.
class PathVertexStack {
public:
    PathVertexStack() : vertices_(thread_vertices()), base_(vertices_.size()) {}
    ~PathVertexStack() { vertices_.resize(base_); }

    PathVertexStack(const PathVertexStack&) = delete;
    PathVertexStack& operator=(const PathVertexStack&) = delete;

    // A vertex with emitted radiance `emitted` whose continuation is weighted by `weight`.
    void push(const Color3f& emitted, const Color3f& weight) {
        vertices_.push_back(Vertex{emitted, weight});
    }

    // The radiance at the first vertex, given the radiance `end` where the path
    // stopped (what an escaping ray sees, or the last vertex's emission).
    Color3f radiance(Color3f end) const {
        for (std::size_t i = vertices_.size(); i > base_; --i) {
            const Vertex& vertex = vertices_[i - 1];
            end = vertex.emitted + vertex.weight.cwiseProduct(end);
        }
        return end;
    }

private:
    struct Vertex {
        Color3f emitted;
        Color3f weight;
    };

    static std::vector<Vertex>& thread_vertices() {
        // Enough for the default maximum depth, so typical paths never grow it.
        constexpr std::size_t initial_capacity = 128;
        thread_local std::vector<Vertex> vertices = [] {
            std::vector<Vertex> v;
            v.reserve(initial_capacity);
            return v;
        }();
        return vertices;
    }

    std::vector<Vertex>& vertices_;
    std::size_t base_;
};

}  // namespace lumora
