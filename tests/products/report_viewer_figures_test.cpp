#include "fixtures/mosaic_survey_builder.hpp"
#include "model/file_io.hpp"
#include "pipeline/outputs/driver.hpp"
#include "pipeline/run_support.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>

// The survey report and the survey viewer of one run show the same headline figures.
namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Two side-scan wings and a down-scan channel at 42.9 degrees north, 300 pings each at five
// a second, from a sounder that repeats its last fix until the next one comes a second later.
// With `recorded_speed`, every ping carries the speed over ground (1.1, 1.2, 1.3 m/s in turn
// by the second) and the fixes wander by up to 2 m.
SonarLog wings_and_downscan(bool recorded_speed = false) {
    fixtures::MosaicSurveySpec spec;
    spec.positions = 300;
    spec.start_latitude = 42.9;
    spec.start_longitude = -70.6;
    spec.interval_ms = 200;
    spec.speed_mps = 1.2;
    SonarLog log = fixtures::mosaic_survey_log(spec);
    log.format = SonarFormat::GarminRsd; // the run reads it as harbour.rsd
    std::vector<SonarPing> downscan;
    for (const SonarPing& ping : log.pings) {
        if (ping.channel_id == 0) {
            downscan.push_back(ping);
            downscan.back().channel_id = 2;
            downscan.back().beam_side.reset();
        }
    }
    log.pings.insert(log.pings.end(), downscan.begin(), downscan.end());
    std::stable_sort(log.pings.begin(), log.pings.end(),
                     [](const SonarPing& a, const SonarPing& b) { return a.time_ms < b.time_ms; });
    ChannelInfo channel;
    channel.name = channel.key.emplace("chirp_downscan");
    channel.channel_id = 2;
    log.channels.push_back(channel);
    log.pings_per_channel[2] = downscan.size();

    std::map<std::uint64_t, std::pair<double, double>> fix_of_second;
    for (std::size_t i = 0; i < log.pings.size(); ++i) {
        SonarPing& ping = log.pings[i];
        const std::uint64_t second = ping.time_ms / 1000;
        const double wander = recorded_speed ? 2.0 * std::sin(static_cast<double>(second)) : 0.0;
        const auto fix =
            fix_of_second.try_emplace(second, ping.latitude + wander / 111195.0, ping.longitude)
                .first;
        ping.latitude = fix->second.first;
        ping.longitude = fix->second.second;
        if (recorded_speed) {
            ping.speed_ms = 1.1F + 0.1F * static_cast<float>(second % 3);
        }
        ping.depth_m = 6.0F + 2.5F * static_cast<float>(std::sin(static_cast<double>(i) / 90.0));
    }
    return log;
}

// The JSON value that a page script assigns to `global`.
nlohmann::json script_value(const fs::path& file, const std::string& global) {
    const std::string text = read_file_text(file).value_or("");
    const std::string head = "var " + global + " = ";
    const std::size_t at = text.find(head);
    if (at == std::string::npos) {
        ADD_FAILURE() << global << " missing from " << file;
        return nullptr;
    }
    const std::size_t end = text.find(";\n", at);
    return nlohmann::json::parse(text.substr(at + head.size(), end - at - head.size()));
}

struct RunFigures {
    nlohmann::json survey; // the report's
    nlohmann::json viewer; // the viewer's survey meta
};

RunFigures run_figures(const test::TempFolder& temp, const SonarLog& log) {
    PipelineOptions options = test::no_products(temp.path());
    options.web_viewer = true;
    options.report_page = true;
    options.stitch_layout_id = "recommended";
    const Result<PipelineOutputs> outputs =
        run_output_pipeline("harbour.rsd", log, options, nullptr);
    if (!outputs) {
        ADD_FAILURE() << outputs.error().full_text();
        return {};
    }
    const fs::path folder = outputs->output_dir;
    const nlohmann::json report = script_value(folder / "report" / "report-data.js", "REPORT");
    const nlohmann::json viewer = script_value(folder / "viewer" / "data.js", "SURVEY_META");
    EXPECT_EQ(report["meta"]["format"], viewer["format"]);
    return {report.value("survey", nlohmann::json()), viewer};
}

void expect_same_figures(const RunFigures& run) {
    struct Pair {
        const char* report;
        const char* viewer;
    };
    const Pair pairs[] = {{"pings_total", "pingCount"}, {"distance_m", "distanceM"},
                          {"duration_s", "durationS"},  {"speed_mean_ms", "speedMeanMs"},
                          {"depth_min_m", "depthMinM"}, {"depth_max_m", "depthMaxM"}};
    for (const Pair& p : pairs) {
        ASSERT_TRUE(run.survey[p.report].is_number()) << p.report << ": " << run.survey.dump();
        ASSERT_TRUE(run.viewer[p.viewer].is_number()) << p.viewer << ": " << run.viewer.dump();
        EXPECT_DOUBLE_EQ(run.survey[p.report].get<double>(), run.viewer[p.viewer].get<double>())
            << p.report << " / " << p.viewer;
    }
}

TEST(ReportAndViewer, ShowTheSameFigures) {
    test::TempFolder temp;
    const RunFigures run = run_figures(temp, wings_and_downscan());
    expect_same_figures(run);
    const nlohmann::json& survey = run.survey;
    EXPECT_EQ(run.viewer["format"], "Garmin RSD");

    // And the figures are the recording's: every ping of the three channels, two wings, a
    // boat at 1.2 m/s whose repeated fixes are no stops.
    EXPECT_EQ(survey["pings_total"], 900);
    EXPECT_EQ(survey["channels"], 3);
    EXPECT_EQ(survey["pings_per_side"].size(), 2U);
    EXPECT_NEAR(survey["speed_median_ms"].get<double>(), 1.2, 0.05);
    EXPECT_NEAR(survey["speed_max_ms"].get<double>(), 1.2, 0.05);
    EXPECT_LE(survey["speed_p95_ms"].get<double>(), survey["speed_max_ms"].get<double>());
    EXPECT_NEAR(survey["speed_mean_ms"].get<double>(), 1.2, 0.1);
    EXPECT_NEAR(survey["duration_s"].get<double>(), 59.8, 1e-9);
    EXPECT_GT(survey["swath_m"].get<double>(), 0.0);
    EXPECT_NEAR(survey["depth_min_m"].get<double>(), 3.5, 0.05);
    EXPECT_NEAR(survey["depth_max_m"].get<double>(), 8.5, 0.05);
    EXPECT_EQ(survey["speed_basis"], "positions");
}

// Where the pings carry the speed over ground, both pages show its mean: within the recorded
// speeds, where the wandering fixes' track length over the duration is not.
TEST(ReportAndViewer, ShowTheRecordedMeanSpeed) {
    test::TempFolder temp;
    const RunFigures run = run_figures(temp, wings_and_downscan(true));
    expect_same_figures(run);
    const nlohmann::json& survey = run.survey;
    EXPECT_EQ(survey["speed_basis"], "recorded");
    const double mean = survey["speed_mean_ms"].get<double>();
    EXPECT_GE(mean, 1.1 - 1e-6);
    EXPECT_LE(mean, 1.3 + 1e-6);
    EXPECT_NEAR(mean, 1.2, 0.01);
    EXPECT_LE(mean, survey["speed_max_ms"].get<double>());
    EXPECT_GT(survey["distance_m"].get<double>() / survey["duration_s"].get<double>(), 1.3);
}

} // namespace
} // namespace kestrune
