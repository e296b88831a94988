#include "pellux/cli/cli.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include <cpuinfo.h>
#include <fmt/format.h>

#include "core/exception.h"
#include "core/logging/logging.h"
#include "core/property_set.h"
#include "core/timer.h"
#include "pellux/command_line_arguments.h"
#include "pellux/print_version.h"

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
    bool cpu_avx_support = false;
};

// Logs the CPU name and AVX support; false when the CPU-information library cannot start.
bool report_cpu(bool& avx_support) {
    if (!cpuinfo_initialize()) {
        return false;
    }
    log_info(fmt::format("Running on {} CPU [{}:{}]", cpuinfo_get_package(0)->name, __FILE__,
                         __LINE__));
    avx_support = cpuinfo_has_x86_avx();
    log_info(fmt::format("AVX support: {} [{}:{}]", avx_support, __FILE__, __LINE__));
    cpuinfo_deinitialize();
    return true;
}

// The stages after the scene path check: load the scene, check its camera, render in the
// chosen mode, store the image beside the scene, log the timings and handle the benchmark
// record; returns the exit status. The scene loader is not part of the program yet, so a
// run with an existing scene path ends here with an error rather than a made-up image.
int render_scene(RunState& /*run*/) {
    throw Exception("Scene loading is not available yet: this build cannot render scenes.");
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
            log_warning(fmt::format("filename is empty [{}:{}]", __FILE__, __LINE__));
            std::cout << "Provide a proper filename to render a scene" << std::endl;
            return 3;
        }
        log_info(fmt::format("filename: {} [{}:{}]", run.scene_filename, __FILE__, __LINE__));

        print_boost_version();
        print_open_exr_version();
        print_one_tbb_version();
        print_embree_version();
        log_info(fmt::format("Pellux commit hash {} [{}:{}]", get_git_commit_hash(), __FILE__,
                             __LINE__));
        if (!report_cpu(run.cpu_avx_support)) {
            return 2;
        }

        if (std::filesystem::status(run.scene_filename).type() ==
            std::filesystem::file_type::not_found) {
            const std::string message = fmt::format("File {} does not exist", run.scene_filename);
            log_warning(fmt::format("{} [{}:{}]", message, __FILE__, __LINE__));
            std::cout << "File " << run.scene_filename << " does not exist" << std::endl;
            return 1;
        }

        return render_scene(run);
    } catch (const Exception& e) {
        log_error(fmt::format("{} [{}:{}]", e.what(), __FILE__, __LINE__));
    } catch (const std::exception& e) {
        log_error(fmt::format("{} [{}:{}]", e.what(), __FILE__, __LINE__));
    }
}

}  // namespace lumora
