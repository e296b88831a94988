/*
 * Drives the CMake script that turns the sky model's text datasets into a C++ source file. Each
 * test writes a synthetic input into its own temporary directory and runs cmake -P on it.
 * dataset_text builds input in the published format, with CRLF line ends, comment lines and
 * numbers wrapped nine to a line. published_layout lists the six sections with their declared and
 * written counts, which the failure cases alter one at a time. The fixture skips when cmake is
 * unavailable, and each generate call rewrites the input, captures the combined output in a log
 * and reports success by exit status.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

// The build step that embeds the sky model's datasets: it must accept the
// published layout and stop the build with a clear message on anything else.
namespace lumora {
namespace {

namespace fs = std::filesystem;

struct Section {
    std::string header;  // "name count"
    // May differ from the count in header, so that malformed sections can be built.
    int values;          // numbers actually written
};

std::string dataset_text(const std::vector<Section>& sections) {
    std::ostringstream text;
    // The semicolons, which CMake treats as list separators, check that comment text survives
    // intact.
    text << "# A synthetic dataset; licence text may hold semicolons; like this.\r\n";
    for (const Section& section : sections) {
        text << section.header << "\r\n# a comment inside a section\r\n";
        for (int i = 0; i < section.values; ++i) {
            // Alternates two values and breaks the line after every ninth, so a section spans many
            // lines.
            text << (i % 2 ? "-1.5e+000" : "2.25e-001") << ((i % 9 == 8) ? "\r\n" : " ");
        }
        text << "\r\n\r\n";
    }
    return text.str();
}

std::vector<Section> published_layout() {
    return {{"datasetRGB1 1080", 1080},   {"datasetRGBRad1 120", 120},
            {"datasetRGB2 1080", 1080},   {"datasetRGBRad2 120", 120},
            {"datasetRGB3 1080", 1080},   {"datasetRGBRad3 120", 120}};
}

class SkyDatasetGeneration : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipped rather than failed when cmake cannot run.
        if (std::system("cmake --version > /dev/null 2>&1") != 0) {
            GTEST_SKIP() << "cmake is not on the PATH";
        }
        // The process id and test name make the directory unique per run and per test, so
        // concurrent runs do not share files.
        directory_ = fs::temp_directory_path() /
                     ("pellux_sky_dataset_" + std::to_string(::getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(directory_);
    }
    void TearDown() override {
        // A skipped SetUp leaves the path empty, so nothing is removed.
        if (!directory_.empty()) {
            fs::remove_all(directory_);
        }
    }

    // Runs the generator on `text` (or on a missing file when null); returns
    // whether it succeeded and leaves its messages in `messages`.
    bool generate(const std::string* text, std::string& messages) {
        const fs::path input = directory_ / "datasets.txt";
        if (text != nullptr) {
            // Binary mode keeps the CRLF line ends exactly as written.
            std::ofstream(input, std::ios::binary) << *text;
        } else {
            // Removing the input sets up the missing-file case in the same directory.
            fs::remove(input);
        }
        const fs::path log = directory_ / "log.txt";
        const std::string command =
            "cmake -DINPUT=\"" + input.string() + "\" -DOUTPUT=\"" + output().string() +
            "\" -P \"" PELLUX_SOURCE_DIR "/cmake/GenerateSkyDataset.cmake\" > \"" +
            log.string() + "\" 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(log);
        messages.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Any non-zero status from std::system counts as failure.
        return status == 0;
    }

    fs::path output() const { return directory_ / "datasets.cpp"; }

    fs::path directory_;
};

TEST_F(SkyDatasetGeneration, ThePublishedLayoutBecomesSixArrays) {
    const std::string text = dataset_text(published_layout());
    std::string messages;
    ASSERT_TRUE(generate(&text, messages)) << messages;
    std::ifstream in(output());
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* declaration :
         {"const double datasetRGB1[1080]", "const double datasetRGBRad1[120]",
          "const double datasetRGB3[1080]", "const double datasetRGBRad3[120]",
          "datasetsRGB[3] = {datasetRGB1, datasetRGB2, datasetRGB3}"}) {
        EXPECT_NE(source.find(declaration), std::string::npos) << declaration;
    }
    // The input's leading comment line reappears in the output as a C++ comment.
    EXPECT_NE(source.find("// A synthetic dataset; licence text may hold semicolons; like this."),
              std::string::npos);
    // Numbers reach the output in input order, joined by a comma and a space.
    EXPECT_NE(source.find("2.25e-001, -1.5e+000"), std::string::npos);
}

TEST_F(SkyDatasetGeneration, AnyOtherLayoutStopsTheBuild) {
    struct Case {
        const char* name;
        std::vector<Section> sections;
        std::string extra;  // appended after the sections
        const char* message;
    };
    std::vector<Case> cases;
    {
        auto sections = published_layout();
        // Header and count agree with each other but not with the published size.
        sections[2] = {"datasetRGB2 1000", 1000};
        cases.push_back({"wrong declared size", sections, "", "declares 1000 values"});
    }
    {
        auto sections = published_layout();
        // The header still declares 120, so this checks that written values are counted against
        // the declared number.
        sections[3].values = 119;
        cases.push_back({"short section", sections, "", "'datasetRGBRad2' holds 119 values"});
    }
    {
        auto sections = published_layout();
        sections[0].values = 1081;
        cases.push_back({"long section", sections, "", "'datasetRGB1' holds 1081 values"});
    }
    {
        auto sections = published_layout();
        sections.pop_back();
        cases.push_back({"missing section", sections, "", "'datasetRGBRad3' is missing"});
    }
    {
        auto sections = published_layout();
        // Appends a copy of the first section, making seven.
        sections.push_back(sections[0]);
        cases.push_back({"repeated section", sections, "", "'datasetRGB1' appears twice"});
    }
    // extra follows the last section and ends with \n rather than \r\n.
    cases.push_back({"unknown section", published_layout(), "datasetXYZ 5\n", "unknown section"});
    cases.push_back({"not a number", published_layout(), "1.0 nan 2.0\n", "not a list of numbers"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = dataset_text(c.sections) + c.extra;
        std::string messages;
        EXPECT_FALSE(generate(&text, messages));
        EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
        // A failed run must leave no output file behind.
        EXPECT_FALSE(fs::exists(output()));
    }

    std::string messages;
    // A null text removes the input, so the script meets a missing file.
    EXPECT_FALSE(generate(nullptr, messages));
    EXPECT_NE(messages.find("file not found"), std::string::npos) << messages;
}

}  // namespace
}  // namespace lumora
