#pragma once

#include <memory>
#include <string>

#include "core/object.h"
#include "core/property_set.h"
#include "math/ray.h"
#include "math/transform.h"
#include "math/vector_types.h"
#include "pellux/rendering/film.h"

namespace lumora {

template <typename T, unsigned N>
class SensorTypeBase : public Object {
public:
    std::string to_string() const override { return "SensorType"; }
};

// Pinhole perspective camera that owns the film. Immutable once the loader has
// written its transform; generate_ray is called from every render task.
template <typename T, unsigned N>
class SensorType : public SensorTypeBase<T, N> {
public:
    // Reads "film", "fov", "focal_length" (presence only), "fov_axis",
    // "near_clip", "far_clip" and "focus_distance". Beyond the checks of each value, refuses
    // with Exception, naming the property, values that give rays that are not finite.
    explicit SensorType(const PropertySet& properties);

    // World-space ray through raster position p (pixel corner plus sub-pixel
    // offset; x right, y down).
    virtual RayType<T, N> generate_ray(const PointType<T, 2>& p) const;

    std::shared_ptr<Film> film() const { return film_; }

    // Throws Exception naming the property "transform" when the camera position or the world-space
    // direction of its rays is not finite or lies beyond kLargestShapeCoordinate, the range every
    // shape is held to. The scene loader calls it once it has written transform_.
    void require_traceable_transform() const;

    // World to camera space; identity until the scene loader writes it.
    Transform44Type<T> transform_;
    std::shared_ptr<Film> film_;
    // Horizontal field of view in radians.
    T fov_ = T(0);
    T near_clip_ = T(0);
    T far_clip_ = T(0);
    T focus_distance_ = T(0);
    Transform44Type<T> perspective_;
    // Raster space to camera space (points on the near plane).
    Transform44Type<T> sample_to_camera_;
};

using Sensor3f = SensorType<float, 3>;

extern template class SensorType<float, 3>;

}  // namespace lumora
