/*
 * Renders synthetic side-scan recordings and checks picture size, single columns and pixels, the
 * report and the printed notes. The first tests vary ping counts, sample counts and downscan
 * channels, and mostly compare two pictures whose logs or requests differ in one respect. The
 * later ones use a recording with a trackable seabed and pass in a water-column report, which
 * decides whether the gap is removed, filled or left as recorded. Diagnostics are captured around
 * each render, both to read them and to keep them out of the test output.
 */
#include "fixtures/sidescan_builder.hpp"
#include "imaging/probe_mosaic.hpp"
#include "model/diagnostics.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using fixtures::SidescanPingSpec;

constexpr std::uint32_t kPort = 0;
constexpr std::uint32_t kStarboard = 1;

SidescanPingSpec wing_spec(std::uint32_t channel, std::size_t samples = 64) {
    SidescanPingSpec spec;
    spec.channel_id = channel;
    spec.sample_count = samples;
    spec.spacing_m = 0.02F;
    spec.bottom_m = 0.3; // sample 15 of 64
    spec.jitter = 90;
    spec.depth_m = 6.2F;
    return spec;
}

// The spec is a copy, so its time can be overwritten. Channels are stored one after another but
// all start at 1000 ms, so ping i of one channel has the same time as ping i of another. The count
// per channel is kept in step with the stored pings.
void add_pings(SonarLog& log, SidescanPingSpec spec, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        spec.time_ms = 1000 + i * 100;
        log.pings.push_back(fixtures::sidescan_ping(spec));
        ++log.pings_per_channel[spec.channel_id];
    }
}

// With a starboard count of 0 the channel is still listed but has no pings.
SonarLog wings_log(std::size_t port, std::size_t starboard, std::size_t samples = 64) {
    SonarLog log;
    log.channels = {fixtures::channel_info(kPort, "port_sidescan"),
                    fixtures::channel_info(kStarboard, "starboard_sidescan")};
    add_pings(log, wing_spec(kPort, samples), port);
    add_pings(log, wing_spec(kStarboard, samples), starboard);
    return log;
}

// The jitter can be varied so that two downscan channels give fills that can be told apart.
void add_downscan(SonarLog& log, std::uint32_t channel, std::size_t count,
                  std::uint16_t jitter = 300) {
    log.channels.push_back(fixtures::channel_info(channel, "chirp_downscan"));
    SidescanPingSpec spec = wing_spec(channel, 64);
    spec.jitter = jitter;
    add_pings(log, spec, count);
}

ProbeMosaicRequest request_for(SidescanPair channels, std::string_view nadir = "fill") {
    ProbeMosaicRequest request;
    request.colormap = "amber";
    request.nadir = nadir;
    request.channels = channels;
    return request;
}

ProbeMosaic render(const SonarLog& log, const ProbeMosaicRequest& request,
                   const WaterColumnReport& report = {}) {
    // Must be a named object that lives through the render; a temporary would end the capture
    // before the first note.
    const DiagnosticCapture notes;
    ProbeMosaic mosaic = render_probe_mosaic(log, request, report, ImageTuning{});
    return mosaic;
}

const std::uint8_t* pixel(const RgbPicture& picture, std::uint32_t x, std::uint32_t y) {
    // Rows are packed at three bytes a pixel: in a picture 600 wide, x = 2, y = 1 starts at byte
    // 602 x 3 = 1806. Nothing checks the bounds, so callers must stay inside the picture.
    return &picture.pixels[(std::size_t{y} * picture.width + x) * 3];
}

// Walks the height of a and indexes b with the same x and y, so b must be at least as large.
bool columns_equal(const RgbPicture& a, const RgbPicture& b, std::uint32_t x) {
    for (std::uint32_t y = 0; y < a.height; ++y) {
        if (!std::equal(pixel(a, x, y), pixel(a, x, y) + 3, pixel(b, x, y))) {
            return false;
        }
    }
    return true;
}

