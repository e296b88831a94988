#include "pellux/rendering/scene/register_pellux_plugins.h"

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
