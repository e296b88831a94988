/*
 * Runs logging calls inside death-test children whose standard output is sent to a per-test
 * temporary file, then reads that file back in the parent and matches each line against the
 * expected layout. The fixture picks the file in SetUp and passes its path to the re-run child
 * through an environment variable, so parent and child use the same file. The tests check that an
 * error ends the process with kFatalErrorExitStatus after earlier output is flushed, that this
 * happens from any thread, and that a failed assertion names its condition, message and location.
 * A last test checks the timer's resolution.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/logging/logging.h"
#include "core/timer.h"

namespace lumora {
namespace {

// The child of a death test writes its standard output here.
class LoggingToFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The threadsafe style re-runs this fixture in a fresh process; the parent's
        // choice of file reaches it through the environment.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // One variable per test name, so tests in one run never share a file.
        const std::string variable =
            std::string("PELLUX_LOG_TEST_") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // In the re-run child the parent has already set the variable, so the child takes that
        // path instead of building one from its own pid.
        if (const char* inherited = std::getenv(variable.c_str())) {
            path_ = inherited;
        } else {
            // The pid in the name keeps concurrent runs of the test binary apart.
            path_ = (std::filesystem::temp_directory_path() /
                     ("pellux_log_" + std::to_string(::getpid()) + "_" + variable))
                        .string();
            ::setenv(variable.c_str(), path_.c_str(), 1);
        }
    }
    void TearDown() override { std::filesystem::remove(path_); }

    // Called in the child: standard output goes to the file from here on.
    void redirect_stdout() const {
        // Flushing first sends anything already buffered to the old output, so none of it lands in
        // the file.
        std::fflush(stdout);
        // O_TRUNC drops whatever an earlier run left in the file.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }

    // The lines the child wrote, colour escapes removed.
    std::vector<std::string> lines() const {
        std::ifstream in(path_);
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);) {
            // Removes ANSI colour sequences (ESC, '[', digits and semicolons, 'm'), so the
            // patterns match plain text.
            result.push_back(std::regex_replace(line, std::regex("\x1b\\[[0-9;]*m"), ""));
        }
        return result;
    }

    std::string path_;
};

// spdlog's default layout: [date time.millis] [logger] [level] message
// With a location, the message is followed by " [<this file>:<line>]".
std::regex line_pattern(const std::string& level, const std::string& message, bool located = false) {
    // The message is escaped so regex metacharacters in it match literally: "fatal {0}" becomes
    // "fatal \{0\}".
    return std::regex(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[console\] \[)" + level + R"(\] )" +
                      std::regex_replace(message, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                      (located ? R"( \[.*test_logging\.cpp:\d+\])" : "") + "$");
}

// If static destructors ran at exit, its line would be a sixth line in the file; the size check of
// 5 rules that out.
struct Witness {
    ~Witness() { std::printf("static destructor ran\n"); }
};

// The "{}" and "{0}" messages have no arguments and must appear verbatim, so a lone message is not
// formatted; "plain line" at index 3 shows that the log lines reached the file as they were
// written.
TEST_F(LoggingToFile, ErrorFlushesEarlierLinesAndEndsWithoutStaticDestructors) {
    EXPECT_EXIT(
        {
            redirect_stdout();
            static Witness witness;
            log_info("kept {} braces");
            log_warning(std::string("warned"));
            log_info_unlocated("no location");
            std::printf("plain line\n");  // buffered until the error flushes standard output
            log_error("fatal {0}");
        },
        ::testing::ExitedWithCode(kFatalErrorExitStatus), "");
    const std::vector<std::string> out = lines();
    ASSERT_EQ(out.size(), 5u) << ::testing::PrintToString(out);
    EXPECT_TRUE(std::regex_match(out[0], line_pattern("info", "kept {} braces", true))) << out[0];
    EXPECT_TRUE(std::regex_match(out[1], line_pattern("warning", "warned", true))) << out[1];
    EXPECT_TRUE(std::regex_match(out[2], line_pattern("info", "no location"))) << out[2];
    EXPECT_EQ(out[3], "plain line");
    EXPECT_TRUE(std::regex_match(out[4], line_pattern("error", "fatal {0}", true))) << out[4];
}

TEST_F(LoggingToFile, ErrorFromAWorkerThreadEndsTheProcess) {
    EXPECT_EXIT(
        {
            redirect_stdout();
            std::thread worker([] { log_error_unlocated("from a worker"); });
            worker.join();
            std::printf("main thread went on\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(kFatalErrorExitStatus), "");
    const std::vector<std::string> out = lines();
    ASSERT_EQ(out.size(), 1u) << ::testing::PrintToString(out);
    EXPECT_TRUE(std::regex_match(out[0], line_pattern("error", "from a worker"))) << out[0];
}

TEST_F(LoggingToFile, FailedAssertionNamesConditionMessageAndLocation) {
    EXPECT_EXIT(
        {
            redirect_stdout();
            const int samples = 3;
            LUMORA_ASSERT(samples % 2 == 0, "sample count {} is odd", samples);
        },
        ::testing::ExitedWithCode(kFatalErrorExitStatus), "");
    const std::vector<std::string> out = lines();
    ASSERT_EQ(out.size(), 1u) << ::testing::PrintToString(out);
    const std::regex expected(R"(.*\[error\] Assertion 'samples % 2 == 0' failed: sample count 3 is odd \[.*test_logging\.cpp:\d+\]$)");
    EXPECT_TRUE(std::regex_match(out[0], expected)) << out[0];
}

TEST(Timer, CountsWholeMicrosecondsOfWallClockTime) {
    Timer timer;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const double elapsed = timer.elapsed_seconds();
    EXPECT_GE(elapsed, 0.003);
    EXPECT_LT(elapsed, 10.0);
    const double micros = elapsed * 1e6;
    // A product within 1e-3 of a whole number shows the elapsed time counts whole microseconds.
    EXPECT_NEAR(micros, std::round(micros), 1e-3);
    timer.reset();
    // After reset the reading starts again from zero, so it must be below the earlier 3 ms or
    // more.
    EXPECT_LT(timer.elapsed_seconds(), elapsed);
}

}  // namespace
}  // namespace lumora
