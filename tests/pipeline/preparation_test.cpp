/*
 * Checks what is settled before any product is written: the run's name and folder, the options
 * after presets and format defaults, the image settings, the stitch layout and the detection mode.
 * prepare_run keeps its results in a PreparedRun and leaves the caller's options alone, and
 * create_run_folder then turns that run into a numbered folder. Most tests use small generated
 * recordings, and the ones that touch the disk work in a temp folder.
 */
#include "fixtures/sidescan_builder.hpp"
#include "pipeline/outputs/layout_step.hpp"
#include "pipeline/outputs/preparation.hpp"
#include "pipeline/run_support.hpp"
#include "readers/input_formats.hpp"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using test::no_products;
using test::TempFolder;
namespace fs = std::filesystem;

TEST(RunNameOf, StemOrTheDefault) {
    // Only the last extension is dropped, so survey.tar.gz becomes survey.tar. The default name is
    // used when the path ends in a folder or is empty, and also for the byte ff, which is not
    // valid UTF-8.
    const std::pair<std::string, std::string> cases[] = {
        {"/data/survey.rsd", "survey"},   {"survey.tar.gz", "survey.tar"},
        {"DemoSurvey.RSD", "DemoSurvey"}, {"/data/", "kestrune_output"},
        {"", "kestrune_output"},          {"/data/bad\xff.rsd", "kestrune_output"},
    };
    for (const auto& [input, name] : cases) {
        EXPECT_EQ(run_name_of(input), name) << input;
    }
}

TEST(PrepareRun, ConsumerFishfinderFromTheRecordingsFormat) {
    const std::pair<SonarFormat, bool> cases[] = {
        {SonarFormat::LowranceSl3, true}, {SonarFormat::Humminbird, true},
        {SonarFormat::GarminRsd, true},   {SonarFormat::StarFish, false},
        {SonarFormat::Xtf, false},        {SonarFormat::Unknown, false},
    };
    SonarLog log = fixtures::generated_sidescan_log(20);
    const PipelineOptions options = no_products("/unused");
    for (const auto& [format, consumer] : cases) {
        // The same pings are relabelled for each case, so the format alone decides the result.
        log.format = format;
        EXPECT_EQ(prepare_run("x", log, options).image.consumer_fishfinder, consumer)
            << format_display_name(format);
    }
}

TEST(CreateRunFolder, NumbersBesideTheInputAndInsideOutputDir) {
    TempFolder temp;
    fs::create_directory(temp.path() / "survey");
    fs::create_directory(temp.path() / "survey_2");
    const SonarLog log = fixtures::generated_sidescan_log(20);
    PipelineOptions options = no_products(temp.path());
    // Without an output folder the run goes beside its input. There survey and survey_2 are taken,
    // so the next free number is 3.
    options.output_dir.reset();
    const std::string input = (temp.path() / "survey.rsd").string();
    const Result<fs::path> beside = create_run_folder(input, prepare_run(input, log, options));
    ASSERT_TRUE(beside);
    EXPECT_EQ(*beside, temp.path() / "survey_3");

    // Neither new nor base exists yet, so the missing parents have to be created. Numbering looks
    // at the target folder only, and the name survey is still free there.
    options.output_dir = (temp.path() / "new" / "base").string();
    const Result<fs::path> inside = create_run_folder(input, prepare_run(input, log, options));
    ASSERT_TRUE(inside);
    EXPECT_EQ(*inside, temp.path() / "new" / "base" / "survey");
    EXPECT_TRUE(fs::is_directory(*inside));
}

TEST(CreateRunFolder, BareFileNameGoesIntoTheWorkingFolder) {
    TempFolder temp;
    // The working folder belongs to the whole process. It is restored before the first ASSERT,
    // because a failing ASSERT leaves the test at once and later tests would then run inside a
    // deleted temp folder.
    const fs::path previous = fs::current_path();
    fs::current_path(temp.path());
    PipelineOptions options = no_products(temp.path());
    options.output_dir.reset();
    const SonarLog log = fixtures::generated_sidescan_log(20);
    const Result<fs::path> folder = create_run_folder("x.dvs", prepare_run("x.dvs", log, options));
    fs::current_path(previous);
    ASSERT_TRUE(folder);
    EXPECT_TRUE(fs::is_directory(temp.path() / "x"));
}

