#include "pellux/rendering/intersector/embree_intersector.h"

#include <xmmintrin.h>

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/exception.h"
#include "core/logging/logging.h"
#include "core/object_factory.h"
#include "pellux/rendering/intersector/require_triangle_meshes.h"
#include "pellux/rendering/shape/triangle_mesh.h"

namespace lumora {

namespace {

constexpr unsigned int kFlushToZeroBit = 0x8000;
constexpr unsigned int kDenormalsAreZeroBit = 0x40;
constexpr unsigned int kDenormalModeBits = kFlushToZeroBit | kDenormalsAreZeroBit;

// Embree builds faster with denormals flushed. The modes are the calling thread's own, and the
// caller's arithmetic (the rest of the load, or a test) must not change with them: the previous
// modes come back when the scope ends.
class FlushDenormalsScope {
public:
    FlushDenormalsScope() : saved_(_mm_getcsr() & kDenormalModeBits) {
        _mm_setcsr(_mm_getcsr() | kFlushToZeroBit);
        _mm_setcsr(_mm_getcsr() | kDenormalsAreZeroBit);
    }
    ~FlushDenormalsScope() { _mm_setcsr((_mm_getcsr() & ~kDenormalModeBits) | saved_); }
    FlushDenormalsScope(const FlushDenormalsScope&) = delete;
    FlushDenormalsScope& operator=(const FlushDenormalsScope&) = delete;

private:
    unsigned int saved_;
};

// A new scene on the device. Robust mode: without it Embree's faster traversal lets rays slip
// between the triangles of a mesh placed far from the origin.
EmbreeSceneHandle make_robust_scene(RTCDevice device) {
    EmbreeSceneHandle scene(rtcNewScene(device));
    if (scene) {
        rtcSetSceneFlags(scene.get(), RTC_SCENE_FLAG_ROBUST);
    }
    return scene;
}

}  // namespace

EmbreeIntersector::EmbreeIntersector(const PropertySet& /*properties*/) {
    log_info("Setup Embree integrator.");
    const FlushDenormalsScope flushed;
    device_ = make_embree_device(nullptr, errors_);
    scene_ = make_robust_scene(device_.get());
    errors_.throw_if_failed(device_.get(), "creating its scene");
    if (!scene_) {
        throw Exception("Embree failed while creating its scene");
    }
}

EmbreeIntersector::~EmbreeIntersector() {
    // The scene reads the meshes' index lists in place: release it (then the device) while
    // the shape list still keeps the meshes alive.
    scene_.reset();
    device_.reset();
}

std::string EmbreeIntersector::to_string() const {
    return "EmbreeIntersector";
}

void EmbreeIntersector::build_acceleration_structure(
    std::vector<std::shared_ptr<ShapeType<float, 3>>> shapes) {
    require_triangle_meshes(shapes, "Embree");
    const FlushDenormalsScope flushed;
    if (built_) {
        // Geometry ids are taken: a second build starts from a new scene.
        meshes_.clear();
        scene_ = make_robust_scene(device_.get());
        errors_.throw_if_failed(device_.get(), "creating its scene");
        built_ = false;
    }

    shapes_ = std::move(shapes);
    std::vector<MeshView> meshes(shapes_.size());
    for (std::size_t i = 0; i < shapes_.size(); ++i) {
        const auto& mesh = static_cast<const TriangleMesh<float>&>(*shapes_[i]);
        MeshView& view = meshes[i];
        view.mesh = &mesh;

        const auto& positions = mesh.positions();
        const auto& position_indices = mesh.position_indices();
        const std::size_t triangle_count = position_indices.size() / 3;
        if (triangle_count == 0) {
            continue;  // nothing to hit; Embree gets no geometry under this id
        }

        EmbreeGeometryHandle geometry(rtcNewGeometry(device_.get(), RTC_GEOMETRY_TYPE_TRIANGLE));
        errors_.throw_if_failed(device_.get(), "creating a triangle geometry");
        auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
            geometry.get(), RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float),
            positions.size()));
        errors_.throw_if_failed(device_.get(), "allocating a vertex buffer");
        const Transform44f& transform = mesh.transform();
        for (std::size_t k = 0; k < positions.size(); ++k) {
            const Point3f world = transform * positions[k];
            vertices[3 * k + 0] = world.x();
            vertices[3 * k + 1] = world.y();
            vertices[3 * k + 2] = world.z();
        }
        rtcSetSharedGeometryBuffer(geometry.get(), RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                   position_indices.data(), 0, 3 * sizeof(std::uint32_t),
                                   triangle_count);
        rtcCommitGeometry(geometry.get());
        rtcAttachGeometryByID(scene_.get(), geometry.get(), static_cast<unsigned int>(i));
        errors_.throw_if_failed(device_.get(), fmt::format("adding shape {}", i));

        view.world_positions = vertices;  // owned by the geometry, which the scene now holds
        view.position_indices = position_indices.data();
        // The same normal product a query on the mesh itself would apply, done once here.
        view.world_normals.reserve(mesh.normals().size());
        for (const Normal3f& normal : mesh.normals()) {
            view.world_normals.push_back(transform * normal);
        }
        view.normal_indices = mesh.normal_indices().data();
    }

    rtcCommitScene(scene_.get());
    errors_.throw_if_failed(device_.get(), "building its acceleration structure");
    meshes_ = std::move(meshes);
    built_ = true;
}

bool EmbreeIntersector::intersect(const RayType<float, 3>& ray,
                                  MediumEventType<float, 3>& event) const {
    event.t = std::numeric_limits<float>::infinity();
    // A ray Embree would refuse (from a degenerate camera or a path that went astray) meets
    // nothing rather than ending the process.
    if (!embree_accepts(ray)) {
        return false;
    }

    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rayhit = make_embree_ray_hit(ray);
    rtcIntersect1(scene_.get(), &context, &rayhit);
    if (rayhit.hit.geomID == RTC_INVALID_GEOMETRY_ID) {
        return false;
    }

    const MeshView& mesh = meshes_[rayhit.hit.geomID];
    const std::size_t first = 3 * static_cast<std::size_t>(rayhit.hit.primID);
    const float u = rayhit.hit.u;
    const float v = rayhit.hit.v;
    const std::uint32_t* corners = mesh.position_indices + first;
    const auto world_position = [&mesh](std::uint32_t index) {
        const float* p = mesh.world_positions + 3 * static_cast<std::size_t>(index);
        return Point3f(p[0], p[1], p[2]);
    };
    const Point3f a = world_position(corners[0]);
    const Point3f b = world_position(corners[1]);
    const Point3f c = world_position(corners[2]);

    // A triangle with a corner that has no normal (an OBJ face without them) is shaded with
    // its geometric normal.
    TriangleCornerNormals normals;
    if (mesh.mesh->has_corner_normals(rayhit.hit.primID)) {
        const std::uint32_t* normal_corners = mesh.normal_indices + first;
        normals = TriangleCornerNormals{&mesh.world_normals[normal_corners[0]], &mesh.world_normals[normal_corners[1]],
                                        &mesh.world_normals[normal_corners[2]]};
    }
    build_triangle_hit_record(a, b, c, rayhit.ray.tfar, u, v, normals, mesh.mesh->corner_uvs(rayhit.hit.primID),
                              mesh.mesh, event);
    return true;
}

void register_EmbreeIntersector() {
    ObjectFactoryType::instance().register_class<EmbreeIntersector>("embree");
}

}  // namespace lumora