TEST(RenderProbeMosaic, WingsNeedEnoughAndBalancedPings) {
    struct Case {
        std::size_t port;
        std::optional<std::size_t> starboard;
        std::optional<std::uint32_t> rows; // none: no picture
    };
    // A wing needs 200 pings, and a second wing must also hold its share beside the first: of 2000
    // pings 240 is 12 % and passes, while 239 does not although it is over 200. The picture gets a
    // row for each ping of a wing, up to 8192.
    const std::vector<Case> cases = {
        {199, std::nullopt, std::nullopt},
        {200, std::nullopt, 200},
        {199, 200, std::nullopt},
        {200, 200, 200},
        {2000, 239, std::nullopt},
        {2000, 240, 2000},
        {10000, 10000, 8192},
    };
    for (const Case& c : cases) {
        const SonarLog log = wings_log(c.port, c.starboard.value_or(0));
        const SidescanPair pair{kPort, c.starboard ? std::optional(kStarboard) : std::nullopt};
        const ProbeMosaic mosaic = render(log, request_for(pair));
        ASSERT_EQ(mosaic.picture.has_value(), c.rows.has_value()) << c.port;
        if (c.rows) {
            EXPECT_EQ(mosaic.picture->height, *c.rows) << c.port;
        }
    }
    const SonarLog log = wings_log(300, 300);
    // A request without channels and one for a channel that has no pings both give no picture
    // rather than an error.
    EXPECT_FALSE(render(log, request_for(SidescanPair{})).picture);
    EXPECT_FALSE(render(log, request_for(SidescanPair{7, std::nullopt})).picture);
}

TEST(RenderProbeMosaic, WingWidthFollowsTheWidestPingUpTo2048) {
    struct Case {
        std::size_t samples;
        bool pair;
        std::uint32_t width;
    };
    // A pair is two wings wide: 3000 samples are cut to 2048 a side, giving 4096, and 300 samples
    // give 600. A single wing of 300 samples is drawn wider than its data, at 1024.
    for (const Case& c : {Case{3000, true, 4096}, Case{300, false, 1024}, Case{300, true, 600}}) {
        const SonarLog log = wings_log(200, c.pair ? 200 : 0, c.samples);
        const SidescanPair pair{kPort, c.pair ? std::optional(kStarboard) : std::nullopt};
        const ProbeMosaic mosaic = render(log, request_for(pair));
        ASSERT_TRUE(mosaic.picture) << c.samples;
        EXPECT_EQ(mosaic.picture->width, c.width) << c.samples << " " << c.pair;
    }
}

TEST(RenderProbeMosaic, DownscanFillsTheNadirUnlessAPairIsDrawnRaw) {
    SonarLog plain = wings_log(300, 300);
    // The two logs differ only in the downscan channel, so a difference between their pictures can
    // only come from the fill.
    SonarLog with_downscan = plain;
    add_downscan(with_downscan, 12, 300);
    const SidescanPair pair{kPort, kStarboard};
    const SidescanPair single{kPort, std::nullopt};
    struct Case {
        SidescanPair channels;
        std::string_view nadir;
        bool filled;
    };
    for (const Case& c : {Case{pair, "fill", true}, Case{pair, "raw", false},
                          Case{pair, "stitch", false}, Case{single, "raw", true}}) {
        const RgbPicture without = *render(plain, request_for(c.channels, c.nadir)).picture;
        const RgbPicture with = *render(with_downscan, request_for(c.channels, c.nadir)).picture;
        EXPECT_EQ(with == without, !c.filled) << c.nadir;
        if (c.filled && c.channels.starboard) {
            // W = 64: a fill half-width of 8 around the centre, blended by the seam 28 columns
            // either side; the outer columns stay as they were.
            EXPECT_FALSE(columns_equal(with, without, 64));
            EXPECT_TRUE(columns_equal(with, without, 35));
            EXPECT_TRUE(columns_equal(with, without, 92));
        }
    }
    // Without the downscan fill, the seam blend alone tells the raw picture from "stitch".
    const RgbPicture raw = *render(plain, request_for(pair, "raw")).picture;
    const RgbPicture stitched = *render(plain, request_for(pair, "stitch")).picture;
    // Column 63 is the last one of the left wing, right beside the seam; column 30 lies outside
    // the blend.
    EXPECT_FALSE(columns_equal(raw, stitched, 63));
    EXPECT_TRUE(columns_equal(raw, stitched, 30));
}

