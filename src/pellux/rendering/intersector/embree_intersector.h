#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/property_set.h"
#include "math/ray.h"
#include "math/vector_types.h"
#include "pellux/rendering/intersector/embree_device.h"
#include "pellux/rendering/intersector/intersector.h"
#include "pellux/rendering/shape/shape.h"
#include "pellux/rendering/shape/triangle_mesh.h"

namespace lumora {

// Nearest-hit queries through Embree over the scene's triangle meshes. Embree finds the
// triangle; the hit record, texture coordinates included, is filled from the world-space
// triangle by the builder that the other intersectors share.
class EmbreeIntersector : public IntersectorType<float, 3> {
public:
    // Creates the Embree device and an empty scene; throws Exception with Embree's message when
    // either fails. Here and in the build, flush-to-zero and denormals-are-zero are set on the
    // calling thread only while Embree works and are then put back as they were.
    explicit EmbreeIntersector(const PropertySet& properties);
    ~EmbreeIntersector() override;

    std::string to_string() const override;

    // One Embree triangle geometry per mesh, with the shape index as its geometry id. Throws
    // Exception for a shape that is not a triangle mesh and when Embree reports an error.
    void build_acceleration_structure(
        std::vector<std::shared_ptr<ShapeType<float, 3>>> shapes) override;

    // A ray that Embree does not accept (embree_accepts) is a miss.
    bool intersect(const RayType<float, 3>& ray, MediumEventType<float, 3>& event) const override;

private:
    // What a query reads of one shape, fixed by the build; indexed by the geometry id.
    struct MeshView {
        const TriangleMesh<float>* mesh = nullptr;
        const float* world_positions = nullptr;  // Embree's vertex buffer, x y z per vertex
        const std::uint32_t* position_indices = nullptr;
        std::vector<NormalType<float, 3>> world_normals;  // empty: no vertex normals
        const std::uint32_t* normal_indices = nullptr;
    };

    EmbreeErrorLog errors_;  // outlives the device it is installed on
    EmbreeDeviceHandle device_;
    EmbreeSceneHandle scene_;
    std::vector<std::shared_ptr<ShapeType<float, 3>>> shapes_;
    std::vector<MeshView> meshes_;
    bool built_ = false;
};

void register_EmbreeIntersector();

}  // namespace lumora
