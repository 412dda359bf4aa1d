#pragma once

#include "export/survey_figures.hpp"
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

using ReportSide = SurveySide;

// The shared figures as they are, and the report's own: the counts per side, the first ping's
// sample geometry and the fixes' extent.
ReportSurvey compute_survey_stats(const SurveyFigures& figures, std::span<const ReportSide> sides);

// Every channel with pings, in ascending id order.
std::vector<ReportChannel> recording_channels(const SonarLog& log);

// The depths are one a ping where given (a side's borrowed depths), else the pings' own.
ReportSeries sample_track_series(std::span<const SonarPing* const> pings,
                                 std::span<const float> depths_m = {});

// The echo-level histogram and range profile of a side, in 8-bit levels: its samples as they
// are where the reader keeps 8-bit samples as stored (`stored_levels`), else their high byte (the
// other readers widen 8-bit samples to the 16-bit scale, b x 257).
ReportIntensity side_intensity(std::string_view name, std::span<const SonarPing* const> pings,
                               bool stored_levels);
// In the sample scale the recording's format row gives.
std::vector<ReportIntensity> side_intensities(std::span<const ReportSide> sides,
                                              SonarFormat format);

} // namespace kestrune
