/*
 * Throws for the first shape in a list that is not a triangle mesh, naming the calling
 * intersector, the shape's index and its type.
 */
#include "pellux/rendering/intersector/require_triangle_meshes.h"

#include <boost/core/demangle.hpp>
#include <string>
#include <typeinfo>

#include <fmt/format.h>

#include "core/exception.h"
#include "pellux/rendering/shape/sphere.h"
#include "pellux/rendering/shape/triangle_mesh.h"

namespace lumora {

namespace {

// The scene-file type name where the shape has one, else its class name.
std::string shape_type_name(const ShapeType<float, 3>& shape) {
    if (dynamic_cast<const Sphere<float>*>(&shape) != nullptr) {
        return "sphere";
    }
    // ShapeType is polymorphic (dynamic_cast needs it), so typeid yields the dynamic class, not
    // the base.
    return boost::core::demangle(typeid(shape).name());
}

}  // namespace

void require_triangle_meshes(const std::vector<std::shared_ptr<ShapeType<float, 3>>>& shapes,
                             std::string_view intersector) {
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        // A null entry also fails: dynamic_cast of a null pointer gives null.
        if (dynamic_cast<const TriangleMesh<float>*>(shapes[i].get()) == nullptr) {
            // For example, a sphere at index 2 under "octree" reads "shape 2 is a sphere".
            throw Exception(fmt::format(
                "The {} intersector supports triangle meshes only, but shape {} is a {}. "
                "Use the \"brute_force\" intersector for scenes with other shapes",
                intersector, i,
                shapes[i] ? shape_type_name(*shapes[i]) : std::string("null shape")));
        }
    }
}

}  // namespace lumora
