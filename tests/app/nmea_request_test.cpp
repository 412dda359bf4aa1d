/*
 * Runs NMEA logs through api_run_pipeline and api_inspect_file and checks that both see the same
 * fixes. Each test writes its log into a temporary folder, runs the pipeline on it and compares
 * the artifacts, the output folder or the error text. The inputs are a mixed log, session files
 * with unusual openings, and a log whose output folder cannot be created.
 */
#include "app/app_api/inspect.hpp"
#include "app/app_api/run_pipeline.hpp"
#include "app_test_support.hpp"
#include "fixtures/nmea_builder.hpp"
#include "fixtures/temporary_folder.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using Reports = std::vector<std::pair<std::string, int>>;

// The kinds of the written products; the lines after them name the products a log cannot give.
std::vector<std::string> kinds(const PipelineOutputs& outputs) {
    // Keeps the artifacts' order, so callers can compare against an ordered list or take the
    // front.
    std::vector<std::string> out;
    for (const OutputArtifact& a : outputs.artifacts) {
        if (a.status == ArtifactStatus::written) {
            out.push_back(a.kind);
        }
    }
    return out;
}

TEST(ApiRunPipelineNmea, WritesTheLogProducts) {
    fixtures::TemporaryFolder folder;
    fixtures::MixedLogSpec spec;
    // One fix per second: 30 seconds give the 30 fixes expected below.
    spec.seconds = 30;
    const fs::path log = folder / "harbour.nmea";
    fixtures::write_text_file(log, fixtures::mixed_log_text(spec));
    PipelineOptions options;
    options.output_dir = (folder / "out").string();

    test::RecordingSink sink;
    const auto result = api_run_pipeline(log.string(), options, &sink);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(sink.reports, (Reports{{"Reading NMEA log...", 20},
                                     {"Writing track, series and profiles...", 60}}));
    EXPECT_EQ(result->outputs.output_dir, (folder / "out" / "harbour").string());
    EXPECT_EQ(kinds(result->outputs),
              (std::vector<std::string>{"track_geojson", "track_kml", "series_csv", "depth_profile",
                                        "summary"}));
    // substr counts bytes, and the middle dot takes two in UTF-8: 5 + 1 + 2 + 1 + 2 + 1 + 5 = 17.
    EXPECT_EQ(result->outputs.artifacts[0].details.substr(0, 17), "Track · 30 fixes");
    EXPECT_FALSE(result->stitch_layout);
    EXPECT_FALSE(result->layout_confirmation_required);
    EXPECT_FALSE(result->video_rendering);

    // A second run never writes into the first one's folder; without a sink nothing else
    // changes.
    const auto again = api_run_pipeline(log.string(), options, nullptr);
    ASSERT_TRUE(again) << again.error().full_text();
    // The log's stem names the run folder; as harbour is taken by the first run, the second gets
    // the suffix _2.
    EXPECT_EQ(again->outputs.output_dir, (folder / "out" / "harbour_2").string());

    // The inspection describes the same log: its fixes are the track's.
    const auto summary = api_inspect_file(log.string());
    ASSERT_TRUE(summary) << summary.error().full_text();
    EXPECT_EQ(summary->channels[0].label, "30 fixes");
    // Duration runs from the first fix to the last, so 30 fixes one second apart span 29 seconds.
    EXPECT_DOUBLE_EQ(summary->duration_s, 29.0);
}

// Session files the Live page wrote open as inputs like any log, also when the feed began with
// a device's 150-line banner or had NUL bytes early on.
TEST(ApiRunPipelineNmea, TheLivePagesSessionFilesAreInputs) {
    fixtures::TemporaryFolder folder;
    std::string records;
    for (int i = 0; i < 40; ++i) {
        // Record i is received i seconds after the first and carries the matching GPS time,
        // 12:00:00 to 12:00:39. The longitude grows by 0.001 minutes a record, so the track really
        // moves.
        records += fixtures::session_record_line(
                       1709294400000ULL + 1000ULL * static_cast<unsigned>(i), "gps",
                       fixtures::nmea_sentence(fmt::format(
                           "GPGGA,1200{:02}.00,4807.0380,N,01131.{:04},E,1,08,0.9,545.4,M,46.9,M,,",
                           i, i * 10))) +
                   "\n";
    }
    std::string banner;
    for (int i = 0; i < 150; ++i) {
        // These records are stamped 100 seconds before the first fix and hold plain text, so 150
        // lines pass before the first sentence appears.
        banner += fixtures::session_record_line(1709294300000ULL, "gps",
                                                "Receiver firmware 2." + std::to_string(i)) +
                  "\n";
    }
    // The explicit length 9 covers six NULs and " ok"; without it the string would end at the
    // first NUL and be empty.
    const std::string nuls =
        fixtures::session_record_line(1709294300000ULL, "gps", std::string("\0\0\0\0\0\0 ok", 9)) +
        "\n";
    std::string nul_lines;
    // Thirty copies put 180 NUL bytes ahead of the first sentence, where a check of the file's
    // opening could take it for binary.
    for (int i = 0; i < 30; ++i) {
        nul_lines += nuls;
    }
    // Both files open with this line, as the session format is recognised despite what follows it.
    const std::string header =
        "#kestrune-session v1 (receive time ms, source label, line as received)\n";
    for (const auto& [name, text] : {std::pair{"banner", header + banner + records},
                                     std::pair{"nul", header + nul_lines + records}}) {
        // Names the failing variant in the messages, since both pass through the same assertions.
        SCOPED_TRACE(name);
        const fs::path session = folder / (std::string("session-") + name + ".nmealog");
        fixtures::write_text_file(session, text);
        const auto summary = api_inspect_file(session.string());
        ASSERT_TRUE(summary) << summary.error().full_text();
        // Exactly the 40 GGA records count; the banner and NUL lines add no fix and lose none.
        EXPECT_EQ(summary->channels[0].label, "40 fixes");
        PipelineOptions options;
        options.output_dir = (folder / "out").string();
        const auto result = api_run_pipeline(session.string(), options, nullptr);
        ASSERT_TRUE(result) << result.error().full_text();
        // The track comes first in the artifacts, which is why artifacts[0] below is the one that
        // reports the fixes.
        EXPECT_EQ(kinds(result->outputs).front(), "track_geojson");
        EXPECT_EQ(result->outputs.artifacts[0].details.substr(0, 17), "Track · 40 fixes");
    }
}

TEST(ApiRunPipelineNmea, WriterFailureIsAPipelineFailure) {
    fixtures::TemporaryFolder folder;
    const fs::path log = folder / "track.nmea";
    fixtures::write_text_file(log, test::gga_lines(40));
    // A regular file stands where the output path needs a folder, so creating anything beneath it
    // must fail.
    fixtures::write_text_file(folder / "blocker", "a file");
    PipelineOptions options;
    options.output_dir = (folder / "blocker" / "out").string();

    test::RecordingSink sink;
    const auto result = api_run_pipeline(log.string(), options, &sink);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("Pipeline failed: create " +
                                                     *options.output_dir + ": "))
        << result.error().message();
    // full_text() adds nothing to message() here, so the cause already stands in the one line.
    EXPECT_EQ(result.error().full_text(), result.error().message()) << "one text for the page";
    // Both progress reports arrive before the failure: the log was read, and the error arose in
    // the writing step.
    EXPECT_EQ(sink.reports.size(), 2U);
}

} // namespace
} // namespace kestrune