TEST(PrepareRun, ImageContextOptionCopiesAndDetection) {
    const SonarLog log = fixtures::generated_sidescan_log(40);
    PipelineOptions options = no_products("/unused");
    // Values out of range are brought back, not refused: a gamma of 5 becomes 3 and a NaN
    // brightness becomes 0.
    options.tuning.gamma = 5.0F;
    options.tuning.brightness = std::nanf("");
    options.export_preset = "google_earth";
    options.detection_mode = "OFF";
    const PreparedRun run = prepare_run("x.xtf", log, options);
    EXPECT_EQ(run.image.gamma, 3.0F);
    EXPECT_EQ(run.image.brightness, 0.0F);
    EXPECT_FALSE(run.image.consumer_fishfinder);
    // The preset changes options B only; the caller's options stay as they were.
    EXPECT_TRUE(run.with_preset.kmz);
    // The preset's KMZ shows up in with_preset alone, so code that needs it must not read
    // with_format_defaults.
    EXPECT_FALSE(run.with_format_defaults.kmz);
    EXPECT_FALSE(options.kmz);
    EXPECT_FALSE(run.detection_requested);
    // Ranges of two lengths: the working recording is the range-normalised copy.
    ASSERT_TRUE(run.normalised.has_value());
    EXPECT_EQ(&run.working(), &*run.normalised);

    // The word none still counts as a request here, although parse_detection_mode turns it into
    // off. The flag and the mode are therefore not interchangeable.
    options.detection_mode = "none";
    EXPECT_TRUE(prepare_run("x.xtf", log, options).detection_requested);
}

// StarFish recordings switch on recorded gain and water column removal when the caller has not
// asked for either.
TEST(PrepareRun, StarFishFormatDefaults) {
    SonarLog log = fixtures::generated_sidescan_log(600);
    log.format = SonarFormat::StarFish;
    PipelineOptions options = no_products("/unused");
    const PreparedRun run = prepare_run("s.xml", log, options);
    EXPECT_TRUE(run.with_format_defaults.tuning.recorded_gain);
    EXPECT_TRUE(run.image.recorded_gain);
    EXPECT_EQ(run.with_format_defaults.tuning.water_column, WaterColumn::remove);
    // With the caller's own switch on, the format default leaves the tuning at keep.
    // requested_water_column is what turns keep into remove when that switch is set.
    options.remove_water_column = true;
    EXPECT_EQ(prepare_run("s.xml", log, options).with_format_defaults.tuning.water_column,
              WaterColumn::keep);
}

// The switch changes keep into remove but must not override a more specific choice such as
// downscanFill.
TEST(RequestedWaterColumn, RemoveSwitchOnlyLiftsKeep) {
    PipelineOptions options;
    options.remove_water_column = true;
    options.tuning.water_column = WaterColumn::keep;
    EXPECT_EQ(requested_water_column(options), WaterColumn::remove);
    options.tuning.water_column = WaterColumn::downscanFill;
    EXPECT_EQ(requested_water_column(options), WaterColumn::downscanFill);
    options.remove_water_column = false;
    options.tuning.water_column = WaterColumn::keep;
    EXPECT_EQ(requested_water_column(options), WaterColumn::keep);
}

TEST(MergeAlignments, OverridesWinPerChannel) {
    // Channel 4 is in both lists and the override wins with both its flags. Channel 5 is only in
    // the layout and follows after the overrides.
    const std::vector<ChannelAlignment> overrides{{4, "port_sidescan", "", true, true}};
    const std::vector<ChannelAlignment> layout{{4, "port_sidescan", "", false, false},
                                               {5, "starboard_sidescan", "", true, false}};
    const auto merged = merge_alignments(overrides, layout);
    ASSERT_EQ(merged.size(), 2U);
    EXPECT_EQ(merged[0], overrides[0]);
    EXPECT_EQ(merged[1], layout[1]);
}