TEST(RenderProbeMosaic, BusiestDownscanChannelFillsAndTheHigherIdWinsATie) {
    // Both downscan channels get 300 pings, so the counts tie and the id must decide.
    SonarLog base = wings_log(300, 0);
    SonarLog ten = base;
    add_downscan(ten, 10, 300, 900);
    SonarLog twelve = base;
    add_downscan(twelve, 12, 300, 300);
    SonarLog both = base;
    add_downscan(both, 10, 300, 900);
    add_downscan(both, 12, 300, 300);
    const ProbeMosaicRequest request = request_for(SidescanPair{kPort, std::nullopt});
    const RgbPicture only_twelve = *render(twelve, request).picture;
    // Shows first that the two fills differ; otherwise the equality below would hold whichever
    // channel was chosen.
    EXPECT_NE(*render(ten, request).picture, only_twelve);
    EXPECT_EQ(*render(both, request).picture, only_twelve);
}

// A one-wing recording that the water-column code can track: bottom at 6 m of 20 m.
SonarLog trackable_log() {
    SonarLog log;
    log.channels = {fixtures::channel_info(kPort, "port_sidescan")};
    SidescanPingSpec spec;
    spec.channel_id = kPort;
    spec.depth_m = 6.2F;
    spec.water_level = 0;
    spec.jitter = 50;
    add_pings(log, spec, 200);
    // Copied from the wing so that the two channels differ only in id, length and depth. Their
    // equal ping times give each of the 200 wing pings a downscan ping to be filled from.
    SidescanPingSpec downscan = spec;
    downscan.channel_id = 2;
    downscan.sample_count = 600;
    downscan.bottom_m = 9.0;
    downscan.depth_m = 9.1F;
    log.channels.push_back(fixtures::channel_info(2, "chirp_downscan"));
    add_pings(log, downscan, 200);
    return log;
}

// Requested and applied are the same mode here, as if nothing had been downgraded beforehand; the
// renderer itself then has to find out whether the mode can be drawn.
WaterColumnReport applied(WaterColumn mode, std::optional<std::uint32_t> downscan) {
    WaterColumnReport report;
    report.requested = mode;
    report.applied = mode;
    report.map = WaterColumn::remove;
    report.downscan_channel = downscan;
    return report;
}

TEST(RenderProbeMosaic, RemovedWaterColumnReplacesThePicture) {
    const SonarLog log = trackable_log();
    ProbeMosaicRequest request = request_for(SidescanPair{kPort, std::nullopt});
    request.adaptive = true;
    const DiagnosticCapture notes2;
    const ProbeMosaic mosaic =
        render_probe_mosaic(log, request, applied(WaterColumn::remove, std::nullopt), {});
    const std::string console = notes2.text();
    ASSERT_TRUE(mosaic.picture);
    // Half a picture per wing, as wide as the widest ping: 1000 samples.
    EXPECT_EQ(mosaic.picture->width, 2000U);
    EXPECT_EQ(mosaic.picture->height, 200U);
    EXPECT_TRUE(mosaic.report.metres_per_pixel.has_value());
    EXPECT_EQ(mosaic.report.pings, 200U);
    EXPECT_NE(console.find("[water-column] water column: remove (200 of 200 pings tracked, 0 "
                           "carried from neighbours)\n"),
              std::string::npos)
        << console;
}

