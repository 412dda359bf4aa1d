/*
 * Runs the whole output pipeline on synthetic surveys with the mosaic as the one product switched
 * on, and checks the lines and files that the stitched picture adds to a run. The builders start
 * from a two-wing fixture log and reshape it: a downscan channel is copied from one wing's pings,
 * or one wing is dropped and the other renumbered. They keep the pings, the channel list and the
 * counts per channel in step, since a log holds the three apart. Each test compares the stitched
 * line's details word for word, so a change of wording in the pipeline shows up here.
 */
#include "fixtures/mosaic_survey_builder.hpp"
#include "pipeline/outputs/driver.hpp"
#include "pipeline/run_support.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using test::no_products;
using test::TempFolder;
namespace fs = std::filesystem;

// The first id free beside the wings' 0 and 1.
constexpr std::uint32_t kDownscan = 2;

// The key serves as the name too, so it is copied into the name before it is moved into the key;
// in the other order the name would be taken from a moved-from string.
ChannelInfo channel(std::uint32_t id, std::string key) {
    ChannelInfo info;
    info.channel_id = id;
    info.name = key;
    info.key = std::move(key);
    return info;
}

// A straight two-wing survey (channels 0 and 1, bottom at 5 m of 20 m).
SonarLog survey(std::size_t positions) {
    fixtures::MosaicSurveySpec spec;
    // Positions are pings a wing: 240 gives pictures 240 rows high and 480 pings over both wings.
    spec.positions = positions;
    return fixtures::mosaic_survey_log(spec);
}

// A downscan channel pinging with the port wing: 300 samples, bottom at 7 m.
void add_downscan(SonarLog& log, std::uint32_t id = kDownscan, std::uint32_t port = 0) {
    log.channels.push_back(channel(id, "chirp_downscan"));
    // Collected apart from the log, because growing log.pings inside the loop over it could
    // invalidate the loop's iterators.
    std::vector<SonarPing> downscan;
    for (const SonarPing& ping : log.pings) {
        if (ping.channel_id != port) {
            continue;
        }
        // What is not overwritten below stays as the port ping had it, the sample spacing
        // included, which must be set because the range is worked out from it.
        SonarPing copy = ping;
        copy.channel_id = id;
        copy.beam_side.reset();
        copy.depth_m = 7.0F;
        // Samples, count and range change together: at the 0.05 m spacing of a 20 m, 400-sample
        // wing, 300 samples reach 15 m.
        copy.samples.resize(300);
        copy.sample_count = 300;
        copy.range_m = 300 * *copy.sample_spacing_m;
        for (std::size_t i = 0; i < copy.samples.size(); ++i) {
            // Dark water (30 to 36) up to sample 140, bright bottom (900 to 949) from there on;
            // 140 samples of 0.05 m make the 7 m stated as the depth.
            copy.samples[i] = static_cast<std::uint16_t>(i < 140 ? 30 + i % 7 : 900 + i % 50);
        }
        downscan.push_back(std::move(copy));
    }
    log.pings_per_channel[id] = downscan.size();
    log.pings.insert(log.pings.end(), downscan.begin(), downscan.end());
}

// The port wing alone as channel 4 with a downscan channel 6: the single-wing export layout.
SonarLog single_wing_survey(std::size_t positions) {
    SonarLog log = survey(positions);
    // The starboard pings go first, so that the loop after this can renumber whatever is left
    // without looking at its channel.
    std::erase_if(log.pings, [](const SonarPing& p) { return p.channel_id == 1; });
    for (SonarPing& ping : log.pings) {
        ping.channel_id = 4;
    }
    log.channels = {channel(4, "port_sidescan")};
    // Both assignments replace the whole container, so they must come before the downscan is
    // added, or its channel and count would be lost.
    log.pings_per_channel = {{4, positions}};
    // The last argument has to be the wing's new id: with the default 0 no ping would match and
    // the downscan would stay empty.
    add_downscan(log, 6, 4);
    return log;
}

