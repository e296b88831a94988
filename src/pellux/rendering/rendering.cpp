#include "pellux/rendering/rendering.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "core/exception.h"
#include "core/logging/logging.h"
#include "core/memory_account.h"
#include "core/timer.h"
#include "math/ray.h"
#include "pellux/rendering/film.h"
#include "pellux/rendering/film_tile.h"
#include "pellux/rendering/integrator/integrator.h"
#include "pellux/rendering/intersector/intersector.h"
#include "pellux/rendering/reconstruction_filter.h"
#include "pellux/rendering/sample_position.h"
#include "pellux/rendering/sampler.h"
#include "pellux/rendering/sensor.h"
#include "pellux/rendering/tile_layout.h"

namespace lumora {
namespace {

using Scene = SceneType<float, 3>;

std::size_t allowed_parallelism(const RenderDescription& description);

// Refuses, before any work starts, a scene that lacks something every render needs.
void require_renderable(const Scene* scene) {
    if (scene == nullptr) {
        throw Exception("Cannot render: no scene was given");
    }
    const auto missing = [](const char* what) {
        return Exception(fmt::format("Cannot render: the scene has no {}", what));
    };
    if (!scene->sensor) throw missing("sensor");
    if (!scene->sensor->film()) throw missing("film");
    if (!scene->integrator) throw missing("integrator");
    if (!scene->sampler) throw missing("sampler");
    if (!scene->intersector) throw missing("intersector");
}

// What both parallel loops set up before their first task: the shared
// references, the tile layout, the channel count, the film's channels and the
// lock that guards the film.
class ParallelRender {
public:
    ParallelRender(const Scene* scene, const RenderDescription& description)
        : scene_(scene),
          description_(description),
          sensor_(scene->sensor),
          film_(sensor_->film()),
          filter_(film_->filter()),
          integrator_(scene->integrator),
          sampler_(scene->sampler),
          intersector_(scene->intersector),
          layout_(film_->size_.x(), film_->size_.y()) {
        if (!filter_) {
            throw Exception("Cannot render: the film has no reconstruction filter");
        }
        film_bounds_ = film_->tile_bounds();
        log_info(fmt::format("integrator: {}", integrator_->to_string()));
        log_info(fmt::format("intersector: {}", intersector_->to_string()));
        log_info(fmt::format("spp: {}", sampler_->sample_count()));
        log_info(fmt::format("sampler: {}", sampler_->to_string()));
        log_info(fmt::format("filter: {}", filter_->to_string()));
        log_info(fmt::format("thread_count: {}", description.thread_count));
        log_info(fmt::format("tile_count: {}", layout_.tile_count()));
        const Vector2i reported_tile_size = layout_.reported_tile_size();
        log_info(fmt::format("tile_size: ({}, {})", reported_tile_size.x(), reported_tile_size.y()));

        // Colour goes into the first three channels whatever the integrator
        // names, so reading the image's first three channels never runs past
        // the film's channels.
        const std::size_t aov_count = integrator_->aov_names().size();
        channel_count_ = static_cast<unsigned int>(std::max<std::size_t>(3, aov_count));
        log_info(fmt::format("channel count: {}", channel_count_));
        require_render_memory(allowed_parallelism(description));
        if (channel_count_ != 3) {
            log_info("Allocate AOVs");
            film_->allocate_image_tensor_memory(static_cast<int>(channel_count_));
        }
    }

    const TileLayout& layout() const { return layout_; }

