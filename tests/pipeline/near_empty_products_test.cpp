#include "fixtures/all_products.hpp"
#include "fixtures/lowrance_builder.hpp"
#include "pipeline/outputs/driver.hpp"
#include "pipeline/run_support.hpp"
#include "readers/lowrance_parser.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using test::TempFolder;
namespace fs = std::filesystem;

constexpr std::string_view kNoPixel = "Skipped — no sonar pixel landed on the map";
constexpr std::string_view kNoPlace = "Skipped — no positioned side-scan ping to place";
constexpr std::string_view kNoPair =
    "Skipped — no two positioned side-scan pings within 2 s of each other to place";
constexpr std::string_view kNoEcho = "Skipped — no echo in the channel's pings";
constexpr std::string_view kBlack = "Skipped — no echo rises above black in the channel's picture";

std::vector<std::uint8_t> varied_samples(std::size_t count) {
    std::vector<std::uint8_t> samples(count);
    for (std::size_t k = 0; k < count; ++k) {
        samples[k] = static_cast<std::uint8_t>(20 + (k * 13) % 200);
    }
    return samples;
}

// Side-scan that leaves nothing real on a map, and sparse side-scan that does: with every
// product on, the geographic mosaic (and its pictures), the MBTiles tiles, the KMZ mosaic and
// the viewer's mosaic layer are all written or all skipped with one reason, and no skipped
// product leaves a file behind.
TEST(NearEmptySideScan, MapProductsAreSkippedTogetherOrWritten) {
    struct Case {
        const char* what;
        fixtures::LowranceSidescanSpec spec;
        std::string_view skip;         // empty: the map products hold sonar and are written
        std::string_view channel_skip; // the side-scan channels' own pictures; empty: written
    };
    constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
    const std::vector<std::uint8_t> zeros(200, 0);
    const Case cases[] = {
        {"three pings a side with zero samples", {3, zeros}, kNoPixel, kNoEcho},
        {"three pings a side without samples", {3, {}}, kNoPixel, kNoEcho},
        {"three pings a side of a few faint samples", {3, {1, 1, 1, 1, 1, 1}}, kNoPixel, kBlack},
        {"zero samples beside a down-looking channel with echoes",
         {3, zeros, kAll, true},
         kNoPixel,
         kNoEcho},
        {"echoes on pings without a fix", {40, varied_samples(200), 0}, kNoPlace, {}},
        // The mosaic engine places a ping between it and a neighbour at most 2 s away: a lone
        // positioned ping, or pings further apart, cover no known ground on any map.
        {"echoes on one positioned ping of forty", {40, varied_samples(200), 1}, kNoPair, {}},
        {"echoes on pings 2.5 s apart", {3, varied_samples(200), kAll, false, 2500}, kNoPair, {}},
        {"three pings a side of 32 samples with echoes", {3, varied_samples(64)}, {}, {}},
        {"echoes from a boat that stands still",
         {40, varied_samples(200), kAll, false, 500, 0.0},
         {},
         {}},
        {"echoes with three pings of forty positioned", {40, varied_samples(200), 3}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        const SonarLog log = read_lowrance(fixtures::lowrance_sidescan_file(c.spec));
        const PipelineOptions options = fixtures::all_products(temp.path().string(), "all");
        const Result<PipelineOutputs> outputs =
            run_output_pipeline("sparse.sl2", log, options, nullptr);
        ASSERT_TRUE(outputs) << outputs.error().full_text();

        std::map<std::string, std::string> details = test::listed_details(outputs->artifacts);
        const fs::path folder = outputs->output_dir;
        for (const char* name :
             {"waterfall_ch5.png", "waterfall_ch1005.png", "mosaic_ch5.png", "mosaic_ch1005.png"}) {
            if (c.channel_skip.empty()) {
                EXPECT_TRUE(details[name].starts_with("Ch ")) << name << ": " << details[name];
            } else {
                EXPECT_EQ(details[name], c.channel_skip) << name;
            }
        }
        if (!c.skip.empty()) {
            for (const char* name : {"mosaic_geographic.png", "sonar.mbtiles", "track.kmz"}) {
                EXPECT_EQ(details[name], c.skip) << name;
            }
            for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
                EXPECT_FALSE(entry.path().filename().string().starts_with("mosaic_geographic"))
                    << entry.path();
            }
            EXPECT_NE(details["viewer"].find("no sonar layer"), std::string::npos)
                << details["viewer"];
            EXPECT_FALSE(fs::exists(folder / "viewer" / "mosaic"));
        } else {
            EXPECT_TRUE(details["mosaic_geographic.png"].starts_with("Geographic Mosaic"))
                << details["mosaic_geographic.png"];
            EXPECT_TRUE(details["sonar.mbtiles"].starts_with("MBTiles"))
                << details["sonar.mbtiles"];
            EXPECT_TRUE(details["track.kmz"].find("seamless tiled mosaic") != std::string::npos)
                << details["track.kmz"];
            EXPECT_TRUE(fs::is_regular_file(folder / "mosaic_geographic_i.png"));
            EXPECT_NE(details["viewer"].find("seamless mosaic"), std::string::npos)
                << details["viewer"];
        }
    }
}

} // namespace
} // namespace kestrune
