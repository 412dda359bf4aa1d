/*
 * Tests the preview path from its arithmetic up to whole previews. The first tests pin size
 * limits, equalising, PNG encoding and the cutting of a map raster on small inputs whose results
 * can be worked out by hand. Later ones build a synthetic survey log and call
 * render_sonar_preview, which answers with pictures, notes and the layout and water column it
 * settled on. The last two compare that answer with what the run derives from the same options,
 * and a preview that reuses a PreviewPreparation with one that starts afresh.
 */
#include "export/image_decode.hpp"
#include "fixtures/mosaic_survey_builder.hpp"
#include "model/trace_switches.hpp"
#include "mosaic/grid.hpp"
#include "nav/session_record.hpp"
#include "pipeline/outputs/layout_step.hpp"
#include "pipeline/outputs/preparation.hpp"
#include "pipeline/preview/preview.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <set>

namespace kestrune {
namespace {

constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

// Undoes the data URL wrapping so that tests compare pixels, not PNG bytes. An answer of nullopt
// can mean a wrong prefix or bad base64, so the callers' ASSERT also checks the form of the URL.
// The result has four bytes per pixel: the red value of pixel i sits at pixels[i * 4].
std::optional<RgbaPicture> decode_preview(const PreviewImage& image) {
    if (!image.png.starts_with(kDataUrlPrefix)) {
        return std::nullopt;
    }
    const auto bytes =
        base64_decode_canonical(std::string_view(image.png).substr(kDataUrlPrefix.size()));
    if (!bytes) {
        return std::nullopt;
    }
    return test::decode_png(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
}

// Format defaults are switched off here so that a log's format does not alter the options a case
// sets; cases that want them set the flag again.
PipelineOptions preview_options() {
    PipelineOptions options = pipeline_options_default();
    options.format_defaults = false;
    return options;
}

TEST(PreviewSizes, MaxPxIsHeldTo256Through2400) {
    struct Case {
        std::uint32_t asked, used;
    };
    for (const Case c : {Case{0, 256}, Case{100, 256}, Case{256, 256}, Case{1024, 1024},
                         Case{2400, 2400}, Case{10000, 2400}}) {
        EXPECT_EQ(preview_max_px(c.asked), c.used) << c.asked;
    }
}

// One scale serves both sides: the smallest of 1, max_px / width and 6000 / height. For 2048 x 100
// the width gives 0.5, hence 1024 x 50. A side that would shrink to nothing is held at 1: 5000 x 1
// scaled by 256 / 5000 would leave 0.05 rows.
TEST(PreviewSizes, WaterfallScaleKeepsWithinMaxPxAnd6000Rows) {
    struct Case {
        std::uint32_t width, height, max_px;
        PreviewSize size;
    };
    const Case cases[] = {
        {300, 20000, 1024, {90, 6000}},                               // scaled by 0.3
        {2048, 100, 1024, {1024, 50}},  {400, 300, 1024, {400, 300}}, // never enlarged
        {5000, 1, 256, {256, 1}},                                     // at least one row
        {1, 1000000, 256, {1, 6000}},                                 // at least one column
    };
    for (const Case& c : cases) {
        EXPECT_EQ(preview_waterfall_size(c.width, c.height, c.max_px), c.size)
            << c.width << "x" << c.height;
    }
}

// Level 0 means no data: it is left out of the distribution and stays 0. Were the zero counted in
// the first picture, level 10 would stand at 3 of 4 and become 191 instead of 170.
TEST(EqualizePreviewImage, MovesLevelsByTheStrengthAndKeepsNoData) {
    GrayPicture picture{4, 1, {0, 10, 10, 20}};
    ImageTuning full;
    full.equalize = 1.0F;
    GrayPicture equalised = picture;
    equalize_preview_image(equalised, full);
    // cdf over levels 1..255 only: level 10 holds 2 of 3, level 20 all.
    EXPECT_EQ(equalised.pixels, (std::vector<std::uint8_t>{0, 170, 170, 255}));

    ImageTuning half;
    half.equalize = 0.5F;
    GrayPicture halfway = picture;
    equalize_preview_image(halfway, half);
    // Half strength goes half way from the old level to the equalised one: 10 + 0.5 * (170 - 10) =
    // 90, and 20 + 0.5 * (255 - 20) = 137.5, which rounds up to 138.
    EXPECT_EQ(halfway.pixels, (std::vector<std::uint8_t>{0, 90, 90, 138}));

    // With no level above 0 the distribution counts no pixels, so there is no total to divide by
    // and the picture must come back as it was.
    GrayPicture empty{3, 1, {0, 0, 0}};
    equalize_preview_image(empty, full);
    EXPECT_EQ(empty.pixels, (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST(EqualizePreviewImage, SwitchedOffOnlyByExactlyZero) {
    const GrayPicture picture{3, 1, {0, 10, 20}};
    ImageTuning full;
    {
        const ScopedTraceSwitches off({{"KESTRUNE_MOSAIC_ENHANCE", "0"}});
        GrayPicture kept = picture;
        equalize_preview_image(kept, full);
        EXPECT_EQ(kept, picture);
    }
    // "00" is zero as a number but is not the text "0", so equalising still runs, here at the
    // default strength.
    const ScopedTraceSwitches other({{"KESTRUNE_MOSAIC_ENHANCE", "00"}});
    GrayPicture changed = picture;
    equalize_preview_image(changed, full);
    EXPECT_NE(changed, picture);
}

TEST(EncodePreviewPng, GreyPngDataUrlWithItsSize) {
    const GrayPicture picture{3, 2, {0, 1, 2, 3, 4, 255}};
    const auto image = encode_preview_png(picture);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 3U);
    EXPECT_EQ(image->height, 2U);
    const auto decoded = decode_preview(*image);
    ASSERT_TRUE(decoded.has_value());
    // The source has one byte per pixel and the decoded picture four, hence the factor 4. Values
    // must come back exactly, as PNG is lossless.
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        EXPECT_EQ(decoded->pixels[i * 4], picture.pixels[i]);
    }
}

TEST(FinishPreviewWaterfall, TallProbePictureIsScaledTo6000Rows) {
    RgbPicture probe{300, 20000, std::vector<std::uint8_t>(std::size_t{300} * 20000 * 3, 0)};
    // Green is set to 7 so that a grey value mixed from several channels would differ from 120.
    for (std::size_t i = 0; i < probe.pixels.size(); i += 3) {
        probe.pixels[i] = 120; // only the red channel counts
        probe.pixels[i + 1] = 7;
    }
    ImageTuning neutral;
    // Equalising must be off to see the probe's own level: with a single level in the picture its
    // share is 1, and full strength would turn 120 into 255.
    neutral.equalize = 0.0F;
    const auto image = finish_preview_waterfall(probe, preview_options(), neutral, 1024);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 90U);
    EXPECT_EQ(image->height, 6000U);
    const auto decoded = decode_preview(*image);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->pixels[0], 120);
    EXPECT_EQ(decoded->pixels[1], 120); // grey
}

// Builds an empty grid with known geometry. The cells vector must be resized along with width and
// height, since a cell is found at y * width + x. Cell (x, y) has its south-west corner at (1000 +
// 10x, 2000 + 10y) in Web Mercator metres.
MosaicGrid grid_with(std::uint64_t width, std::uint64_t height) {
    MosaicGrid grid = new_value_grid(0.0, 0.0, 0.0, 0.0, 10.0);
    grid.width = width;
    grid.height = height;
    grid.cells.assign(width * height, MosaicCell{});
    grid.min_x = 1000.0;
    grid.min_y = 2000.0;
    grid.cell = 10.0;
    return grid;
}

// A cell holds data when its weight and its mean, sum / weight, are both above 0. Only (1, 1), (3,
// 1) and (1, 2) pass, so the box spans columns 1 to 3 and rows 1 to 2. Means are capped at 1,
// scaled by 255 and cut to a whole level: 0.5 gives 127.5 and so 127. A positive mean gets at
// least level 1, because 0 stands for empty.
TEST(PreviewMapRaster, CutsTheDataBoxNorthUpWithTheCellRule) {
    MosaicGrid grid = grid_with(5, 4);
    const auto set = [&](std::uint64_t x, std::uint64_t y, float weight, float sum) {
        grid.cells[y * 5 + x] = MosaicCell{weight, sum};
    };
    set(1, 1, 2.0F, 1.0F);  // mean 0.5 -> 127
    set(3, 1, 1.0F, 1e-6F); // a tiny mean still holds data -> 1
    set(1, 2, 1.0F, 3.0F);  // above 1 -> 255
    set(2, 2, 0.0F, 5.0F);  // no weight: empty whatever the sum
    set(3, 2, 1.0F, -1.0F); // not above 0: empty
    const auto raster = preview_map_raster(grid);
    ASSERT_TRUE(raster.has_value());
    EXPECT_EQ(raster->picture.width, 3U);
    EXPECT_EQ(raster->picture.height, 2U);
    // Top row is grid row 2 (north), then row 1.
    EXPECT_EQ(raster->picture.pixels, (std::vector<std::uint8_t>{255, 0, 0, 127, 0, 1}));
    // The bounds are the outer edges of the box, not cell centres: column 1 starts at 1000 + 1 *
    // 10 = 1010, and column 3 ends at 1000 + 4 * 10 = 1040.
    EXPECT_DOUBLE_EQ(raster->west, web_mercator_longitude(1010.0));
    EXPECT_DOUBLE_EQ(raster->east, web_mercator_longitude(1040.0));
    EXPECT_DOUBLE_EQ(raster->south, web_mercator_latitude(2010.0));
    EXPECT_DOUBLE_EQ(raster->north, web_mercator_latitude(2030.0));

    // With no data in the grid there is no box to cut, which is answered with nullopt rather than
    // an empty picture.
    EXPECT_FALSE(preview_map_raster(grid_with(3, 3)).has_value());
}

SonarLog survey_at(double latitude, std::size_t positions = 200) {
    fixtures::MosaicSurveySpec spec;
    spec.start_latitude = latitude;
    spec.positions = positions;
    return fixtures::mosaic_survey_log(spec);
}

// Mercator lengths are stretched by 1 / cos(latitude), so an export resolution on the ground must
// be divided by the latitude factor to become a cell size. At a factor of 0.5, 0.2 m on the ground
// is 0.4 Mercator metres.
TEST(PlanPreviewMap, CellNeverFinerThanTheExportResolution) {
    // At 60 degrees c = 0.5; a grid cap of 16 makes the export resolution decide the cell.
    const SonarLog log = survey_at(60.0);
    const SidescanPair pair{0, 1};
    const auto plan = plan_preview_map(log, pair, 16, 2400);
    ASSERT_TRUE(plan.has_value());
    EXPECT_NEAR(plan->latitude_factor, 0.5, 1e-3);
    EXPECT_GT(plan->export_resolution, 0.2);
    // Web Mercator metres: the ground resolution of the cell equals the export resolution.
    EXPECT_DOUBLE_EQ(plan->cell_size, plan->export_resolution / plan->latitude_factor);

    // With the default cap the swath-padded extent over max_px decides.
    const auto fine = plan_preview_map(log, pair, std::nullopt, 256);
    ASSERT_TRUE(fine.has_value());
    EXPECT_DOUBLE_EQ(fine->export_resolution, 0.2);
    // The cell may be coarser than the export resolution but not finer: here 0.2 / 0.5 = 0.4 is
    // only the floor, and fitting the extent into 256 pixels asks for more.
    EXPECT_GT(fine->cell_size, fine->export_resolution / fine->latitude_factor);
}

TEST(PlanPreviewMap, FixesWithoutAreaOrBrokenCoordinatesGiveNoPlan) {
    SonarLog one_point = survey_at(45.0, 20);
    for (SonarPing& ping : one_point.pings) {
        ping.latitude = 45.0;
        ping.longitude = -63.0;
    }
    EXPECT_FALSE(plan_preview_map(one_point, {0, 1}, std::nullopt, 1024).has_value());

    // Latitude and longitude both 0 stand for a missing fix, so this log has no positions to plan
    // from.
    SonarLog no_fix = survey_at(45.0, 20);
    for (SonarPing& ping : no_fix.pings) {
        ping.latitude = 0.0;
        ping.longitude = 0.0;
    }
    EXPECT_FALSE(plan_preview_map(no_fix, {0, 1}, std::nullopt, 1024).has_value());

    // Non-finite and polar positions are not fixes: the plan stays finite.
    SonarLog damaged = survey_at(45.0, 50);
    damaged.pings[3].longitude = std::numeric_limits<double>::quiet_NaN();
    damaged.pings[4].longitude = std::numeric_limits<double>::infinity();
    damaged.pings[5].latitude = 90.0;
    damaged.pings[6].latitude = -90.0;
    const auto plan = plan_preview_map(damaged, {0, 1}, std::nullopt, 1024);
    ASSERT_TRUE(plan.has_value());
    EXPECT_TRUE(std::isfinite(plan->cell_size));
    // The rejected fixes must not shift the extent, so the cell size has to match the undamaged
    // survey's. A latitude of 90 let through would stretch the extent towards the pole, where
    // Mercator northing has no bound.
    const auto clean = plan_preview_map(survey_at(45.0, 50), {0, 1}, std::nullopt, 1024);
    EXPECT_DOUBLE_EQ(plan->cell_size, clean->cell_size);
}

ResolvedStitchLayout layout_of(const SonarLog& log, std::optional<std::string> id,
                               std::vector<ChannelAlignment> requested = {}) {
    PipelineOptions options = preview_options();
    options.stitch_layout_id = std::move(id);
    options.channel_alignments = std::move(requested);
    return resolve_stitch_layout(log, fixtures::mosaic_survey_discovery(log), options);
}

TEST(ResolveStitchLayout, RequestedIdOrTheRecommendationAndTheRequestsAlignmentsFirst) {
    const SonarLog log = survey_at(45.0);
    const ResolvedStitchLayout recommended = layout_of(log, std::nullopt);
    // An empty candidate list would let the loop over candidates below pass without checking
    // anything.
    ASSERT_FALSE(recommended.proposal.candidates.empty());
    EXPECT_EQ(recommended.port_channel, 0U);
    EXPECT_EQ(recommended.star_channel, 1U);
    EXPECT_EQ(recommended.mode, "butterfly");
    // "recommended", "auto" and an unknown id all fall back to the recommended candidate.
    for (const char* id : {"recommended", "auto", "no-such-layout"}) {
        const ResolvedStitchLayout layout = layout_of(log, id);
        EXPECT_EQ(layout.port_channel, recommended.port_channel) << id;
        EXPECT_EQ(layout.star_channel, recommended.star_channel) << id;
        EXPECT_EQ(layout.alignments, recommended.alignments) << id;
    }
    // An explicit candidate gives its own wings and mode.
    for (const StitchLayoutCandidate& candidate : recommended.proposal.candidates) {
        const ResolvedStitchLayout layout = layout_of(log, candidate.id);
        EXPECT_EQ(layout.port_channel, candidate.port_channel) << candidate.id;
        EXPECT_EQ(layout.star_channel, candidate.star_channel) << candidate.id;
        EXPECT_EQ(layout.mode, candidate.mode) << candidate.id;
    }
    // The request's alignment of a channel wins over the candidate's for that channel.
    const ChannelAlignment own{1, "starboard_sidescan", "", false, true};
    const ResolvedStitchLayout merged = layout_of(log, std::nullopt, {own});
    ASSERT_EQ(merged.alignments.size(), 2U);
    EXPECT_EQ(merged.alignments[0], own);
    EXPECT_EQ(merged.alignments[1].channel_id, 0U);
}

// One recording and request with the expected outcome. want_waterfall and want_map are what the
// caller asks for; waterfall, map and notes are what must come back, the notes in exact order.
struct SonarPreviewCase {
    const char* name;
    std::size_t positions;
    bool sidescan; // the discovery pairs the wings
    bool one_point;
    bool want_waterfall;
    bool want_map;
    bool waterfall;
    bool map;
    std::vector<std::string> notes;
};

// A picture that cannot be drawn is no error: the preview still succeeds, leaves that picture out
// and says why in a note. A picture that was not asked for leaves no note, as "map only" shows.
// The stitch layout and water column are reported even without a sidescan pair.
TEST(RenderSonarPreview, PicturesAndNotesOfEachKindOfRecording) {
    const SonarPreviewCase cases[] = {
        {"full survey", 220, true, false, true, true, true, true, {}},
        {"map only", 220, true, false, false, true, false, true, {}},
        {"short waterfall", 60, true, false, true, false, false, false, {kShortWaterfallNote}},
        {"fixes at one point", 220, true, true, false, true, false, false, {kNoPositionsNote}},
        {"no sidescan pair", 220, false, false, false, true, false, false, {kNoSidescanNote}},
    };
    for (const SonarPreviewCase& c : cases) {
        SonarLog log = survey_at(45.0, c.positions);
        if (c.one_point) {
            for (SonarPing& ping : log.pings) {
                ping.latitude = 45.0;
                ping.longitude = -63.0;
            }
        }
        ChannelDiscovery discovery = fixtures::mosaic_survey_discovery(log);
        if (!c.sidescan) {
            discovery = ChannelDiscovery{};
        }
        const auto preview =
            render_sonar_preview(log, discovery, preview_options(), c.want_waterfall, c.want_map,
                                 100); // held to 256
        ASSERT_TRUE(preview.has_value()) << c.name << ": " << preview.error().full_text();
        EXPECT_EQ(preview->waterfall.has_value(), c.waterfall) << c.name;
        EXPECT_EQ(preview->map.has_value(), c.map) << c.name;
        EXPECT_EQ(preview->notes, c.notes) << c.name;
        EXPECT_TRUE(preview->stitch_layout.has_value()) << c.name;
        EXPECT_TRUE(preview->water_column.has_value()) << c.name;
        if (preview->waterfall) {
            EXPECT_LE(preview->waterfall->width, 256U) << c.name;
            const auto decoded = decode_preview(*preview->waterfall);
            ASSERT_TRUE(decoded.has_value()) << c.name;
            EXPECT_EQ(decoded->width, preview->waterfall->width) << c.name;
        }
        if (preview->map) {
            // The map is limited in height as well as width, unlike the waterfall, whose rows may
            // run to 6000.
            EXPECT_LE(std::max(preview->map->image.width, preview->map->image.height), 256U)
                << c.name;
            EXPECT_LT(preview->map->west, preview->map->east) << c.name;
            EXPECT_LT(preview->map->south, preview->map->north) << c.name;
            EXPECT_NEAR(preview->map->west, -63.0, 0.01) << c.name;
            EXPECT_NEAR(preview->map->south, 45.0, 0.01) << c.name;
        }
    }
}

// Naming a layout counts as the answer to the proposal's question, even "auto" or "recommended",
// which resolve to the same candidate as no id at all. Neither picture is asked for: the layout is
// settled without drawing.
TEST(RenderSonarPreview, LayoutConfirmationFollowsTheProposalUnlessALayoutIsNamed) {
    const SonarLog log = survey_at(45.0, 220);
    const ChannelDiscovery discovery = fixtures::mosaic_survey_discovery(log);
    const bool asks = propose_stitch_layouts(log, discovery).needs_confirmation;
    for (const std::optional<std::string>& id :
         {std::optional<std::string>(), std::optional<std::string>("recommended"),
          std::optional<std::string>("auto")}) {
        PipelineOptions options = preview_options();
        options.stitch_layout_id = id;
        const auto preview = render_sonar_preview(log, discovery, options, false, false, 256);
        ASSERT_TRUE(preview.has_value());
        EXPECT_EQ(preview->layout_confirmation_required, asks && !id) << id.value_or("none");
    }
}

TEST(RenderSonarPreview, ColourPresetStillDrawsGreyPictures) {
    const SonarLog log = survey_at(45.0, 220);
    PipelineOptions options = preview_options();
    options.export_preset = "pub";
    const auto preview = render_sonar_preview(log, fixtures::mosaic_survey_discovery(log), options,
                                              true, false, 256);
    ASSERT_TRUE(preview.has_value()) << preview.error().full_text();
    ASSERT_TRUE(preview->waterfall.has_value());
    const auto decoded = decode_preview(*preview->waterfall);
    ASSERT_TRUE(decoded.has_value());
    // Steps over RGBA pixels. ASSERT stops at the first coloured pixel instead of reporting each
    // one in the picture.
    for (std::size_t i = 0; i < decoded->pixels.size(); i += 4) {
        ASSERT_EQ(decoded->pixels[i], decoded->pixels[i + 1]) << "pixel " << i / 4;
        ASSERT_EQ(decoded->pixels[i], decoded->pixels[i + 2]) << "pixel " << i / 4;
    }
}

// The preview plans from the options the run works with, whatever the preset and the format
// defaults make of the caller's: the same water column request and the same stitch layout.
TEST(RenderSonarPreview, PlansFromTheRunsOptions) {
    const SonarLog survey = survey_at(45.0, 220);
    // The same pings under another format, so a difference from the plain survey comes from the
    // format and not from the data.
    SonarLog starfish = survey;
    starfish.format = SonarFormat::StarFish;
    struct Case {
        const char* name;
        const SonarLog& log;
        const char* preset;
        bool format_defaults;
        bool remove_water_column;
    };
    const Case cases[] = {
        {"plain", survey, "", false, false},
        {"Google Earth preset alone", survey, "google_earth", false, false},
        {"format defaults", survey, "", true, false},
        {"ReefMaster preset", survey, "REEF", true, false},
        {"StarFish defaults", starfish, "", true, false},
        {"StarFish, publication preset", starfish, "pub", true, false},
        {"defaults off, removal asked", starfish, "", false, true},
    };
    std::set<WaterColumn> requested;
    for (const Case& c : cases) {
        PipelineOptions options = preview_options();
        options.export_preset = c.preset;
        options.format_defaults = c.format_defaults;
        options.remove_water_column = c.remove_water_column;
        const ChannelDiscovery discovery = fixtures::mosaic_survey_discovery(c.log);

        const PreparedRun run = prepare_run("line.xtf", c.log, options);
        const EffectiveRunOptions effective = effective_run_options(options, c.log);
        // Two routes lead to the run's options, prepare_run and effective_run_options. Both stages
        // must match, since the checks below take run.with_preset as the reference.
        EXPECT_EQ(run.with_format_defaults, effective.with_format_defaults) << c.name;
        EXPECT_EQ(run.with_preset, effective.with_preset) << c.name;

        const auto preview = render_sonar_preview(c.log, discovery, options, false, false, 256);
        ASSERT_TRUE(preview.has_value()) << c.name << ": " << preview.error().full_text();
        ASSERT_TRUE(preview->water_column.has_value()) << c.name;
        EXPECT_EQ(preview->water_column->requested, requested_water_column(run.with_preset))
            << c.name;
        const ResolvedStitchLayout layout =
            resolve_stitch_layout(c.log, discovery, run.with_preset);
        EXPECT_EQ(preview->resolved_alignments, layout.alignments) << c.name;
        EXPECT_EQ(preview->resolved_sidescan_pair,
                  (SidescanPair{layout.port_channel, layout.star_channel}))
            << c.name;
        requested.insert(preview->water_column->requested);
    }
    EXPECT_GT(requested.size(), 1U) << "the cases must differ in what they ask of the run";
}

// One preparation kept over a sequence of requests on one log, as the page's map, waterfall
// and slider moves send them: every answer is the one a preview that prepares afresh gives,
// also when the layout, the alignments or the water column change between requests.
TEST(RenderSonarPreview, AKeptPreparationAnswersAsAFreshOne) {
    SonarLog log = survey_at(45.0, 220);
    log.format = SonarFormat::StarFish; // the format defaults ask whether the water column tracks
    const ChannelDiscovery discovery = fixtures::mosaic_survey_discovery(log);
    // Each request starts from new default options, so a change made in one does not carry over to
    // the next. Format defaults are on unless the change turns them off.
    const auto with = [](auto change) {
        PipelineOptions options = preview_options();
        options.format_defaults = true;
        change(options);
        return options;
    };
    // Order matters, since the kept preparation meets each request after the ones before it. The
    // two water column requests in a row ask for opposite things, and the last request returns to
    // the format defaults, so a value left over from the removal would show.
    const PipelineOptions requests[] = {
        with([](PipelineOptions&) {}),
        with([](PipelineOptions& o) { o.tuning.brightness = 0.2F; }),
        with([](PipelineOptions& o) { o.stitch_layout_id = "auto"; }),
        with([](PipelineOptions& o) {
            o.stitch_layout_id = "auto";
            o.channel_alignments = {ChannelAlignment{1, "port_sidescan", "", true, false}};
        }),
        with([](PipelineOptions& o) {
            o.tuning.water_column = WaterColumn::keep;
            o.format_defaults = false;
        }),
        with([](PipelineOptions& o) {
            o.remove_water_column = true;
            o.format_defaults = false;
        }),
        with([](PipelineOptions& o) { o.tuning.gamma = 1.4F; }),
    };
    PreviewPreparation kept;
    for (std::size_t i = 0; i < std::size(requests); ++i) {
        // Map first, then waterfall, each asked for alone, so one preparation has to serve both
        // kinds of picture for the same options.
        for (const bool waterfall : {false, true}) {
            auto fresh =
                render_sonar_preview(log, discovery, requests[i], waterfall, !waterfall, 256);
            auto again = render_sonar_preview(log, discovery, requests[i], waterfall, !waterfall,
                                              256, &kept);
            ASSERT_TRUE(fresh.has_value() && again.has_value()) << "request " << i;
            // The time taken can differ between two equal answers, so it is cleared before they
            // are compared as a whole.
            fresh->elapsed_ms = again->elapsed_ms = 0;
            EXPECT_TRUE(*fresh == *again) << "request " << i << (waterfall ? " waterfall" : " map");
        }
    }
    // Filled slots show that the preparation was really used; had the calls ignored it, the
    // comparisons above would pass too.
    EXPECT_TRUE(kept.trackable.has_value());
    EXPECT_TRUE(kept.layout.has_value());
    EXPECT_TRUE(kept.water_column.has_value());
}

} // namespace
} // namespace kestrune