TEST(LayoutConfirmationLine, Text) {
    StitchLayoutProposal proposal;
    proposal.auto_confidence = 0.785F; // just above 0.785 as a float
    proposal.recommended_id = "butterfly_ch4_ch5";
    EXPECT_EQ(layout_confirmation_line(proposal),
              "[layout] confirmation required (confidence=0.79, recommended=butterfly_ch4_ch5) "
              "\u2014 pass --auto-layout or --stitch-layout <id>");
}

TEST(DecideStitchLayout, ProbeWithoutMapProductsAndIdRules) {
    const SonarLog log = fixtures::generated_sidescan_log(400);
    PipelineOptions options = no_products("/unused");
    options.waterfall = true;
    options.channel_alignments = {{1, "starboard_sidescan", "", true, false}};
    // A waterfall alone needs no map layout, so the channel pair comes from the probe, no
    // discovery or proposal is made, and the caller's alignments pass through unchanged.
    const LayoutDecision probe = decide_stitch_layout(log, options);
    EXPECT_TRUE(probe.pair_from_probe);
    EXPECT_FALSE(probe.discovery.has_value());
    EXPECT_FALSE(probe.proposal.has_value());
    EXPECT_EQ(probe.alignments, options.channel_alignments);

    // The KMZ is a map product, so the layout is now worked out in full with a proposal.
    options.kmz = true;
    options.stitch_layout_id = "no-such-layout";
    const LayoutDecision unknown = decide_stitch_layout(log, options);
    options.stitch_layout_id = "recommended";
    const LayoutDecision recommended = decide_stitch_layout(log, options);
    EXPECT_FALSE(unknown.pair_from_probe);
    ASSERT_TRUE(unknown.proposal.has_value());
    EXPECT_FALSE(unknown.confirmation_pending);
    // An unknown layout id gives the same pair as the recommended layout and does not leave the
    // run waiting for confirmation.
    EXPECT_EQ(unknown.pair, recommended.pair);
    // The user's override for channel 1 stays first and keeps its flip.
    ASSERT_FALSE(recommended.alignments.empty());
    EXPECT_EQ(recommended.alignments.front(), options.channel_alignments.front());
}

TEST(ParseDetectionMode, Words) {
    // Case does not matter, and a word that is not known, such as yes, turns on basic detection.
    // Only an empty text, off or none switches it off.
    const std::pair<const char*, DetectionMode> cases[] = {
        {"", DetectionMode::off},        {"OFF", DetectionMode::off},
        {"None", DetectionMode::off},    {"Advanced", DetectionMode::advanced},
        {"basic", DetectionMode::basic}, {"standard", DetectionMode::basic},
        {"yes", DetectionMode::basic},
    };
    for (const auto& [text, mode] : cases) {
        EXPECT_EQ(parse_detection_mode(text), mode) << text;
    }
}

TEST(PrepareRun, EachRunKeepsTheImageContextItCaptured) {
    const SonarLog log = fixtures::generated_sidescan_log(40);
    PipelineOptions first = no_products("/unused");
    first.tuning.gamma = 2.5F;
    const PreparedRun run = prepare_run("x.xtf", log, first);
    PipelineOptions second = first;
    // The second run differs only in its image settings, so a context shared between runs would
    // show up as a changed gamma in the first.
    second.tuning.gamma = 0.5F;
    second.tuning.brightness = 0.4F;
    const PreparedRun later = prepare_run("x.xtf", log, second);
    // No process-wide copy: a later run or preview leaves an earlier run's context as it was.
    EXPECT_EQ(run.image, capture_image_tuning(run.with_format_defaults.tuning));
    EXPECT_EQ(run.image.gamma, 2.5F);
    EXPECT_EQ(later.image.gamma, 0.5F);
    EXPECT_EQ(later.image.brightness, 0.4F);
}

} // namespace
} // namespace kestrune
