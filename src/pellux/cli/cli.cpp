#include "pellux/cli/cli.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>

#include <cpuinfo.h>
#include <fmt/format.h>

#include "core/exception.h"
#include "core/logging/logging.h"
#include "core/property_set.h"
#include "core/scene_paths.h"
#include "core/timer.h"
#include "pellux/command_line_arguments.h"
#include "pellux/print_version.h"
#include "imaging/io/io.h"
#include "pellux/cli/benchmark.h"
#include "pellux/rendering/film.h"
#include "pellux/rendering/rendering.h"
#include "pellux/rendering/sampler.h"
#include "pellux/rendering/scene/load_scene.h"
#include "pellux/rendering/sensor.h"

namespace lumora {
namespace {

// What the stages of a run hand on to the later ones.
// Members are initialised in order: the start time first, then the overall timer.
struct RunState {
    std::chrono::system_clock::time_point start_time = std::chrono::system_clock::now();
    Timer overall_timer;
    CommandLineArguments arguments;
    PropertySet overrides;
    std::string scene_filename;
    std::string cpu_name;
    bool cpu_avx_support = false;
};

// Logs the CPU name and AVX support and keeps both for the benchmark record; false when the
// CPU-information library cannot start.
bool report_cpu(RunState& run) {
    if (!cpuinfo_initialize()) {
        return false;
    }
    run.cpu_name = cpuinfo_get_package(0)->name;
    log_info(fmt::format("Running on {} CPU", run.cpu_name));
    run.cpu_avx_support = cpuinfo_has_x86_avx();
    log_info(fmt::format("AVX support: {}", run.cpu_avx_support));
    cpuinfo_deinitialize();
    return true;
}

// The stop flag of the progressive render that runs, for the interrupt handler.
std::atomic<std::atomic<bool>*> interruptible_render{nullptr};

extern "C" void stop_progressive_render(int) {
    if (std::atomic<bool>* stop = interruptible_render.load()) {
        stop->store(true);
    }
    // A second Ctrl-C ends the process as usual.
    std::signal(SIGINT, SIG_DFL);
}

// While alive, the first Ctrl-C ends the progressive render after the tiles being rendered,
// so that the passes rendered so far are stored instead of lost.
class ProgressiveInterrupt {
public:
    explicit ProgressiveInterrupt(std::atomic<bool>& stop) {
        static_assert(std::atomic<bool>::is_always_lock_free, "the handler stores the flag");
        interruptible_render.store(&stop);
        std::signal(SIGINT, stop_progressive_render);
    }
    ~ProgressiveInterrupt() {
        std::signal(SIGINT, SIG_DFL);
        interruptible_render.store(nullptr);
    }
    ProgressiveInterrupt(const ProgressiveInterrupt&) = delete;
    ProgressiveInterrupt& operator=(const ProgressiveInterrupt&) = delete;
};

void render_in_mode(const SceneType<float, 3>* scene, const CommandLineArguments& arguments) {
    RenderDescription request;
    request.thread_count = arguments.thread_count();
    request.stop = false;
    switch (arguments.render_mode()) {
        case RenderMode::TileBased:
            log_info("Parallel tile-based rendering.");
            render_parallel(scene, request);
            break;
        case RenderMode::SingleThreadedTileBased:
            log_info("Single thread tile-based rendering.");
            render(scene);
            break;
        case RenderMode::Progressive:
            log_info("Parallel progressive rendering.");
            {
                const ProgressiveInterrupt interrupt(request.stop);
                render_parallel_progressive(scene, request, nullptr);
            }
            if (request.stop) {
                log_warning("Interrupted: the image holds the passes rendered so far");
            }
            break;
    }
}

// The stages after the scene path check: load the scene, check its camera, render in the
// chosen mode, store the image beside the scene, log the timings and handle the benchmark
// record; returns the exit status.
int render_scene(RunState& run) {
    log_info(fmt::format("Loading scene {}.", run.scene_filename));
    Timer step_timer;
    const std::shared_ptr<SceneType<float, 3>> scene = load_scene3f(run.scene_filename, run.overrides);
    log_info(fmt::format("Loading time: {}.", step_timer.elapsed_seconds()));

    if (!scene->sensor) {
        log_warning("Sensor is missing in scene description");
        return 4;
    }

    // A render whose result cannot be stored is wasted, so the outputs are checked first,
    // with the messages the store itself would give.
    const auto film = scene->sensor->film();
    const std::string output_path = resolve_scene_path(scene->directory, film->filename());
    check_image_writable(output_path);
    if (run.arguments.store_benchmark_json_data()) {
        check_benchmark_record_writable(scene->directory);
    }

    log_info("Begin rendering.");
    step_timer.reset();
    render_in_mode(scene.get(), run.arguments);
    log_info(fmt::format("render time: {}.", step_timer.elapsed_seconds()));

    log_info(fmt::format("Store EXR to {}.", output_path));
    step_timer.reset();
    const std::shared_ptr<Image3f> image = film->image(0);
    try {
        store_image(output_path, image);
    } catch (const std::bad_alloc&) {
        throw Exception(fmt::format("Out of memory: could not allocate the buffers to store {} ({} × {} pixels)",
                                    output_path, image->width(), image->height()));
    }
    log_info(fmt::format("store_image time: {}.", step_timer.elapsed_seconds()));

    log_info("Done.");
    log_info("Shutting down now.");
    log_info(fmt::format("Render time: {} seconds", run.overall_timer.elapsed_seconds()));

    BenchmarkRunInfo info;
    info.start_time = run.start_time;
    info.cpu_name = run.cpu_name;
    info.cpu_avx_support = run.cpu_avx_support;
    info.render_time = run.overall_timer.elapsed_seconds();
    info.scene = run.scene_filename;
    info.ssp = scene->sampler->sample_count();
    info.git_commit_hash = get_git_commit_hash();
    info.git_is_workspace_dirty = VersionInfo::git_is_workspace_dirty;
    const nlohmann::json record = make_benchmark_record(info);
    if (run.arguments.store_benchmark_json_data()) {
        write_benchmark_record(record, scene->directory);
    }
    if (run.arguments.upload_benchmark_data()) {
        send_benchmark_data_via_https(record);
    }
    return 0;
}

}  // namespace

int cli_main(int argc, char** argv) {
    try {
        RunState run;
        run.arguments.parse_command_line_options(argc, argv);
        if (run.arguments.handle_standard_commands()) {
            return 0;
        }
        run.overrides = run.arguments.get_override_scene_properties();

        run.scene_filename = run.arguments.filename();
        if (run.scene_filename.empty()) {
            log_warning("filename is empty");
            std::cout << "Provide a proper filename to render a scene";
            if (!run.arguments.bare_arguments().empty()) {
                std::cout << ": give it with --scene_filename " << run.arguments.bare_arguments().front()
                          << " (a bare argument is not read)";
            } else {
                std::cout << " with --scene_filename <file>";
            }
            std::cout << std::endl;
            return 3;
        }
        log_info(fmt::format("filename: {}", run.scene_filename));

        print_boost_version();
        print_open_exr_version();
        print_one_tbb_version();
        print_embree_version();
        log_info(fmt::format("Pellux commit hash {}", get_git_commit_hash()));
        if (!report_cpu(run)) {
            return 2;
        }

        if (std::filesystem::status(run.scene_filename).type() ==
            std::filesystem::file_type::not_found) {
            const std::string message = fmt::format("File {} does not exist", run.scene_filename);
            log_warning(fmt::format("{}", message));
            std::cout << "File " << run.scene_filename << " does not exist" << std::endl;
            return 1;
        }

        return render_scene(run);
    } catch (const Exception& e) {
        log_error(fmt::format("{}", e.what()));
    } catch (const std::bad_alloc& e) {
        // The places that make the big buffers name them; this catches any other allocation.
        log_error(fmt::format("Out of memory: an allocation failed ({})", e.what()));
    } catch (const std::exception& e) {
        log_error(fmt::format("{}", e.what()));
    }
}

}  // namespace lumora
