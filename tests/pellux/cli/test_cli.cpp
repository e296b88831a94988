/*
 * Runs the pellux executable end to end and checks its exit status and output. run_pellux starts
 * it with arguments and an optional log level, and parse_output splits the log lines into level,
 * message and location. expect_lines matches those lines against rows of Expected, and
 * report_lines supplies the version and build report that runs with a scene path print. The cases
 * cover help and version output, the statuses for a missing scene option (3), a missing file (1),
 * and bad command lines or special files (kFatalErrorExitStatus), plus the order of lines and the
 * log-level fallback.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <OpenEXR/OpenEXRConfig.h>
#include <Imath/ImathConfig.h>
#include <boost/version.hpp>
#include <embree3/rtcore_config.h>
#include <fmt/format.h>
#include <oneapi/tbb/version.h>

#include "core/logging/logging.h"
#include "support/pellux_process.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

using test::OutputLine;
using test::parse_output;
using test::quoted;
using test::run_pellux;
using test::ScratchDirectory;

// level, message (a regular expression), source file of the location suffix ("" = none).
struct Expected {
    std::string level;
    // Matched against the whole message with std::regex_match, so literal dots, parentheses and
    // braces must be escaped or quoted.
    std::string message;
    std::string file;
};

// The count is asserted first so the loop never indexes past either list. The location is cut at
// its last ':' so the source line number is not pinned. A location with no ':' is compared whole,
// since rfind gives npos and substr then keeps everything, so an empty location matches an empty
// file.
void expect_lines(const std::string& output, const std::vector<Expected>& expected) {
    const std::vector<OutputLine> lines = parse_output(output);
    ASSERT_EQ(lines.size(), expected.size()) << output;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "line " << i << ": " << lines[i].message);
        EXPECT_EQ(lines[i].level, expected[i].level);
        EXPECT_TRUE(std::regex_match(lines[i].message, std::regex(expected[i].message)))
            << "expected /" << expected[i].message << "/";
        EXPECT_EQ(lines[i].location.substr(0, lines[i].location.rfind(':')), expected[i].file);
    }
}

// The version and build report of a run that has a scene path.
std::vector<Expected> report_lines(const std::string& scene) {
    const std::string cli = "pellux/cli/cli.cpp";
    const std::string version = "pellux/print_version.cpp";
    // The lines come in this fixed order: scene, libraries, commit hash, CPU, AVX. BOOST_VERSION
    // packs major, minor and patch as major*100000 + minor*100 + patch, so 108300 reads as 1.83.0.
    return {
        {"info", "filename: " + quoted(scene), cli},
        {"info",
         quoted(fmt::format("Using Boost {}.{}.{}", BOOST_VERSION / 100000, BOOST_VERSION / 100 % 1000,
                            BOOST_VERSION % 100)),
         version},
        {"info", quoted("Using OpenEXR " OPENEXR_VERSION_STRING), version},
        {"info", quoted("Using Imath " IMATH_VERSION_STRING), version},
        {"info", quoted(fmt::format("oneTBB {}.{}.{}", TBB_VERSION_MAJOR, TBB_VERSION_MINOR, TBB_VERSION_PATCH)),
         version},
        {"info", quoted("Embree " RTC_VERSION_STRING), version},
        {"info", "Pellux commit hash [0-9a-f]{40}", cli},
        {"info", "Running on .+ CPU", cli},
        {"info", "AVX support: (true|false)", cli},
    };
}

// Boost.Program_options' layout of the option table (line length 80), then a blank line.
constexpr const char* kOptionTable = R"(Options:
  --film_filename arg                  Filename under which the final rendered 
                                       image should be stored
  -h [ --help ]                        Help screen
  --integrator arg                     Defines which integrator should be used.
  --intersector arg                    Defines which intersection should be 
                                       used.
  --render_mode arg (=progressive)     Defines which render mode should be 
                                       used.
  --samples_per_pixel arg (=0)         Samples per pixel
  --scene_filename arg                 Pellux scene filename use as input for 
                                       rendering
  --store_benchmark_json_data arg (=0) Determines if benchmark data such as 
                                       render time should be uploaded.
  --thread_count arg (=0)              Number of thread that should be used for
                                       rendering
  --upload_benchmark_data arg (=0)     Determines if benchmark data such as 
                                       render time should be uploaded.
  --show_maximized arg (=0)            Specify if render windows should be 
                                       shown maximaized
  -v [ --version ]                     print version string

)";

// Help wins over every other option, including -v given before it and a scene path. It prints only
// the table and exits with 0.
TEST(PelluxCli, HelpPrintsTheOptionTableAndNothingElse) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"-v", "-h"},
                                                                  {"--scene_filename", "x.xml", "--help"}}) {
        const auto result = run_pellux(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, kOptionTable);  // no log line, no version banner
    }
}

// The version banner alone is printed, even when an override option follows, so no override line
// is logged either.
TEST(PelluxCli, VersionPrintsTheBanner) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"-v"}, {"--version"}, {"--version", "--integrator", "x"}}) {
        const auto result = run_pellux(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, "Pellux Renderer Alpha 1.0.10\n");
    }
}

// Status 3 comes before the version report, and the advice line has no level and no location.
TEST(PelluxCli, NoSceneFileNameEndsWithStatus3BeforeTheReport) {
    // The advice names the option, and the bare word the user probably meant as the scene.
    const struct {
        std::vector<std::string> args;
        std::string advice;
    } cases[] = {
        {{}, "Provide a proper filename to render a scene with --scene_filename <file>"},
        {{"scene.xml"},
         "Provide a proper filename to render a scene: give it with --scene_filename scene\\.xml \\(a bare "
         "argument is not read\\)"},
        {{"--thread_count", "2", "my scene.xml", "other.xml"},
         "Provide a proper filename to render a scene: give it with --scene_filename my scene\\.xml \\(a bare "
         "argument is not read\\)"},
    };
    for (const auto& c : cases) {
        const auto result = run_pellux(c.args);
        EXPECT_EQ(result.status, 3);
        expect_lines(result.output, {{"warning", "filename is empty", "pellux/cli/cli.cpp"}, {"", c.advice, ""}});
    }
    // Override lines come first, in a fixed order whatever the command line's order.
    const auto result = run_pellux({"--samples_per_pixel", "16", "--intersector", "embree", "--film_filename",
                                    "out.png", "--integrator", "{}"});
    EXPECT_EQ(result.status, 3);
    const std::string options = "pellux/command_line_arguments.cpp";
    expect_lines(result.output, {{"info", quoted("Override integrator with {}"), options},
                                 {"info", "Override intersector with embree", options},
                                 {"info", "Override film filename with out\\.png", options},
                                 {"info", quoted("Override sample count (16)"), options},
                                 {"warning", "filename is empty", "pellux/cli/cli.cpp"},
                                 {"", "Provide a proper filename to render a scene with --scene_filename <file>", ""}});
}

// A missing scene file exits with 1 only after the full report, with the warning and then an
// unprefixed copy of the same message.
TEST(PelluxCli, MissingSceneEndsWithStatus1AfterTheReport) {
    ScratchDirectory dir;
    const std::string missing = dir.file("no_such_dir/scene.xml");
    // --scene is accepted as an unambiguous abbreviation of --scene_filename, and both forms give
    // the same lines.
    for (const std::string& option : {std::string("--scene_filename=") + missing, "--scene=" + missing}) {
        const auto result = run_pellux({option});
        EXPECT_EQ(result.status, 1);
        std::vector<Expected> expected = report_lines(missing);
        expected.push_back({"warning", quoted("File " + missing + " does not exist"), "pellux/cli/cli.cpp"});
        expected.push_back({"", quoted("File " + missing + " does not exist"), ""});
        expect_lines(result.output, expected);
    }
}

TEST(PelluxCli, BadCommandLinesEndWithTheParseError) {
    // Every case ends in one error line and kFatalErrorExitStatus: an unparsable number, an
    // unknown or ambiguous option, a missing or empty value, a value given to a switch, and a
    // repeated option. Help does not rescue a bad value, because parsing comes first.
    const std::vector<std::vector<std::string>> cases = {
        {"--thread_count", "abc"},
        {"--no_such_option"},
        {"--s", "x"},                          // ambiguous abbreviation
        {"--store_benchmark_json_data"},       // missing value
        {"--upload_benchmark_data", ""},       // an empty value is no more a value than none
        {"--upload", "", "--scene_filename", "x.xml"},
        {"--help=1"},                          // a switch takes no value
        {"--help", "--samples_per_pixel", "many"},  // parsing comes before help
        {"--thread_count", "1", "--thread_count", "2"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        const auto result = run_pellux(args);
        EXPECT_EQ(result.status, kFatalErrorExitStatus);
        expect_lines(result.output, {{"error", "Error parsing command line arguments: .+",
                                      "pellux/command_line_arguments.cpp"}});
    }
}

TEST(PelluxCli, SpecialSceneFilesAreRefusedWithoutBeingOpened) {
    ScratchDirectory dir;
    const std::string fifo = dir.file("scene.xml");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Opening a FIFO without a writer never returns, so the run is watched from here.
    const pid_t pid = test::start_pellux({"--scene_filename", fifo});
    int status = -1;
    for (int waited_ms = 0; waited_ms < 20000; waited_ms += 10) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        ::usleep(10000);
    }
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
        ::kill(pid, SIGKILL);
        test::wait_for(pid);
        FAIL() << "the run blocked on the FIFO";
    }
    // For the FIFO only the status is checked, not the message.
    EXPECT_EQ(WEXITSTATUS(status), kFatalErrorExitStatus);

    // /dev/null is a character device; the last line must name that kind of file.
    const auto result = run_pellux({"--scene_filename", "/dev/null"});
    EXPECT_EQ(result.status, kFatalErrorExitStatus);
    const std::vector<OutputLine> lines = parse_output(result.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, "error");
    EXPECT_EQ(lines.back().message,
              "Could not load scene file /dev/null: it is a character device, not a regular file");
}

// Level names match without regard to case. At warning the info report is hidden; at error only
// the unprefixed final line remains. An unknown or empty value gives a warning naming it in lower
// case, then the same lines as info, since the fallback level shows them.
TEST(PelluxCli, LogLevelComesFromTheEnvironment) {
    ScratchDirectory dir;
    const std::string missing = dir.file("missing.xml");
    const std::string not_found = quoted("File " + missing + " does not exist");
    const std::string cli = "pellux/cli/cli.cpp";
    std::vector<Expected> full = report_lines(missing);
    full.push_back({"warning", not_found, cli});
    full.push_back({"", not_found, ""});
    const auto fallback = [&](const std::string& value) {
        std::vector<Expected> lines{
            {"warning",
             quoted("Invalid log level '" + value +
                    "'. Please choose from 'verbose', 'info', 'warning' and 'error'. Fallback to default "
                    "log level '2'."),
             "core/logging/logging.cpp"}};
        lines.insert(lines.end(), full.begin(), full.end());
        return lines;
    };
    struct Case {
        std::optional<std::string> level;
        std::vector<Expected> lines;
    };
    const std::vector<Case> cases = {
        {std::nullopt, full},
        {"info", full},
        {"VeRbOsE", full},
        {"WARNING", {{"warning", not_found, cli}, {"", not_found, ""}}},
        {"error", {{"", not_found, ""}}},
        {"debug", fallback("debug")},
        {"", fallback("")},
        {"Trace", fallback("trace")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level.value_or("(unset)"));
        const auto result = run_pellux({"--scene_filename", missing}, c.level);
        EXPECT_EQ(result.status, 1);
        expect_lines(result.output, c.lines);
    }
    // Errors are shown at every level.
    const auto error = run_pellux({"--bad"}, "error");
    EXPECT_EQ(error.status, kFatalErrorExitStatus);
    EXPECT_EQ(parse_output(error.output).size(), 1u);
}

}  // namespace
}  // namespace lumora
