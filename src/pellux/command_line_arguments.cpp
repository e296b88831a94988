/*
 * Wraps Boost.Program_options for the renderer. The constructor declares the option table.
 * parse_command_line_options fills the variables map and the list of bare words, and the accessors
 * then read typed values from that map, so parsing has to come first. Empty values of bool options
 * are refused before anything is stored, and parse errors are caught and logged.
 * get_override_scene_properties turns the scene-related options into the PropertySet that cli_main
 * passes to the scene loader.
 */
#include "pellux/command_line_arguments.h"

#include <exception>
#include <iostream>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/logging/logging.h"

namespace po = boost::program_options;

namespace lumora {
namespace {

// The library reads an empty value of a bool option as true, so --upload_benchmark_data ""
// would upload; an empty value is refused like a missing one.
void refuse_empty_bool_values(const po::parsed_options& parsed) {
    // Each parsed token is checked in turn. A position_key of 0 or more marks a positional word,
    // and an empty string_key has no declared name, so neither can be a bool option.
    for (const po::option& option : parsed.options) {
        if (option.position_key >= 0 || option.string_key.empty()) {
            continue;  // a bare word, not an option
        }
        // Exact matching only (approximate matching is off); an undeclared name gives null instead
        // of an exception.
        const po::option_description* description =
            parsed.description->find_nothrow(option.string_key, false);
        // Only a token with exactly one value that is the empty string goes on; for example
        // --thread_count=4 or --store_benchmark_json_data 1 is skipped here.
        if (description == nullptr || option.value.size() != 1 || !option.value.front().empty()) {
            continue;
        }
        // The declared semantic is checked by type, so only options made with po::value<bool> are
        // refused; an empty --film_filename still passes.
        const auto* typed = dynamic_cast<const po::typed_value<bool>*>(description->semantic().get());
        if (typed != nullptr) {
            // Thrown before po::store, so none of this command line's options get stored; the
            // catch in parse_command_line_options logs the message.
            throw std::runtime_error(fmt::format(
                "the argument ('') for option '--{}' is invalid: give one of 1, true, yes, on, 0, false, "
                "no, off",
                option.string_key));
        }
    }
}

}  // namespace

// Caption "Options", line length 80 and a minimum description width of 40 for the table that
// handle_help prints.
CommandLineArguments::CommandLineArguments() : description_("Options", 80, 40) {
    // Options with a default_value are always in variables_ after store, so their accessors call
    // as<> without a count check. integrator, intersector and film_filename have no default and
    // must be tested with count first.
    description_.add_options()
        ("film_filename", po::value<std::string>(),
         "Filename under which the final rendered image should be stored")
        ("help,h", "Help screen")
        ("integrator", po::value<std::string>(), "Defines which integrator should be used.")
        ("intersector", po::value<std::string>(), "Defines which intersection should be used.")
        ("render_mode", po::value<std::string>()->default_value("progressive"),
         "Defines which render mode should be used.")
        ("samples_per_pixel", po::value<int>()->default_value(0), "Samples per pixel")
        ("scene_filename", po::value<std::string>()->default_value(""),
         "Pellux scene filename use as input for rendering")
        ("store_benchmark_json_data", po::value<bool>()->default_value(false),
         "Determines if benchmark data such as render time should be uploaded.")
        ("thread_count", po::value<int>()->default_value(0),
         "Number of thread that should be used for rendering")
        ("upload_benchmark_data", po::value<bool>()->default_value(false),
         "Determines if benchmark data such as render time should be uploaded.")
        ("show_maximized", po::value<bool>()->default_value(false),
         "Specify if render windows should be shown maximaized")
        ("version,v", "print version string");
}

void CommandLineArguments::parse_command_line_options(int argc, char** argv) {
    try {
        // An unknown option or a value that does not convert, e.g. --thread_count abc, throws
        // here; the catch below logs it and leaves variables_ as it was before the call.
        const po::parsed_options parsed = po::parse_command_line(argc, argv, description_);
        refuse_empty_bool_values(parsed);
        // Words without an option name are not stored as options; they are kept to tell
        // the user how to give a scene file.
        for (const po::option& option : parsed.options) {
            // Positional tokens add their values in command-line order; cli_main uses the first
            // one to suggest --scene_filename.
            if (option.position_key >= 0) {
                bare_arguments_.insert(bare_arguments_.end(), option.value.begin(), option.value.end());
            }
        }
        // store also fills in the defaults of options not given, and must run before notify.
        po::store(parsed, variables_);
        po::notify(variables_);
    } catch (const std::exception& e) {
        log_error(fmt::format("Error parsing command line arguments: {}", e.what()));
    }
}

// The count is nonzero only when -h or --help was given, since the option has no default.
bool CommandLineArguments::handle_help() const {
    if (variables_.count("help") == 0) {
        return false;
    }
    std::cout << description_ << "\n";
    std::cout.flush();
    return true;
}

bool CommandLineArguments::handle_version() const {
    if (variables_.count("version") == 0) {
        return false;
    }
    std::cout << "Pellux Renderer Alpha 1.0.10\n";
    std::cout.flush();
    return true;
}

// A true result makes cli_main return 0 before any scene work.
bool CommandLineArguments::handle_standard_commands() const {
    return handle_help() || handle_version();
}

// The match is exact and case-sensitive; without --render_mode the default "progressive" is used.
RenderMode CommandLineArguments::render_mode() const {
    const std::string& name = variables_["render_mode"].as<std::string>();
    if (name == "progressive") {
        return RenderMode::Progressive;
    }
    if (name == "tile_based") {
        return RenderMode::TileBased;
    }
    if (name == "single_threaded_tile_based") {
        return RenderMode::SingleThreadedTileBased;
    }
    log_error(fmt::format(
        "Unknown render mode: {}; the render modes are progressive, tile_based and "
        "single_threaded_tile_based",
        name));
}

// Empty string when --scene_filename is not given, which cli_main reports with exit status 3.
std::string CommandLineArguments::filename() const {
    return variables_["scene_filename"].as<std::string>();
}

// 0 when not given; the value goes unchanged into RenderDescription::thread_count.
int CommandLineArguments::thread_count() const {
    return variables_["thread_count"].as<int>();
}

bool CommandLineArguments::upload_benchmark_data() const {
    return variables_["upload_benchmark_data"].as<bool>();
}

bool CommandLineArguments::store_benchmark_json_data() const {
    return variables_["store_benchmark_json_data"].as<bool>();
}

PropertySet CommandLineArguments::get_override_scene_properties() const {
    PropertySet overrides;
    // Options that replace a scene text, with the name each has in the log.
    static constexpr std::pair<const char*, const char*> kTextOverrides[] = {
        {"integrator", "integrator"},
        {"intersector", "intersector"},
        {"film_filename", "film filename"},
    };
    // Only given options are added, keyed by the option name; e.g. --integrator path adds
    // integrator = "path" and logs "Override integrator with path".
    for (const auto& [option, label] : kTextOverrides) {
        if (variables_.count(option) != 0) {
            const auto& value = variables_[option].as<std::string>();
            overrides.add_property(option, value);
            log_info(fmt::format("Override {} with {}", label, value));
        }
    }
    // Always present because of the default 0.
    const int samples_per_pixel = variables_["samples_per_pixel"].as<int>();
    // Only a positive count overrides. An explicit 0 or -3 is not defaulted, so it only draws the
    // warning below; an omitted option stays silent.
    if (samples_per_pixel > 0) {
        overrides.add_property("samples_per_pixel", samples_per_pixel);
        log_info(fmt::format("Override sample count ({})", samples_per_pixel));
    } else if (!variables_["samples_per_pixel"].defaulted()) {
        log_warning(fmt::format(
            "Ignoring samples_per_pixel {}: only a count above 0 overrides the scene's sample count",
            samples_per_pixel));
    }
    return overrides;
}

}  // namespace lumora
