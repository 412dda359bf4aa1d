#include "app/app_api/run_pipeline.hpp"
#include "browser/browser_process.hpp"
#include "fixtures/temporary_folder.hpp"
#include "pipeline/presets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>

// The survey viewer and the survey report load one helper script: in Chromium both pages get
// the same distances and bytes from it, and each page's own coordinate order (the viewer's
// [lon, lat], the report's [lat, lon]) reaches it the right way round.
namespace kestrune {
namespace {

namespace fs = std::filesystem;

using test::kSourceRoot;

struct DistanceCase {
    const char* what;
    double lat0, lon0, lat1, lon1;
    double metres; // on a sphere of radius 6 371 000 m
    double tolerance;
};

// 6 371 000 m x pi / 180 is one degree along a great circle.
constexpr double kDegree = 111194.92664;
const DistanceCase kDistances[] = {
    {"same point", 45.0, 7.0, 45.0, 7.0, 0.0, 1e-9},
    {"one degree along a meridian", 0.0, 10.0, 1.0, 10.0, kDegree, 1e-3},
    {"one degree along the equator", 0.0, 0.0, 0.0, 1.0, kDegree, 1e-3},
    // 2 R asin(cos 60 sin 0.5): half the equator's, a swapped order would give a whole degree.
    {"one degree of longitude at 60 N", 60.0, 0.0, 60.0, 1.0, 55596.9341, 1e-3},
    {"across the date line", 0.0, 179.5, 0.0, -179.5, kDegree, 1e-3},
    {"half the globe", 0.0, 0.0, 0.0, 180.0, 20015086.796, 1e-2},
    {"pole to pole", 90.0, 0.0, -90.0, 0.0, 20015086.796, 1e-2},
    {"a metre at 45 N", 45.0, 7.0, 45.00001, 7.0, 1.111949, 1e-6},
    {"south and east", -33.9, 18.4, -34.0, 18.5, 14447.2623, 1e-3},
};

struct Base64Case {
    const char* text;
    nlohmann::json bytes; // null: not Base64
};

const Base64Case kTexts[] = {
    {"AAEC/w==", {0, 1, 2, 255}},  {"AAE", {0, 1}}, // padding may be left off
    {"", nlohmann::json::array()}, {"+/+/", {251, 255, 191}},
    {"not base64!", nullptr},      {"A", nullptr},
};

// Texts at the edges of a unit, in the imperial units both pages open with: each page rounds
// to the figure it shows before it chooses the unit.
struct FormatCase {
    double value;
    const char* text;
};

const FormatCase kLengths[] = {
    {2.99, "9.8 ft"},    {25.3, "83 ft"},     {1851.9, "6076 ft"},
    {1852.0, "1.00 nm"}, {5000.0, "2.70 nm"},
};
const FormatCase kSpeeds[] = {{0.0, "0.0 kt"}, {2.5, "4.9 kt"}};
const FormatCase kDurations[] = {
    {59.6, "1m 0s"}, {3599.4, "59m 59s"}, {3599.6, "1h 0m"}, {7169.9, "1h 59m"}, {7199.7, "2h 0m"},
};

TEST(SharedPageScript, ViewerAndReportAgreeInChromium) {
    const std::optional<fs::path> node = test::find_node();
    if (!fs::exists(test::kChromium) || !node ||
        !fs::exists(kSourceRoot / "node_modules/playwright-core")) {
        GTEST_SKIP() << "needs /usr/bin/chromium, node and playwright-core (scripts/setup)";
    }
    fixtures::TemporaryFolder temp("kestrune_shared_script");
    PipelineOptions options = pipeline_options_default();
    options.output_dir = (temp / "runs").string();
    options.stitch_layout_id = "recommended";
    options.video = options.kml = options.kmz = options.mbtiles = options.arcgis = false;
    options.mosaic = options.web_viewer = options.report_page = true;
    options.detection_mode.clear();
    const Result<PipelineResult> run = api_run_pipeline("demo:survey", options, nullptr);
    ASSERT_TRUE(run) << run.error().full_text();
    ASSERT_FALSE(run->layout_confirmation_required);
    const fs::path out = run->outputs.output_dir;

    nlohmann::json cases = {{"pairs", nlohmann::json::array()}, {"texts", nlohmann::json::array()}};
    for (const DistanceCase& c : kDistances) {
        cases["pairs"].push_back({c.lat0, c.lon0, c.lat1, c.lon1});
    }
    for (const Base64Case& c : kTexts) {
        cases["texts"].push_back(c.text);
    }
    for (const auto& [key, table] : {std::pair{"lengths", std::span<const FormatCase>(kLengths)},
                                     {"speeds", kSpeeds},
                                     {"durations", kDurations}}) {
        cases[key] = nlohmann::json::array();
        for (const FormatCase& c : table) {
            cases[key].push_back(c.value);
        }
    }
    const test::ProcessOutput check = test::run_process(
        {node->string(), (kSourceRoot / "tests/browser/viewer_shared_check.mjs").string(),
         (out / "viewer" / "index.html").string(), (out / "report" / "index.html").string(),
         cases.dump()},
        temp.path());
    ASSERT_EQ(check.status, 0) << check.out << check.err;
    const nlohmann::json page = nlohmann::json::parse(check.out, nullptr, false);
    ASSERT_TRUE(page.is_object()) << check.out << check.err;
    EXPECT_EQ(page["errors"], nlohmann::json::array()) << page.dump(2);

    for (const char* name : {"viewer", "report"}) {
        SCOPED_TRACE(name);
        const nlohmann::json& answers = page[name];
        ASSERT_TRUE(answers.is_object()) << page.dump(2);
        for (std::size_t i = 0; i < std::size(kDistances); ++i) {
            const DistanceCase& c = kDistances[i];
            EXPECT_NEAR(answers["shared"][i].get<double>(), c.metres, c.tolerance) << c.what;
            EXPECT_NEAR(answers["page"][i].get<double>(), c.metres, c.tolerance) << c.what;
        }
        for (std::size_t i = 0; i < std::size(kTexts); ++i) {
            EXPECT_EQ(answers["bytes"][i], kTexts[i].bytes) << kTexts[i].text;
        }
        for (const auto& [key, table] :
             {std::pair{"lengths", std::span<const FormatCase>(kLengths)},
              {"speeds", kSpeeds},
              {"durations", kDurations}}) {
            for (std::size_t i = 0; i < table.size(); ++i) {
                EXPECT_EQ(answers[key][i], table[i].text) << key << " " << table[i].value;
            }
        }
        // The demo's track length and duration, shown in feet and minutes.
        ASSERT_EQ(answers["figures"].size(), 2U) << answers.dump();
        EXPECT_THAT(answers["figures"][0].get<std::string>(), testing::EndsWith(" ft"));
        EXPECT_THAT(answers["figures"][1].get<std::string>(),
                    testing::MatchesRegex("[0-9]+m [0-9]+s"));
    }
    EXPECT_EQ(page["viewer"], page["report"]) << "the same answers, to the last bit";
}

} // namespace
} // namespace kestrune
