#pragma once

// Embree on its own, for comparison with the Embree intersector: the same world-space
// triangles and the same rays through rtcIntersect1, and nothing else per ray. It has the
// intersector interface so the same benchmark loop drives both.

#include <embree3/rtcore.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/property_set.h"
#include "math/ray.h"
#include "pellux/rendering/intersector/embree_device.h"
#include "pellux/rendering/shape/shape.h"
#include "pellux/rendering/shape/triangle_mesh.h"

namespace lumora::bench {

// Flags: the scene flags (robust mode or Embree's default).
template <RTCSceneFlags Flags>
class RawEmbreeSceneWith {
public:
    explicit RawEmbreeSceneWith(const PropertySet& /*properties*/) {
        // Queries run with the caller's floating-point modes, as the Embree intersector's do.
        device_.reset(rtcNewDevice(nullptr));
        scene_.reset(rtcNewScene(device_.get()));
        rtcSetSceneFlags(scene_.get(), Flags);
    }

    void build_acceleration_structure(std::vector<std::shared_ptr<ShapeType<float, 3>>> shapes) {
        shapes_ = std::move(shapes);
        for (std::size_t i = 0; i < shapes_.size(); ++i) {
            const auto& mesh = dynamic_cast<const TriangleMesh<float>&>(*shapes_[i]);
            EmbreeGeometryHandle geometry(rtcNewGeometry(device_.get(), RTC_GEOMETRY_TYPE_TRIANGLE));
            auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
                geometry.get(), RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, mesh.positions().size()));
            for (std::size_t k = 0; k < mesh.positions().size(); ++k) {
                const Point3f world = mesh.transform() * mesh.positions()[k];
                vertices[3 * k] = world.x();
                vertices[3 * k + 1] = world.y();
                vertices[3 * k + 2] = world.z();
            }
            rtcSetSharedGeometryBuffer(geometry.get(), RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                       mesh.position_indices().data(), 0, 12, mesh.triangle_count());
            rtcCommitGeometry(geometry.get());
            rtcAttachGeometryByID(scene_.get(), geometry.get(), static_cast<unsigned int>(i));
        }
        rtcCommitScene(scene_.get());
    }

    // Only the distance is reported.
    bool intersect(const Ray3f& ray, MediumEventType<float, 3>& event) const {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRayHit rayhit = make_embree_ray_hit(ray);
        rtcIntersect1(scene_.get(), &context, &rayhit);
        event.t = rayhit.ray.tfar;
        return rayhit.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    }

private:
    EmbreeDeviceHandle device_;
    EmbreeSceneHandle scene_;
    std::vector<std::shared_ptr<ShapeType<float, 3>>> shapes_;
};

using RawEmbreeScene = RawEmbreeSceneWith<RTC_SCENE_FLAG_ROBUST>;
using RawEmbreeSceneDefaultFlags = RawEmbreeSceneWith<RTC_SCENE_FLAG_NONE>;

}  // namespace lumora::bench
