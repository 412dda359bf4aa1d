#pragma once

#include "model/sonar_log.hpp"
#include "report/measure.hpp"
#include "report/report_page/report_data.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The report's headline figures, chart series and echo statistics, computed on its sides.
namespace kestrune {

struct ReportSide {
    std::string name;
    std::vector<const SonarPing*> pings; // file order
    std::uint32_t channel = 0;
};

struct TimedSpeed {
    double t = 0.0; // seconds
    double speed = 0.0;
};

// Speeds between valid fixes at least one second apart; speeds of 30 m/s or more are dropped.
std::vector<TimedSpeed> track_speed_samples(std::span<const SonarPing* const> pings);

// Element round((n - 1) q) of a sorted list; the list must not be empty.
double order_statistic(std::span<const double> sorted, double q);

ReportSurvey compute_survey_stats(std::span<const ReportSide> sides);

ReportSeries sample_track_series(std::span<const SonarPing* const> pings);

ReportIntensity side_intensity(std::string_view name, std::span<const SonarPing* const> pings);
std::vector<ReportIntensity> side_intensities(std::span<const ReportSide> sides);

} // namespace kestrune
