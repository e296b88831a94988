#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "pellux/rendering/shape/shape.h"

namespace lumora {

// Throws Exception naming the first shape that is not a triangle mesh (or is null), for the
// intersectors that handle triangle meshes only. `intersector` is the name used in the message
// ("octree", "Embree").
void require_triangle_meshes(const std::vector<std::shared_ptr<ShapeType<float, 3>>>& shapes,
                             std::string_view intersector);

}  // namespace lumora
