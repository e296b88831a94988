#pragma once

#include <embree3/rtcore.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "math/ray.h"

namespace lumora {

// Owning Embree handles: each releases its one reference when it goes out of scope.
struct EmbreeDeviceRelease {
    void operator()(RTCDevice device) const { rtcReleaseDevice(device); }
};
struct EmbreeSceneRelease {
    void operator()(RTCScene scene) const { rtcReleaseScene(scene); }
};
struct EmbreeGeometryRelease {
    void operator()(RTCGeometry geometry) const { rtcReleaseGeometry(geometry); }
};
using EmbreeDeviceHandle = std::unique_ptr<RTCDeviceTy, EmbreeDeviceRelease>;
using EmbreeSceneHandle = std::unique_ptr<RTCSceneTy, EmbreeSceneRelease>;
using EmbreeGeometryHandle = std::unique_ptr<RTCGeometryTy, EmbreeGeometryRelease>;

// Embree's bound on the magnitude of each ray origin and direction component (its FLT_LARGE).
inline constexpr float kEmbreeLargestRayComponent = 1.844e18f;

// Whether Embree takes the ray: its origin and direction within kEmbreeLargestRayComponent
// (NaN is not), min_t not negative (nor NaN) and max_t not NaN. Embree's single-ray query
// asserts all of this and ends the process on a ray that breaks it.
inline bool embree_accepts(const RayType<float, 3>& ray) {
    for (int k = 0; k < 3; ++k) {
        if (!(std::abs(ray.origin[k]) <= kEmbreeLargestRayComponent) ||
            !(std::abs(ray.direction[k]) <= kEmbreeLargestRayComponent)) {
            return false;
        }
    }
    return ray.min_t >= 0.0f && !std::isnan(ray.max_t);
}

// An rtcIntersect1 query for `ray` over its [min_t, max_t] range, with no hit recorded yet.
inline RTCRayHit make_embree_ray_hit(const RayType<float, 3>& ray) {
    RTCRayHit rayhit;
    rayhit.ray.org_x = ray.origin.x();
    rayhit.ray.org_y = ray.origin.y();
    rayhit.ray.org_z = ray.origin.z();
    rayhit.ray.tnear = ray.min_t;
    rayhit.ray.dir_x = ray.direction.x();
    rayhit.ray.dir_y = ray.direction.y();
    rayhit.ray.dir_z = ray.direction.z();
    rayhit.ray.time = 0.0f;
    rayhit.ray.tfar = ray.max_t;
    rayhit.ray.mask = 0xFFFFFFFFu;
    rayhit.ray.id = 0;
    rayhit.ray.flags = 0;
    rayhit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rayhit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    return rayhit;
}

// The name of an Embree error code as Embree's API spells it ("RTC_ERROR_OUT_OF_MEMORY", ...).
const char* embree_error_name(RTCError code);

// Keeps the first message that Embree reports through a device's error callback, so that a
// failed step can end the load with Embree's own words. Embree keeps a pointer to it: it must
// outlive the device it is installed on and must not move.
class EmbreeErrorLog {
public:
    EmbreeErrorLog() = default;
    EmbreeErrorLog(const EmbreeErrorLog&) = delete;
    EmbreeErrorLog& operator=(const EmbreeErrorLog&) = delete;

    void install(RTCDevice device);

    // Throws Exception naming the step and Embree's message when Embree reported an error on
    // this device since the last check (through the callback or its per-thread error code).
    void throw_if_failed(RTCDevice device, std::string_view step);

private:
    static void record(void* user, RTCError code, const char* message);

    std::mutex mutex_;  // the callback may run on one of Embree's build threads
    RTCError code_ = RTC_ERROR_NONE;
    std::string message_;
};

// A new device with the given configuration (null: Embree's defaults) and `errors` installed
// as its error callback; throws Exception with Embree's error code when no device is made.
EmbreeDeviceHandle make_embree_device(const char* config, EmbreeErrorLog& errors);

}  // namespace lumora