    // Renders tile `index` with `samples_per_pixel` samples of every pixel (or
    // the clone's sample count when it is negative) and merges it into the film.
    void render_tile(int index, int samples_per_pixel) const {
        const Point2i origin = layout_.origin(index);
        const Vector2i size = layout_.size(index);
        // Each thread keeps one tile's storage for all the tasks it runs.
        std::unique_ptr<FilmTile>& thread_tile = tiles_.local();
        if (thread_tile) {
            thread_tile->reset(origin, size);
        } else {
            thread_tile = std::make_unique<FilmTile>(origin, size, channel_count_, filter_.get(), film_bounds_);
        }
        FilmTile& tile = *thread_tile;
        const std::unique_ptr<SamplerType<float>> sampler = sampler_->clone();
        const int spp = samples_per_pixel < 0 ? sampler->sample_count() : samples_per_pixel;
        const bool with_aovs = channel_count_ > 3;
        // One buffer for the whole task, so no sample allocates.
        std::vector<float> aovs(with_aovs ? channel_count_ : 0);

        for (int y = 0; y < size.y(); ++y) {
            for (int x = 0; x < size.x(); ++x) {
                for (int s = 0; s < spp; ++s) {
                    if (description_.stop.load(std::memory_order_relaxed)) {
                        return;
                    }
                    const Point2f u = sampler->next_2d();
                    const Point2f p = sample_position(origin.x() + x, origin.y() + y, u);
                    RayType<float, 3> ray = sensor_->generate_ray(p);
                    if (with_aovs) {
                        integrator_->trace(scene_, sampler.get(), ray, 0, aovs.data());
                        tile.add_sample(p, aovs.data());
                    } else {
                        const Color3f colour = integrator_->trace(scene_, sampler.get(), ray, 0, nullptr);
                        tile.add_sample(p, colour.data());
                    }
                }
            }
        }

        const std::lock_guard<std::mutex> lock(film_mutex_);
        film_->add_tile(tile);
    }

private:
    // What the render adds to what the scene holds, refused before any of it is allocated: the
    // AOV channels beyond the three the film was counted with, and a film tile per worker,
    // which a filter of large radius can widen to the whole film.
    void require_render_memory(std::size_t workers) const {
        const double width = film_->size_.x();
        const double height = film_->size_.y();
        const double channels = channel_count_;
        const double aov_bytes = (channels - 3.0) * sizeof(float) * width * height;
        const Vector2f& radius = filter_->radius_;
        const double tile_columns = std::min(width, kTileSize + 2.0 * static_cast<double>(radius.x()) + 1.0);
        const double tile_rows = std::min(height, kTileSize + 2.0 * static_cast<double>(radius.y()) + 1.0);
        const double tile_bytes = (tile_columns * tile_rows * (channels + 1.0) + tile_columns + tile_rows) * sizeof(float);
        const double workers_used = std::min<double>(static_cast<double>(workers), layout_.tile_count());
        const std::string tiles =
            fmt::format("The render's film tiles for {} {}", workers_used, workers_used == 1.0 ? "thread" : "threads");
        const std::string what =
            channel_count_ > 3 ? fmt::format("{} and the film's {} channels", tiles, channel_count_) : tiles;
        scene_->memory.require(what, aov_bytes + workers_used * tile_bytes);
    }

    const Scene* scene_;
    const RenderDescription& description_;
    std::shared_ptr<SensorType<float, 3>> sensor_;
    std::shared_ptr<Film> film_;
    std::shared_ptr<ReconstructionFilterType<float>> filter_;
    std::shared_ptr<IntegratorType<float, 3>> integrator_;
    std::shared_ptr<SamplerType<float>> sampler_;
    std::shared_ptr<IntersectorType<float, 3>> intersector_;
    TileLayout layout_;
    // Computed before any task runs, so tasks never touch the film outside the lock.
    AxisAlignedBoundingBoxType<int, 2> film_bounds_;
    unsigned int channel_count_ = 3;
    mutable std::mutex film_mutex_;
    mutable tbb::enumerable_thread_specific<std::unique_ptr<FilmTile>> tiles_;
};

// The task scheduler orders everything before a parallel_for call before its
// tasks, and every task before the call's return. The scheduler library is not
// built with race detectors, so they cannot see these edges; restating them
// with one atomic that they can see costs two atomic operations per tile and
// leaves every access of the render itself open to their checks.
std::atomic<std::uint64_t> task_hand_off{0};

void hand_off() {
    task_hand_off.fetch_add(1, std::memory_order_acq_rel);
}

// Marks one task from its start (before it reads anything the caller set up) to
// its end, however it ends.
struct TaskScope {
    TaskScope() { hand_off(); }
    ~TaskScope() { hand_off(); }
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;
};

// Runs body(0) .. body(task_count - 1) as parallel tasks.
template <typename Body>
void parallel_tasks(int task_count, const Body& body) {
    if (task_count <= 0) {
        return;
    }
    const auto task = [&body](int index) {
        const TaskScope scope;
        body(index);
    };
    // Also on the way out when a task threw, so the caller's later reads and frees are
    // ordered after the tasks.
    const TaskScope render_scope;
    tbb::parallel_for(0, task_count, task);
}

std::size_t allowed_parallelism(const RenderDescription& description) {
    return description.thread_count > 0
               ? static_cast<std::size_t>(description.thread_count)
               : tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
}

// Caps oneTBB's workers at thread_count while it lives; otherwise keeps the
// currently active limit.
tbb::global_control make_thread_cap(const RenderDescription& description) {
    return tbb::global_control(tbb::global_control::max_allowed_parallelism, allowed_parallelism(description));
}

// Runs the tiles of a render, in one or more passes over the image, on the
// workers the render may use. A render waits for its slowest tile, so the dear
// tiles should start first (longest-processing-time-first) and the last to start
// be the cheapest: then the threads finish close together. The first pass knows
// no costs and starts from the image's centre, where the subject usually is, out
// to its corners; every later pass starts in the order of the tiles' latest
// costs. The passes overlap: a thread that finds no tile of a pass left starts
// on the next pass's tiles instead of waiting for the pass's last ones, so a
// thread that stalls holds up no one. A tile may then be rendered for two passes
// at once, which is harmless: every task has its own tile storage and sampler
// and merges under the film's lock.
//
// The order changes only which thread renders a tile and when it is merged,
// never what it holds. A single thread has no one to wait for and keeps the
// tile order, pass after pass, so its sums are added in the same order in every
// run.
class TileSchedule {
public:
    TileSchedule(const TileLayout& layout, std::size_t parallelism)
        : order_(static_cast<std::size_t>(std::max(layout.tile_count(), 0))),
          seconds_(order_.size(), 0.0),
          workers_(static_cast<int>(std::min<std::size_t>(parallelism, order_.size()))) {
        std::iota(order_.begin(), order_.end(), 0);
        if (workers_ < 2) {
            return;
        }
        // Squared distance of a tile's centre from the image's centre, in doubled tile
        // units so that it stays an integer and the order is the same on every machine.
        const auto distance = [&layout](int index) {
            const long long dx = 2LL * (index % layout.tiles_x()) + 1 - layout.tiles_x();
            const long long dy = 2LL * (index / layout.tiles_x()) + 1 - layout.tiles_y();
            return dx * dx + dy * dy;
        };
        std::stable_sort(order_.begin(), order_.end(),
                         [&distance](int a, int b) { return distance(a) < distance(b); });
    }

