/*
 * Tests CommandLineArguments through parse, which prefixes "pellux" and builds an argv. The tests
 * cover defaults, long forms and unique abbreviations, bool words, the scene property overrides
 * and the log lines for unused counts. They also cover help taking precedence over version, and
 * render modes that end the process. Render modes are checked when render_mode() is called, not
 * while parsing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/logging/logging.h"
#include "pellux/command_line_arguments.h"
#include "support/log_capture.h"

namespace lumora {
namespace {

// Parses "pellux" followed by the given arguments.
CommandLineArguments parse(std::initializer_list<std::string> arguments) {
    // storage owns the strings and argv points into them, so storage must stay alive until the
    // parse call returns.
    std::vector<std::string> storage{"pellux"};
    storage.insert(storage.end(), arguments);
    std::vector<char*> argv;
    for (std::string& s : storage) {
        argv.push_back(s.data());
    }
    CommandLineArguments parsed;
    parsed.parse_command_line_options(static_cast<int>(argv.size()), argv.data());
    return parsed;
}

TEST(CommandLineArguments, DefaultsWhenNothingIsGiven) {
    // A bare argument does not set the scene file name, which stays empty; the thread count
    // defaults to 0 and the render mode to Progressive.
    const CommandLineArguments arguments = parse({"scene.xml"});  // a bare argument is ignored
    EXPECT_EQ(arguments.filename(), "");
    EXPECT_EQ(arguments.thread_count(), 0);
    EXPECT_EQ(arguments.render_mode(), RenderMode::Progressive);
    EXPECT_FALSE(arguments.store_benchmark_json_data());
    EXPECT_FALSE(arguments.upload_benchmark_data());
    EXPECT_FALSE(arguments.handle_standard_commands());
    const PropertySet overrides = arguments.get_override_scene_properties();
    for (const char* key : {"integrator", "intersector", "film_filename", "samples_per_pixel"}) {
        EXPECT_FALSE(overrides.has_property(key)) << key;
    }
}

TEST(CommandLineArguments, LongFormsAndUniqueAbbreviationsAreEquivalent) {
    // "=value", a separate value and unique prefixes such as "--th" must all give the same result.
    for (const auto& arguments :
         {parse({"--scene_filename=a.xml", "--thread_count=3", "--render_mode=tile_based"}),
          parse({"--scene_filename", "a.xml", "--thread_count", "3", "--render_mode", "tile_based"}),
          parse({"--scene", "a.xml", "--th", "3", "--render", "tile_based"})}) {
        EXPECT_EQ(arguments.filename(), "a.xml");
        EXPECT_EQ(arguments.thread_count(), 3);
        EXPECT_EQ(arguments.render_mode(), RenderMode::TileBased);
    }
}

TEST(CommandLineArguments, BoolOptionsTakeTheLibraryWords) {
    // "true" and "yes" read as true and "off" reads as false.
    EXPECT_TRUE(parse({"--store_benchmark_json_data", "true"}).store_benchmark_json_data());
    EXPECT_TRUE(parse({"--upload_benchmark_data=yes"}).upload_benchmark_data());
    EXPECT_FALSE(parse({"--upload_benchmark_data", "off"}).upload_benchmark_data());
    EXPECT_EQ(parse({"--render_mode", "single_threaded_tile_based"}).render_mode(),
              RenderMode::SingleThreadedTileBased);
}

TEST(CommandLineArguments, OverridesHoldOnlyWhatWasGiven) {
    const PropertySet overrides =
        parse({"--intersector", "embree", "--integrator", "normal", "--film_filename", "",
               "--samples_per_pixel", "16"})
            .get_override_scene_properties();
    EXPECT_EQ(overrides.get_property<std::string>("integrator"), "normal");
    EXPECT_EQ(overrides.get_property<std::string>("intersector"), "embree");
    EXPECT_EQ(overrides.get_property<std::string>("film_filename"), "");  // given, though empty
    EXPECT_EQ(overrides.get_property<int>("samples_per_pixel"), 16);

    // Counts of 0 and -4 are left out of the overrides, and one log line says so; the regex allows
    // any bracketed text at the end.
    for (const char* count : {"0", "-4"}) {
        test::LogCapture log;
        EXPECT_FALSE(parse({"--samples_per_pixel", count})
                         .get_override_scene_properties()
                         .has_property("samples_per_pixel"))
            << count;
        // A count that is not used is said so, not dropped silently.
        EXPECT_THAT(log.text(), ::testing::MatchesRegex(fmt::format(
                                    "Ignoring samples_per_pixel {}: only a count above 0 overrides the "
                                    "scene's sample count \\[.*\\]\n",
                                    count)));
    }
    // With no options, the overrides log nothing.
    test::LogCapture log;
    parse({}).get_override_scene_properties();
    EXPECT_EQ(log.text(), "");
}

TEST(CommandLineArguments, HelpWinsOverVersion) {
    ::testing::internal::CaptureStdout();
    // With both -v and -h, only the help text is printed, starting with "Options:" and without the
    // version line.
    EXPECT_TRUE(parse({"-v", "-h"}).handle_standard_commands());
    const std::string help = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(help.rfind("Options:\n", 0), 0u) << help;
    EXPECT_EQ(help.find("Pellux Renderer"), std::string::npos);

    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(parse({"--version"}).handle_standard_commands());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Pellux Renderer Alpha 1.0.10\n");
}

TEST(CommandLineArguments, UnknownRenderModeEndsTheRun) {
    // The threadsafe style runs each death test in a fresh process, which keeps the exit from
    // ending this run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A mode in the wrong letter case, an unknown word and an empty string all parse, but calling
    // render_mode() exits with kFatalErrorExitStatus.
    for (const char* mode : {"Tile_Based", "foo", ""}) {
        const CommandLineArguments arguments = parse({"--render_mode", mode});
        EXPECT_EXIT(arguments.render_mode(), ::testing::ExitedWithCode(kFatalErrorExitStatus), "")
            << mode;
    }
}

}  // namespace
}  // namespace lumora
