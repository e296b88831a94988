#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/memory_account.h"

namespace lumora {

template <typename ScalarType, unsigned Dimension>
class ShapeType;
template <typename ScalarType, unsigned Dimension>
class SensorType;
template <typename ScalarType, unsigned Dimension>
class IntegratorType;
template <typename ScalarType>
class SamplerType;
template <typename ScalarType, unsigned Dimension>
class IntersectorType;
template <typename ScalarType, unsigned Dimension>
class EmitterType;

// The loaded scene. Filled once by the scene loader, then only read: from the
// loading thread and from every render task at once, so it takes no lock.
template <typename T, unsigned N>
class SceneType {
public:
    // Tagged strings that nothing in the renderer fills or reads; always empty.
    std::vector<std::pair<std::uint64_t, std::string>> tags;
    // Every shape in scene-file order.
    std::vector<std::shared_ptr<ShapeType<T, N>>> shapes;
    // The camera; its film is the render target. May be null.
    std::shared_ptr<SensorType<T, N>> sensor;
    std::shared_ptr<IntegratorType<T, N>> integrator;
    // Its sample count is the samples per pixel.
    std::shared_ptr<SamplerType<T>> sampler;
    std::shared_ptr<IntersectorType<T, N>> intersector;
    // Radiance of rays that leave the scene. May be null.
    std::shared_ptr<EmitterType<T, N>> environment_emitter;
    // What the scene's file names (meshes, textures, the output image) are resolved
    // against: the scene file's directory, computed once by the loader.
    std::string directory;
    // What the loaded scene holds (textures, meshes and their acceleration structure, film and
    // final image) against the memory this process may use; a render checks what it adds
    // against what is left.
    MemoryAccount memory;
};

using Scene3f = SceneType<float, 3>;

}  // namespace lumora