PipelineOptions mosaic_run(const TempFolder& temp, WaterColumn mode) {
    PipelineOptions options = no_products(temp.path());
    options.mosaic = true;
    options.stitch_layout_id = "auto";
    options.tuning.water_column = mode;
    options.format_defaults = false;
    return options;
}

std::vector<OutputArtifact> lines_of_kind(const PipelineOutputs& outputs, std::string_view kind) {
    std::vector<OutputArtifact> lines;
    for (const OutputArtifact& artifact : outputs.artifacts) {
        if (artifact.kind == kind) {
            lines.push_back(artifact);
        }
    }
    return lines;
}

TEST(StitchedMosaics, ChannelPicturesAndTheStitchedPairBeforeTheGeographicMosaic) {
    TempFolder temp;
    SonarLog log = survey(240);
    add_downscan(log);
    // A channel with a single ping and no sidescan or downscan key: it must get no picture, which
    // the missing mosaic_ch9.png confirms.
    log.channels.push_back(channel(9, "depth_temp"));
    SonarPing depth = log.pings.front();
    depth.channel_id = 9;
    log.pings.push_back(depth);

    const Result<PipelineOutputs> outputs =
        run_output_pipeline("line.jsf", log, mosaic_run(temp, WaterColumn::keep), nullptr);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    const fs::path folder = outputs->output_dir;
    const auto& artifacts = outputs->artifacts;
    // Three channel pictures, the stitched pair and the geographic mosaic. A fatal check, since
    // the indexing below relies on five entries.
    ASSERT_EQ(artifacts.size(), 5U);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"mosaic", "Ch 0 (port_sidescan) \u00b7 400\u00d7240 \u00b7 amber palette"},
        {"mosaic", "Ch 1 (starboard_sidescan) \u00b7 400\u00d7240 \u00b7 amber palette"},
        // Each channel keeps its own range: the downscan's 300 samples are not stretched to
        // the wings' longer one.
        {"mosaic", "Ch 2 (chirp_downscan) \u00b7 300\u00d7240 \u00b7 amber palette"},
        {"mosaic_combined",
         "Stitched port ch0 + star ch1 \u00b7 800\u00d7240 \u00b7 amber palette"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(artifacts[i].kind, expected[i].first);
        EXPECT_EQ(artifacts[i].details, expected[i].second);
        EXPECT_TRUE(fs::is_regular_file(artifacts[i].path)) << artifacts[i].path;
    }
    EXPECT_EQ(artifacts[0].path, (folder / "mosaic_ch0.png").string());
    EXPECT_EQ(artifacts[3].path, (folder / "mosaic_combined.png").string());
    EXPECT_FALSE(fs::exists(folder / "mosaic_ch9.png"));
    EXPECT_EQ(artifacts[4].kind, "mosaic"); // the geographic mosaic comes after them
    EXPECT_TRUE(artifacts[4].details.starts_with("Geographic Mosaic (engine)"));
}

