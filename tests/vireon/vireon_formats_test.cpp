/*
 * Runs the vireon program on whole recordings and checks its exit status, its report on standard
 * output and its error lines. The first test writes a synthetic recording of each format into its
 * own temporary folder and expects a full score; the second reads real files from a folder named
 * by an environment variable and is skipped without it. Both go through run_vireon, then split the
 * captured text with lines_of and error_lines.
 */
#include "fixtures/temporary_folder.hpp"
#include "model/sonar_log.hpp"
#include "readers/input_formats.hpp"
#include "vireon/program_process.hpp"
#include "vireon/program_recordings.hpp"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestrune::vireon::testing {
namespace {

namespace fs = std::filesystem;

TEST(VireonProgramFormats, ChecksEveryFormatTheDispatcherOpens) {
    const std::vector<FormatRecording> recordings = format_recordings(160);
    // Walks the enum from 0 up to Unknown, which therefore has to stay behind the real formats. A
    // format added before it without a recording fails here by name.
    for (int f = 0; f < static_cast<int>(SonarFormat::Unknown); ++f) {
        const std::string_view name = format_display_name(static_cast<SonarFormat>(f));
        // `name` is a string_view, so this compares the text and not the pointers.
        EXPECT_TRUE(std::any_of(recordings.begin(), recordings.end(),
                                [&](const FormatRecording& r) { return r.format_name == name; }))
            << "no recording of " << name;
    }

    fixtures::TemporaryFolder root("kestrune_vireon_formats");
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        const FormatRecording& recording = recordings[i];
        SCOPED_TRACE(recording.format_name);
        // A folder of its own inside `root` keeps the capture files, such as format0.stdout, in
        // the temporary folder too.
        const fs::path working = root / fmt::format("format{}", i);
        fs::create_directories(working);
        recording.write(working);

        const ProgramRun r = run_vireon(working, {"-i", recording.input});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(error_lines(r.err).empty()) << r.err;
        const auto lines = lines_of(r.out);
        // Stops the whole test on a mismatch, because the lines are indexed below; the formats
        // after this one are then not run.
        ASSERT_EQ(lines.size(), 3U) << r.out;
        EXPECT_EQ(lines[0], fmt::format("Vireon  {}  ({}, 160 pings)", recording.input,
                                        recording.format_name));
        // rfind with position 0 can match only at the start, so a result of 0 means the line
        // begins with this text.
        EXPECT_EQ(
            lines[1].rfind(
                fmt::format("Channel {} \u00B7 6 of 6 tile pairs verified ", recording.channel), 0),
            0U)
            << lines[1];
        EXPECT_TRUE(lines[1].ends_with(" score 100/100")) << lines[1];
    }
}

// Files from other programs and devices: read where they lie, never copied.
TEST(VireonProgramFormats, RealRecordings) {
    const char* realdata = std::getenv("KESTRUNE_REALDATA");
    // The null check has to come first, as a path cannot be built from a null pointer. One file
    // stands for the whole set: the others are not looked for.
    if (realdata == nullptr || !fs::exists(fs::path(realdata) / "sonarlogapi_input.sl2")) {
        GTEST_SKIP() << "real recordings not available (KESTRUNE_REALDATA)";
    }
    const fs::path folder(realdata);
    struct Case {
        const char* file;
        int status;
        std::string first; // the header's start, or the error line's start
    };
    const Case cases[] = {
        {"sonarlogapi_input.sl2", 0, "Lowrance SL2, "},
        // JSF framing with comment messages only.
        {"mbsystem_TN136HS.309.snipped.mb132.jsf", 1, "Error: Parse error: "},
        // Not sonar recordings at all.
        {"mbsystem_TN136HS.309.snipped.mb261.kmall", 1,
         "Error: Parse error: Unrecognised file format: "
         "mbsystem_TN136HS.309.snipped.mb261.kmall"},
        {"signalk_gps.log", 1, "Error: Parse error: Unrecognised file format: signalk_gps.log"},
    };
    fixtures::TemporaryFolder root("kestrune_vireon_realdata");
    const fs::path working = root / "work";
    fs::create_directories(working);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The program runs inside `working`, so the environment variable should hold an absolute
        // path; a relative one would be looked up from there.
        const std::string input = (folder / c.file).string();
        // All cases share one folder: each run empties the capture files, and their text is read
        // before the next run starts.
        const ProgramRun r = run_vireon(working, {"-i", input, "-v"});
        EXPECT_EQ(r.status, c.status) << r.err;
        const auto lines = lines_of(r.out);
        const auto errors = error_lines(r.err);
        if (c.status == 0) {
            EXPECT_TRUE(errors.empty()) << r.err;
            // Also guards the index below: with 5 lines, the one before the last is lines[3].
            ASSERT_GE(lines.size(), 5U) << r.out;
            EXPECT_EQ(lines[0].rfind("Vireon  " + input + "  (" + c.first, 0), 0U) << lines[0];
            EXPECT_EQ(lines[lines.size() - 2].rfind("Channel ", 0), 0U);
        } else {
            // A failed run has to leave standard output empty and report exactly one error line.
            // The expected text for unrecognised files names the file without its folder, although
            // the full path was passed in.
            EXPECT_TRUE(lines.empty()) << r.out;
            ASSERT_EQ(errors.size(), 1U) << r.err;
            EXPECT_EQ(errors[0].rfind(c.first, 0), 0U) << errors[0];
        }
    }
}

} // namespace
} // namespace kestrune::vireon::testing
