/*
 * Lists each scene-file type name with its plugin kind and registration function, and registers
 * them in table order. The constexpr table is exposed read-only through pellux_plugins, and
 * plugin_kind_name gives the word for a kind used in messages. Registration skips a row whose
 * function equals the previous row's. This relies on rows that share a function standing next to
 * each other, as "obj" and "ply" do.
 */
#include "pellux/rendering/scene/register_pellux_plugins.h"

#include <array>

#include "corvane/rendering/intersector/brute_force_intersector.h"
#include "pellux/rendering/box_filter.h"
#include "pellux/rendering/bsdf/dielectric.h"
#include "pellux/rendering/bsdf/dielectric2.h"
#include "pellux/rendering/bsdf/diffuse.h"
#include "pellux/rendering/bsdf/mirror.h"
#include "pellux/rendering/bsdf/phong.h"
#include "pellux/rendering/constant_sampler.h"
#include "pellux/rendering/emitter/area_light.h"
#include "pellux/rendering/emitter/constant_environment_emitter.h"
#include "pellux/rendering/emitter/sky_emitter.h"
#include "pellux/rendering/gaussian_filter.h"
#include "pellux/rendering/independent_sampler.h"
#include "pellux/rendering/integrator/ambient_occlusion.h"
#include "pellux/rendering/integrator/aov_integrator.h"
#include "pellux/rendering/integrator/hit_integrator.h"
#include "pellux/rendering/integrator/next_integrator.h"
#include "pellux/rendering/integrator/normal_integrator.h"
#include "pellux/rendering/integrator/path_tracing_diffuse.h"
#include "pellux/rendering/integrator/path_tracing_naive_diffuse.h"
#include "pellux/rendering/integrator/rtiow_integrator.h"
#include "pellux/rendering/integrator/simple_integrator.h"
#include "pellux/rendering/integrator/whitted_integrator.h"
#include "pellux/rendering/intersector/embree_intersector.h"
#include "pellux/rendering/intersector/octree_intersector.h"
#include "pellux/rendering/shape/serialized_mesh.h"
#include "pellux/rendering/shape/sphere.h"
#include "pellux/rendering/shape/triangle_mesh.h"
#include "pellux/rendering/tent_filter.h"
#include "pellux/rendering/texture/alpha_blended_texture.h"
#include "pellux/rendering/texture/bitmap_texture.h"
#include "pellux/rendering/texture/checkerboard.h"

namespace lumora {
namespace {

using enum PluginKind;

// The two dielectric names are crossed over on purpose: "dielectric" makes Dielectric2.
// To add a plugin: see "Adding a plugin" in docs/contributing.md.
constexpr std::array kPlugins = {
    PluginRegistration{"static", sampler, register_ConstantSampler},
    PluginRegistration{"independent", sampler, register_IndependentSampler},
    PluginRegistration{"brute_force", intersector, register_BruteForceIntersector3f},
    PluginRegistration{"embree", intersector, register_EmbreeIntersector},
    PluginRegistration{"octree", intersector, register_OctreeIntersector},
    PluginRegistration{"ambient_occlusion", integrator, register_AmbientOcclusion3f},
    PluginRegistration{"aov", integrator, register_AOVIntegrator3f},
    PluginRegistration{"hit", integrator, register_HitIntegrator3f},
    PluginRegistration{"next", integrator, register_NextIntegrator3f},
    PluginRegistration{"normal", integrator, register_NormalIntegrator3f},
    PluginRegistration{"pt_diffuse", integrator, register_PathTracingDiffuse3f},
    PluginRegistration{"naive_diffuse", integrator, register_PathTracingNaiveDiffuse3f},
    PluginRegistration{"rtiow", integrator, register_RtiowIntegrator3f},
    PluginRegistration{"simple", integrator, register_SimpleIntegrator3f},
    PluginRegistration{"whitted", integrator, register_WhittedIntegrator3f},
    PluginRegistration{"serialized", shape, register_SerializedMesh3f},
    PluginRegistration{"sphere", shape, register_Sphere3f},
    PluginRegistration{"obj", shape, register_TriangleMesh3f},
    PluginRegistration{"ply", shape, register_TriangleMesh3f},
    PluginRegistration{"dielectric2", bsdf, register_Dielectric},
    PluginRegistration{"dielectric", bsdf, register_Dielectric2},
    PluginRegistration{"diffuse", bsdf, register_Diffuse},
    PluginRegistration{"mirror", bsdf, register_Mirror},
    PluginRegistration{"phong", bsdf, register_Phong},
    PluginRegistration{"area", emitter, register_AreaLight3f},
    PluginRegistration{"constant", emitter, register_ConstantEnvironmentEmitter3f},
    PluginRegistration{"sunsky", emitter, register_SkyEmitter3f},
    PluginRegistration{"mix_texture", texture, register_AlphaBlendedTexture},
    PluginRegistration{"bitmap", texture, register_BitmapTexture},
    PluginRegistration{"checkerboard", texture, register_Checkerboard},
    PluginRegistration{"box", reconstruction_filter, register_BoxFilter},
    PluginRegistration{"gaussian", reconstruction_filter, register_GaussianFilter},
    PluginRegistration{"tent", reconstruction_filter, register_TentFilter},
};

}  // namespace

// The switch has no default. The final return covers a value outside the enumerators, such as one
// produced by a cast.
std::string_view plugin_kind_name(PluginKind kind) {
    switch (kind) {
        case sampler:
            return "sampler";
        case intersector:
            return "intersector";
        case integrator:
            return "integrator";
        case shape:
            return "shape";
        case bsdf:
            return "bsdf";
        case emitter:
            return "emitter";
        case texture:
            return "texture";
        case reconstruction_filter:
            return "reconstruction filter";
    }
    return "plugin";
}

// The span views the static array directly and stays valid for the whole program.
std::span<const PluginRegistration> pellux_plugins() { return kPlugins; }

// Only the previous row is compared. "obj" and "ply" are adjacent, so register_TriangleMesh3f runs
// once. The two dielectric rows name different functions, so both of those run.
void register_pellux_plugins() {
    void (*previous)() = nullptr;
    for (const PluginRegistration& plugin : kPlugins) {
        if (plugin.register_class != previous) {
            plugin.register_class();
        }
        // previous is updated on every row, including skipped ones, so three or more adjacent
        // equal rows still call the function only once.
        previous = plugin.register_class;
    }
}

}  // namespace lumora
