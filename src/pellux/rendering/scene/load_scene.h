#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "core/object_factory.h"
#include "core/property_set.h"
#include "pellux/rendering/scene_type.h"

namespace lumora {

// Reads a scene file into a scene ready to render. The overrides (from the command
// line) may hold "integrator", "intersector", "film_filename" and "samples_per_pixel".
// Throws Exception when the file cannot be read or parsed, and whatever the
// objects' constructors throw.
std::shared_ptr<SceneType<float, 3>> load_scene3f(std::string_view filename,
                                                  const PropertySet& overrides);

template <typename T, unsigned N>
std::shared_ptr<SceneType<T, N>> load_scene(std::string_view filename,
                                            const ObjectFactoryType& factory,
                                            const PropertySet& overrides);

}  // namespace lumora