    // Renders every tile pass_count times: render_tile(index) renders one tile for one
    // pass. After the last tile of pass p (counted from 1) has finished, and those of
    // every pass before it, pass_done(p) is called: one call at a time, in pass order,
    // from whichever thread finished it. No tile starts once stop() is true.
    template <typename RenderTile, typename PassDone, typename Stop>
    void run(int pass_count, const RenderTile& render_tile, const PassDone& pass_done, const Stop& stop) {
        const std::size_t tile_count = order_.size();
        if (pass_count <= 0 || tile_count == 0) {
            return;
        }
        const std::size_t task_count = tile_count * static_cast<std::size_t>(pass_count);
        // Claims and completions take this lock: a few thousand a second at most,
        // against a tile's thousands of samples.
        std::mutex mutex;
        std::size_t next = 0;
        bool failed = false;
        // The pass of the tile each worker renders, or kIdle. A pass is done once all its tiles
        // have been claimed and no worker renders one of them any more: so the bookkeeping
        // grows with the workers, never with the pass count.
        constexpr std::size_t kIdle = std::numeric_limits<std::size_t>::max();
        std::vector<std::size_t> rendering(static_cast<std::size_t>(workers_), kIdle);
        std::size_t passes_done = 0;

        // The next tile for a worker to render, or false when there is none.
        const auto claim = [&](std::size_t worker, int& index) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (next == task_count || failed || stop()) {
                return false;
            }
            const std::size_t pass = next / tile_count;
            const std::size_t slot = next % tile_count;
            if (slot == 0 && (pass > 0 || costs_known_) && workers_ > 1) {
                std::stable_sort(order_.begin(), order_.end(), [this](int a, int b) {
                    return seconds_[static_cast<std::size_t>(a)] > seconds_[static_cast<std::size_t>(b)];
                });
            }
            index = order_[slot];
            ++next;
            rendering[worker] = pass;
            return true;
        };
        const auto finish = [&](std::size_t worker, int index, double seconds) {
            const std::lock_guard<std::mutex> lock(mutex);
            seconds_[static_cast<std::size_t>(index)] = seconds;
            rendering[worker] = kIdle;
            // The oldest pass with a tile not yet claimed or still being rendered.
            std::size_t oldest = next / tile_count;
            for (const std::size_t pass : rendering) {
                oldest = std::min(oldest, pass);
            }
            while (passes_done < oldest && !stop()) {
                ++passes_done;
                pass_done(static_cast<int>(passes_done));
            }
        };

