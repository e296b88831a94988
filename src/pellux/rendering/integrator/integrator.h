#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/object.h"
#include "math/ray.h"
#include "math/vector_types.h"
#include "pellux/rendering/scene_type.h"
#include "pellux/rendering/shape/shape.h"

namespace lumora {

// Optional record of the vertices of a path, for inspecting what an integrator
// did. Shared by every render thread, so each access takes `mutex_`. Off the
// hot path: only integrators in a debug mode write to it.
template <typename ScalarType, unsigned Dimension>
class DebugReverseLightPathType {
public:
    using MediumEvent = MediumEventType<ScalarType, Dimension>;

    // std::mutex::lock reports a failure to lock as std::system_error.
    void add_medium_event(const MediumEvent& medium_event) {
        const std::lock_guard<std::mutex> lock(mutex_);
        medium_events_.push_back(medium_event);
    }

    // Empties the record and keeps its storage.
    void clear() {
        const std::lock_guard<std::mutex> lock(mutex_);
        medium_events_.clear();
    }

    // Replaces this record's vertices with a copy of `other`'s, holding both
    // records' locks (acquired without risk of deadlock).
    void assign(const DebugReverseLightPathType& other) {
        if (&other == this) {
            return;
        }
        const std::scoped_lock lock(mutex_, other.mutex_);
        medium_events_ = other.medium_events_;
    }

    // A snapshot of the recorded vertices, in the order recorded.
    std::vector<MediumEvent> medium_events() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return medium_events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<MediumEvent> medium_events_;
};

using DebugReverseLightPath3f = DebugReverseLightPathType<float, 3>;

// Turns one camera ray into one sample value. `trace` is called concurrently
// from every render worker, each with its own sampler, so implementations keep
// no mutable state (apart from the debug record) and allocate nothing.
template <typename ScalarType, unsigned Dimension>
class IntegratorType : public Object {
public:
    ~IntegratorType() override = default;

    // Names of the extra film channels this integrator fills, one per float;
    // empty means plain RGB.
    virtual std::vector<std::string> aov_names() const { return {}; }

    // The sample value for `ray`. `depth` is 0 for a camera ray. `aovs` is null
    // for a three-channel film, else a buffer of one float per aov_names() entry.
    virtual ColorTypeRGB<float, 3> trace(const SceneType<ScalarType, Dimension>* scene,
                                         SamplerType<ScalarType>* sampler,
                                         const RayType<ScalarType, Dimension>& ray, int depth,
                                         float* aovs) const = 0;

    const DebugReverseLightPathType<ScalarType, Dimension>& debug_reverse_light_path() const {
        return debug_reverse_light_path_;
    }

protected:
    // Written from const trace calls under its own mutex.
    mutable DebugReverseLightPathType<ScalarType, Dimension> debug_reverse_light_path_;
};

using Integrator3f = IntegratorType<float, 3>;

}  // namespace lumora
