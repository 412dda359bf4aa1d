#include "export/image_decode.hpp"
#include "fixtures/lowrance_builder.hpp"
#include "fixtures/xtf_builder.hpp"
#include "model/file_io.hpp"
#include "pipeline/outputs/driver.hpp"
#include "pipeline/run_support.hpp"
#include "readers/lowrance_parser.hpp"
#include "readers/xtf_parser.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>

// Each channel is drawn to its own range: a side scan that looks 5 ft to either side beside a
// sounder of 300 ft fills its products, as it does on a calibration log.
namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::no_products;
using test::TempFolder;

constexpr double kMetresPerFoot = 0.3048;

// The share of the picture's columns in which some pixel is not black.
double lit_column_share(const fs::path& file) {
    const Result<std::vector<std::uint8_t>> bytes = read_file_bytes(file);
    EXPECT_TRUE(bytes) << file;
    const std::optional<RgbaPicture> picture =
        test::decode_png(bytes.value_or(std::vector<std::uint8_t>{}));
    if (!picture || picture->width == 0) {
        ADD_FAILURE() << file << " does not decode";
        return 0.0;
    }
    std::size_t lit = 0;
    for (std::uint32_t x = 0; x < picture->width; ++x) {
        for (std::uint32_t y = 0; y < picture->height; ++y) {
            const std::uint8_t* p = &picture->pixels[(std::size_t{y} * picture->width + x) * 4];
            if (p[0] > 8 || p[1] > 8 || p[2] > 8) {
                ++lit;
                break;
            }
        }
    }
    return static_cast<double>(lit) / picture->width;
}

nlohmann::json report_json(const fs::path& folder) {
    const Result<std::string> script = read_file_text(folder / "report" / "report-data.js");
    EXPECT_TRUE(script);
    const std::string head = "/* Written by Kestrune */\nvar REPORT = ";
    return nlohmann::json::parse(script->substr(head.size(), script->size() - head.size() - 2));
}

TEST(ChannelRanges, ShortSideScanBesideALongPrimaryFillsItsProducts) {
    const fixtures::LowranceShortSidescan spec;
    const SonarLog log = read_lowrance(fixtures::lowrance_short_sidescan_file(spec));
    TempFolder temp;
    PipelineOptions options = no_products(temp.path());
    options.waterfall = options.mosaic = options.video = true;
    options.stitch_layout_id = "auto";
    options.video_height = 240;
    options.video_fps = 4;
    const Result<PipelineOutputs> outputs =
        run_output_pipeline("calibration.sl3", log, options, nullptr);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    const std::map<std::string, std::string> details = test::listed_details(outputs->artifacts);
    const fs::path folder = outputs->output_dir;

    for (const char* name : {"waterfall_ch5.png", "waterfall_ch1005.png", "waterfall_ch0.png",
                             "mosaic_ch5.png", "mosaic_combined.png"}) {
        ASSERT_TRUE(details.contains(name)) << name;
        EXPECT_GT(lit_column_share(folder / name), 0.9) << name << ": " << details.at(name);
    }
    // The video scrolls the combined picture at its own proportions: a row a ping, not a
    // sliver of rows squeezed under a width of mostly black.
    const auto video = std::ranges::find(outputs->artifacts, "video", &OutputArtifact::kind);
    ASSERT_NE(video, outputs->artifacts.end());
    std::smatch size;
    ASSERT_TRUE(std::regex_search(video->details, size, std::regex(R"((\d+)x(\d+) @)")))
        << video->details;
    EXPECT_EQ(std::stoul(size[2]), options.video_height) << video->details;

    // The report's echo axis runs along the side scan's own 5 ft, as its swath says.
    TempFolder report_temp;
    PipelineOptions report = no_products(report_temp.path());
    report.report_page = true;
    const Result<PipelineOutputs> reported =
        run_output_pipeline("calibration.sl3", log, report, nullptr);
    ASSERT_TRUE(reported) << reported.error().full_text();
    const nlohmann::json survey = report_json(reported->output_dir)["survey"];
    const double side_m = spec.sidescan_ft * kMetresPerFoot;
    EXPECT_NEAR(survey["swath_m"].get<double>(), 2.0 * side_m, 1e-3);
    EXPECT_NEAR(survey["metres_per_sample"].get<double>() *
                    survey["samples_per_ping"].get<double>(),
                side_m, 0.01 * side_m);
}

// A few bit-flipped slant ranges (146.8 m, an exponent bit of 36.7 m) do not squeeze both
// wings into a quarter of their pictures.
TEST(ChannelRanges, BitFlippedRangesDoNotSetTheScale) {
    TempFolder temp;
    fixtures::XtfSurveySpec spec;
    spec.slant_range_m = [](std::size_t i) { return i % 97 == 40 ? 146.8F : 36.7F; };
    const SonarLog log = read_xtf_bytes(fixtures::xtf_survey_file(spec));
    PipelineOptions options = no_products(temp.path());
    options.waterfall = options.mosaic = true;
    options.stitch_layout_id = "auto";
    const Result<PipelineOutputs> outputs =
        run_output_pipeline("damaged.xtf", log, options, nullptr);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    const std::map<std::string, std::string> details = test::listed_details(outputs->artifacts);
    const fs::path folder = outputs->output_dir;
    for (const char* name : {"waterfall_ch0.png", "waterfall_ch1.png", "mosaic_combined.png"}) {
        ASSERT_TRUE(details.contains(name)) << name;
        EXPECT_GT(lit_column_share(folder / name), 0.9) << name << ": " << details.at(name);
    }
    EXPECT_NE(details.at("waterfall_ch0.png").find(" 512×300 "), std::string::npos)
        << details.at("waterfall_ch0.png");
}

} // namespace
} // namespace kestrune
