/*
 * Fills three auxiliary outputs per sample: the nested naive diffuse path tracer's colour, the
 * first hit's shading normal and the first hit's albedo. Each is written as three consecutive
 * floats, in the order of aov_kinds_, and aov_names_ lists the channel names in that same order,
 * three per kind.
 */
#include "pellux/rendering/integrator/aov_integrator.h"

#include "core/exception.h"
#include "core/object_factory.h"
#include "pellux/rendering/integrator/path_tracing.h"
#include "pellux/rendering/intersector/intersector.h"

namespace lumora {

// Changing aov_kinds_ also requires changing aov_names_, so that each kind still lines up with its
// three names.
template <typename T>
AOVIntegrator<T>::AOVIntegrator(const PropertySet& properties)
    : aov_kinds_{AovKind::IntegratorColor, AovKind::ShadingNormal, AovKind::Albedo},
      integrator_(std::make_shared<PathTracingNaiveDiffuse<T>>(properties)),
      aov_names_{"integrator.r",     "integrator.g",     "integrator.b",
                 "shading_normal.x", "shading_normal.y", "shading_normal.z",
                 "albedo.r",         "albedo.g",         "albedo.b"} {}

template <typename T>
std::vector<std::string> AOVIntegrator<T>::aov_names() const {
    return aov_names_;
}

template <typename T>
ColorTypeRGB<float, 3> AOVIntegrator<T>::trace(const SceneType<T, 3>* scene, SamplerType<T>* sampler,
                                               const RayType<T, 3>& ray, int /*depth*/,
                                               float* aovs) const {
    // The channels have nowhere to go without a buffer, so the call fails before any tracing.
    if (aovs == nullptr) {
        throw Exception("AOV integrator without aovs does not make sense");
    }
    // The normal and albedo channels describe the same first hit.
    MediumEventType<T, 3> me{};
    const bool hit = scene->intersector->intersect(ray, me);

    float* out = aovs;
    for (const AovKind kind : aov_kinds_) {
        ColorTypeRGB<float, 3> value(0.0f, 0.0f, 0.0f);
        switch (kind) {
            case AovKind::IntegratorColor:
                // The nested tracer gets depth 0 and no buffer. It traces a full path of its own
                // from the same camera ray and draws from the same sampler.
                value = integrator_->trace(scene, sampler, ray, 0, nullptr);
                break;
            case AovKind::ShadingNormal:
                // On a miss the normal and albedo channels stay zero. Normal components are
                // written as they are, from -1 to 1 for a unit normal, with no mapping into colour
                // range.
                if (hit) {
                    value = ColorTypeRGB<float, 3>(me.sh_frame.n.x(), me.sh_frame.n.y(),
                                                   me.sh_frame.n.z());
                }
                break;
            case AovKind::Albedo:
                // Albedo needs a hit shape that has a BSDF; without one the channel stays zero.
                if (hit && me.shape != nullptr) {
                    if (const auto& bsdf = me.shape->bsdf()) {
                        value = normal_incidence_albedo(*bsdf, me);
                    }
                }
                break;
        }
        out[0] = value.x();
        out[1] = value.y();
        out[2] = value.z();
        // Three floats per kind, so the three kinds write nine floats in all.
        out += 3;
    }

    // Outside debug mode both records stay empty for good, so copying the nested
    // one (and taking both locks on every sample) would change nothing.
    if (integrator_->debug_mode()) {
        this->debug_reverse_light_path_.assign(integrator_->debug_reverse_light_path());
    }
    return ColorTypeRGB<float, 3>(1.0f, 0.0f, 0.0f);
}

template <typename T>
std::string AOVIntegrator<T>::to_string() const {
    return "AOVIntegrator";
}

template class AOVIntegrator<float>;

void register_AOVIntegrator3f() {
    ObjectFactoryType::instance().register_class<AOVIntegrator<float>>("aov");
}

}  // namespace lumora
