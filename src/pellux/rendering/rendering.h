#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "pellux/rendering/scene_type.h"

namespace lumora {

// A render request. Copies take the flag's value at the time of the copy.
struct RenderDescription {
    RenderDescription() = default;
    RenderDescription(const RenderDescription& other)
        : thread_count(other.thread_count), stop(other.stop.load()) {}
    RenderDescription& operator=(const RenderDescription& other) {
        thread_count = other.thread_count;
        stop = other.stop.load();
        return *this;
    }

    // > 0: the most worker threads the render may use; otherwise oneTBB's default.
    std::int32_t thread_count = 0;
    // When set, running tile tasks abandon their tile and no further tile
    // starts. Another thread may set it while a render runs.
    std::atomic<bool> stop{false};
};

// Receives the progress text of a progressive render: before the first pass and
// after every pass but the last, in pass order. Every call comes from the thread
// that called the render, between passes, while no tile is rendered: the film
// holds exactly the passes reported so far.
class ProgressReporter {
public:
    virtual ~ProgressReporter() = default;
    virtual void report_progress(const std::string& text) = 0;
};

// Every pixel on the calling thread, straight into the sensor's film, drawing
// from the scene's own sampler.
void render(const SceneType<float, 3>* scene);

// Tiles of kTileSize pixels (tile_layout.h) as parallel tasks; each task draws from its own
// sampler clone and merges its tile into the film once, under a lock.
void render_parallel(const SceneType<float, 3>* scene, const RenderDescription& description);

// The tiles of render_parallel, one sample per pixel per pass, one pass per
// sample of the scene's sampler.
void render_parallel_progressive(const SceneType<float, 3>* scene,
                                 const RenderDescription& description,
                                 ProgressReporter* progress_reporter);

}  // namespace lumora
