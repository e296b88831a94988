#pragma once

#include <string>
#include <vector>

#include <boost/program_options.hpp>

#include "core/property_set.h"

namespace lumora {

enum class RenderMode {
    Progressive,              // "progressive"
    TileBased,                // "tile_based"
    SingleThreadedTileBased,  // "single_threaded_tile_based"
};

// The program's options: parsing, help and version, typed values and the scene overrides.
class CommandLineArguments {
public:
    CommandLineArguments();

    // Ends the run (log_error) on any parse error.
    void parse_command_line_options(int argc, char** argv);

    // Prints the option table when help was given.
    bool handle_help() const;
    // Prints the version banner when version was given.
    bool handle_version() const;
    // Help first; version only when help was not given.
    bool handle_standard_commands() const;

    // Ends the run (log_error) when the render_mode value names no mode.
    RenderMode render_mode() const;
    std::string filename() const;
    // Command-line words given without an option name, in order.
    const std::vector<std::string>& bare_arguments() const { return bare_arguments_; }
    int thread_count() const;
    bool upload_benchmark_data() const;
    bool store_benchmark_json_data() const;

    // "integrator", "intersector", "film_filename" when given and "samples_per_pixel"
    // when positive; logs one line per override.
    PropertySet get_override_scene_properties() const;

private:
    boost::program_options::variables_map variables_;
    std::vector<std::string> bare_arguments_;
    boost::program_options::options_description description_;
};

}  // namespace lumora