TEST(StitchedMosaics, UnbalancedOrShortPairIsSkippedWithItsCause) {
    struct Case {
        std::size_t port;
        std::size_t starboard;
        std::string details;
    };
    // The first case has the 200 starboard pings that are needed, so the imbalance alone stops it;
    // the other two fall short on both wings.
    const Case cases[] = {
        {2000, 200,
         "Skipped stitched butterfly due to channel imbalance: port ch0=2000 pings, star "
         "ch1=200 pings"},
        // balanced wings, too short to stitch: not an imbalance
        {160, 150,
         "Skipped stitched butterfly: too few pings (port ch0=160 pings, star ch1=150 pings; at "
         "least 200 a wing needed)"},
        {3, 3,
         "Skipped stitched butterfly: too few pings (port ch0=3 pings, star ch1=3 pings; at "
         "least 200 a wing needed)"},
    };
    for (const Case& c : cases) {
        TempFolder temp;
        SonarLog log = survey(std::max(c.port, c.starboard));
        std::size_t port = 0;
        std::size_t starboard = 0;
        // Keeps the first pings of each wing up to its count: with 160 and 150, the 151st
        // starboard ping is the first to go. The counters are captured by reference so that copies
        // of the predicate made by the algorithm share them.
        std::erase_if(log.pings, [&](const SonarPing& p) {
            std::size_t& seen = p.channel_id == 0 ? port : starboard;
            return ++seen > (p.channel_id == 0 ? c.port : c.starboard);
        });
        log.pings_per_channel = {{0, c.port}, {1, c.starboard}};
        PipelineOptions options = mosaic_run(temp, WaterColumn::keep);
        const Result<PipelineOutputs> outputs =
            run_output_pipeline("line.jsf", log, options, nullptr);
        ASSERT_TRUE(outputs) << outputs.error().full_text();
        const std::vector<OutputArtifact> combined = lines_of_kind(*outputs, "mosaic_combined");
        ASSERT_EQ(combined.size(), 1U) << c.port;
        EXPECT_EQ(combined[0].details, c.details);
        // A skipped line still carries the path its picture would have had, and nothing may exist
        // there.
        EXPECT_FALSE(fs::exists(combined[0].path));
    }
}

TEST(StitchedMosaics, RemovedWaterColumnReplacesTheRunsReportAfterTheLine) {
    TempFolder temp;
    const Result<PipelineOutputs> outputs = run_output_pipeline(
        "line.jsf", survey(240), mosaic_run(temp, WaterColumn::remove), nullptr);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    const std::vector<OutputArtifact> combined = lines_of_kind(*outputs, "mosaic_combined");
    ASSERT_EQ(combined.size(), 1U);
    // No nadir note once the water column is applied; the plan's summary closes the line.
    EXPECT_EQ(combined[0].details,
              "Stitched port ch0 + star ch1 \u00b7 800\u00d7240 \u00b7 amber palette \u00b7 water "
              "column: remove (480 of 480 pings tracked, 0 carried from neighbours)");
    // Checked before it is dereferenced below; the report must name the mode that was really
    // applied, not merely be present.
    ASSERT_TRUE(outputs->water_column.has_value());
    EXPECT_EQ(outputs->water_column->applied, WaterColumn::remove);
    EXPECT_TRUE(outputs->water_column->metres_per_pixel.has_value());
}

TEST(StitchedMosaics, SingleWingFilledFromTheDownscan) {
    TempFolder temp;
    const SonarLog log = single_wing_survey(240);
    PipelineOptions options = mosaic_run(temp, WaterColumn::downscanFill);
    options.nadir_mode = "raw";
    // The wing drawn with its near range at the centre line, whatever the layout guessed.
    options.channel_alignments = {ChannelAlignment{4, "port_sidescan", "", true, false}};
    const Result<PipelineOutputs> outputs = run_output_pipeline("line.jsf", log, options, nullptr);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    // A lone wing resolves to a pair whose second half is empty, which is what selects the
    // single-wing wording below.
    ASSERT_EQ(outputs->resolved_sidescan_pair, (SidescanPair{4, std::nullopt}));
    const std::vector<OutputArtifact> combined = lines_of_kind(*outputs, "mosaic_combined");
    ASSERT_EQ(combined.size(), 1U);
    EXPECT_EQ(combined[0].details,
              "Single-wing ch4 + downscan nadir fill \u00b7 1024\u00d7240 \u00b7 amber palette "
              "\u00b7 water column: downscanFill (240 of 240 pings tracked, 0 carried from "
              "neighbours); downscan ch6; the map products show it removed");
    ASSERT_TRUE(outputs->water_column.has_value());
    EXPECT_EQ(outputs->water_column->applied, WaterColumn::downscanFill);
    // Each of the 240 pings is counted once, as filled or as unfilled. The split itself is left
    // open, but at least one ping must have been filled.
    EXPECT_EQ(outputs->water_column->filled + outputs->water_column->unfilled, 240U);
    EXPECT_GT(outputs->water_column->filled, 0U);
}

} // namespace
} // namespace kestrune