TEST(RenderProbeMosaic, ModeThatCannotBeAppliedIsNotedAndDrawnAsRecorded) {
    const SonarLog log = trackable_log();
    const ProbeMosaicRequest request = request_for(SidescanPair{kPort, std::nullopt});
    // Rendered with a default report, this is the reference for what the picture looks like when
    // no water-column mode is drawn.
    const RgbPicture recorded = *render(log, request).picture;

    const DiagnosticCapture notes3;
    // The fill is asked for without naming a channel to take it from, which is the reason that the
    // note has to give.
    const WaterColumnReport without_channel = applied(WaterColumn::downscanFill, std::nullopt);
    const ProbeMosaic mosaic = render_probe_mosaic(log, request, without_channel, {});
    const std::string console = notes3.text();
    ASSERT_TRUE(mosaic.picture);
    EXPECT_EQ(*mosaic.picture, recorded);
    EXPECT_EQ(mosaic.report.note, "could not be applied: this file has no downscan or 2D channel");
    // The mode in the report stays as it was passed in; the note is what tells a reader that it
    // was not drawn.
    EXPECT_EQ(mosaic.report.applied, WaterColumn::downscanFill);
    EXPECT_NE(console.find("[water-column] downscanFill could not be applied (this file has no "
                           "downscan or 2D channel); rendering as recorded\n"),
              std::string::npos)
        << console;
}

TEST(RenderStitchedPicture, WingDrawnBothWaysAndItsGeometry) {
    // No echoes past 70 % of the range: the black far end shows where the wing's far range
    // was drawn.
    SonarLog log = trackable_log();
    // Holds pointers into log.pings, so the log must not gain or lose pings while they are in use.
    std::vector<const SonarPing*> port;
    for (SonarPing& ping : log.pings) {
        if (ping.channel_id == kPort) {
            // Samples 700 .. 999 of 1000 become black, which marks the far end of the wing.
            std::fill(ping.samples.begin() + 700, ping.samples.end(), 0);
            port.push_back(&ping);
        }
    }
    for (const bool flip : {true, false}) {
        const std::vector<ChannelAlignment> alignments = {
            ChannelAlignment{kPort, "port_sidescan", "", flip, false}};
        StitchedPictureInputs inputs;
        inputs.port = port;
        inputs.wing_width = 1000;
        inputs.colormap = "grayscale";
        inputs.alignments = alignments;
        inputs.port_channel = kPort;
        StitchGeometry geometry;
        const DiagnosticCapture notes4;
        const auto picture = render_stitched_picture(log, nullptr, inputs, {}, &geometry);
        ASSERT_TRUE(picture);
        ASSERT_TRUE(geometry.port);
        EXPECT_FALSE(geometry.starboard);
        EXPECT_EQ(geometry.columns_per_side, 1000U);
        EXPECT_EQ(geometry.rows, 200U);
        EXPECT_EQ(geometry.port->near_range_at_centre, flip);
        EXPECT_EQ(geometry.port->first_drawn_samples.size(), 200U);
        // Port fills columns 0 .. 999, so 999 touches the centre and 0 is the outer edge. With
        // flip the near range is at the centre and the black end at column 0; without it the two
        // change places.
        const std::uint8_t centre = pixel(*picture, 999, 100)[0];
        const std::uint8_t edge = pixel(*picture, 0, 100)[0];
        EXPECT_EQ(edge == 0, flip) << "centre " << int(centre) << " edge " << int(edge);
        EXPECT_EQ(centre == 0, !flip) << "centre " << int(centre) << " edge " << int(edge);

        // The fill refuses a wing whose near range is at the outer edge.
        ProbeMosaicRequest request = request_for(SidescanPair{kPort, std::nullopt});
        request.alignments = alignments;
        const ProbeMosaic filled =
            render(log, request, applied(WaterColumn::downscanFill, std::uint32_t{2}));
        ASSERT_TRUE(filled.picture);
        if (flip) {
            // The message is evaluated only when the check fails, and then the note holds a value,
            // so reading it there is valid.
            EXPECT_FALSE(filled.report.note.has_value()) << *filled.report.note;
            EXPECT_EQ(filled.report.filled, 200U);
        } else {
            EXPECT_EQ(filled.report.note, "could not be applied: the picture has the nearest "
                                          "range at the outer edge: the gap is not at the centre");
        }
    }
}

} // namespace
} // namespace kestrune