        parallel_tasks(workers_, [&](int worker_index) {
            const auto worker = static_cast<std::size_t>(worker_index);
            int index = 0;
            while (claim(worker, index)) {
                const auto start = std::chrono::steady_clock::now();
                try {
                    render_tile(index);
                } catch (...) {
                    const std::lock_guard<std::mutex> lock(mutex);
                    failed = true;  // no further tile starts
                    throw;
                }
                finish(worker, index, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
        });
        costs_known_ = true;
    }

private:
    std::vector<int> order_;
    std::vector<double> seconds_;
    int workers_;
    // Set after a run: a later run starts in the order of the tiles' latest costs.
    bool costs_known_ = false;
};

}  // namespace

void render(const SceneType<float, 3>* scene) {
    require_renderable(scene);
    const std::shared_ptr<SensorType<float, 3>> sensor = scene->sensor;
    const std::shared_ptr<Film> film = sensor->film();
    const std::shared_ptr<IntegratorType<float, 3>> integrator = scene->integrator;
    const std::shared_ptr<SamplerType<float>> sampler = scene->sampler;

    const int width = film->size_.x();
    const int height = film->size_.y();
    const int spp = sampler->sample_count();
    // The colour fills the first three channels; a film left with more channels
    // by an earlier render gets zeros in the rest instead of a read past the colour.
    std::vector<float> values(std::max(3u, film->channel_count()), 0.f);

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int s = 0; s < spp; ++s) {
                const Point2f u = sampler->next_2d();
                const Point2f p = sample_position(x, y, u);
                RayType<float, 3> ray = sensor->generate_ray(p);
                const Color3f colour = integrator->trace(scene, sampler.get(), ray, 0, nullptr);
                std::copy(colour.data(), colour.data() + 3, values.begin());
                film->add_sample(p, values.data());
            }
        }
    }
}

void render_parallel(const SceneType<float, 3>* scene, const RenderDescription& description) {
    require_renderable(scene);
    const ParallelRender job(scene, description);
    const tbb::global_control thread_cap = make_thread_cap(description);
    TileSchedule tiles(job.layout(), allowed_parallelism(description));
    const auto stop = [&description] { return description.stop.load(); };
    tiles.run(1, [&job](int index) { job.render_tile(index, -1); }, [](int) {}, stop);
}

void render_parallel_progressive(const SceneType<float, 3>* scene,
                                 const RenderDescription& description,
                                 ProgressReporter* progress_reporter) {
    require_renderable(scene);
    const ParallelRender job(scene, description);
    const tbb::global_control thread_cap = make_thread_cap(description);

    const Timer timer;
    const int pass_count = scene->sampler->sample_count();
    // Logged before the first pass and after every pass (reported too, but for the
    // last). Before the first pass nothing has been measured, so that line has no
    // estimate. Answers the percentage it logged.
    const auto log_progress = [&](int pass) {
        const float percent = static_cast<float>(pass) / static_cast<float>(pass_count) * 100.f;
        if (pass == 0) {
            log_info_unlocated(fmt::format("Progressive rendering: {0}/{1} SPP ({2:.2f}%) [spent time {3:.2f} seconds]",
                                 pass, pass_count, percent, timer.elapsed_seconds()));
        } else {
            const double factor =
                static_cast<double>(static_cast<float>(pass_count) / static_cast<float>(pass));
            const float estimate = static_cast<float>(timer.elapsed_seconds() * factor);
            const double spent = timer.elapsed_seconds();
            log_info_unlocated(fmt::format(
                "Progressive rendering: {0}/{1} SPP ({2:.2f}%) [spent time {3:.2f} seconds, estimated time "
                "{4:.2f} seconds]",
                pass, pass_count, percent, spent, estimate));
        }
        return percent;
    };
    const auto report = [&](int pass) {
        const float percent = log_progress(pass);
        if (progress_reporter != nullptr) {
            progress_reporter->report_progress(fmt::format(
                "Progressive rendering: {0}/{1} SPP ({2:.2f} %), Camera pos: ", pass, pass_count, percent));
        }
    };
    if (pass_count <= 0 || description.stop) {
        return;
    }
    report(0);
    const auto render_pass_tile = [&job](int index) { job.render_tile(index, 1); };
    const auto stop = [&description] { return description.stop.load(); };
    const auto pass_done = [&](int done) {
        if (done < pass_count) {
            report(done);
        } else {
            log_progress(done);
        }
    };
    TileSchedule passes(job.layout(), allowed_parallelism(description));
    if (progress_reporter == nullptr) {
        passes.run(pass_count, render_pass_tile, pass_done, stop);
        return;
    }
    // The reporter is promised the calling thread and a film that holds whole passes
    // and does not change during the call, so the passes do not overlap: each one is
    // run to its end before the reporter hears of it.
    for (int pass = 1; pass <= pass_count && !stop(); ++pass) {
        passes.run(1, render_pass_tile, [](int) {}, stop);
        if (!stop()) {
            pass_done(pass);
        }
    }
}

}  // namespace lumora
