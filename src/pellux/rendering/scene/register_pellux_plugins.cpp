#include "pellux/rendering/scene/register_pellux_plugins.h"

// Every plugin of the system: the scene file's "type" names, the class each makes and the
// file it lives in (under src/). A class not called below cannot be named by a scene.
//
//   type name            class                                 file
//   "static"             ConstantSamplerType<float>            pellux/rendering/constant_sampler.h
//   "independent"        IndependentSamplerType<float>         pellux/rendering/independent_sampler.h
//   "brute_force"        BruteForceIntersector<float, 3>       corvane/rendering/intersector/brute_force_intersector.h
//   "embree"             EmbreeIntersector                     pellux/rendering/intersector/embree_intersector.h
//   "octree"             OctreeIntersector                     pellux/rendering/intersector/octree_intersector.h
//   "ambient_occlusion"  AmbientOcclusion<float, 3>            pellux/rendering/integrator/ambient_occlusion.h
//   "aov"                AOVIntegrator<float>                  pellux/rendering/integrator/aov_integrator.h
//   "hit"                HitIntegrator<float, 3>               pellux/rendering/integrator/hit_integrator.h
//   "next"               NextIntegrator<float>                 pellux/rendering/integrator/next_integrator.h
//   "normal"             NormalIntegrator<float>               pellux/rendering/integrator/normal_integrator.h
//   "pt_diffuse"         PathTracingDiffuse<float>             pellux/rendering/integrator/path_tracing_diffuse.h
//   "naive_diffuse"      PathTracingNaiveDiffuse<float>        pellux/rendering/integrator/path_tracing_naive_diffuse.h
//   "rtiow"              RtiowIntegrator<float>                pellux/rendering/integrator/rtiow_integrator.h
//   "simple"             SimpleIntegrator<float>               pellux/rendering/integrator/simple_integrator.h
//   "whitted"            WhittedIntegrator<float>              pellux/rendering/integrator/whitted_integrator.h
//   "serialized"         SerializedMesh<float>                 pellux/rendering/shape/serialized_mesh.h
//   "sphere"             Sphere<float>                         pellux/rendering/shape/sphere.h
//   "obj", "ply"         TriangleMesh<float>                   pellux/rendering/shape/triangle_mesh.h
//   "dielectric2"        Dielectric                            pellux/rendering/bsdf/dielectric.h
//   "dielectric"         Dielectric2                           pellux/rendering/bsdf/dielectric2.h
//   "diffuse"            Diffuse                               pellux/rendering/bsdf/diffuse.h
//   "mirror"             Mirror                                pellux/rendering/bsdf/mirror.h
//   "phong"              Phong                                 pellux/rendering/bsdf/phong.h
//   "area"               AreaLight<float, 3>                   pellux/rendering/emitter/area_light.h
//   "constant"           ConstantEnvironmentEmitter<float, 3>  pellux/rendering/emitter/constant_environment_emitter.h
//   "sunsky"             SkyEmitter<float, 3>                  pellux/rendering/emitter/sky_emitter.h
//   "mix_texture"        AlphaBlendedTexture                   pellux/rendering/texture/alpha_blended_texture.h
//   "bitmap"             BitmapTexture                         pellux/rendering/texture/bitmap_texture.h
//   "checkerboard"       Checkerboard                          pellux/rendering/texture/checkerboard.h
//   "box"                BoxFilterType<float>                  pellux/rendering/box_filter.h
//   "gaussian"           GaussianFilterType<float>             pellux/rendering/gaussian_filter.h
//   "tent"               TentFilterType<float>                 pellux/rendering/tent_filter.h
//
// The two dielectric names are crossed over on purpose: "dielectric" makes Dielectric2.
// To add a plugin: see "Adding a plugin" in the README.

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

void register_pellux_plugins() {
    register_ConstantSampler();
    register_IndependentSampler();
    register_BruteForceIntersector3f();
    register_EmbreeIntersector();
    register_OctreeIntersector();
    register_AmbientOcclusion3f();
    register_AOVIntegrator3f();
    register_HitIntegrator3f();
    register_NextIntegrator3f();
    register_NormalIntegrator3f();
    register_PathTracingDiffuse3f();
    register_PathTracingNaiveDiffuse3f();
    register_RtiowIntegrator3f();
    register_SimpleIntegrator3f();
    register_WhittedIntegrator3f();
    register_SerializedMesh3f();
    register_Sphere3f();
    register_TriangleMesh3f();
    register_Dielectric();
    register_Dielectric2();
    register_Diffuse();
    register_Mirror();
    register_Phong();
    register_AreaLight3f();
    register_ConstantEnvironmentEmitter3f();
    register_SkyEmitter3f();
    register_AlphaBlendedTexture();
    register_BitmapTexture();
    register_Checkerboard();
    register_BoxFilter();
    register_GaussianFilter();
    register_TentFilter();
}

}  // namespace lumora
