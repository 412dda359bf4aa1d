#pragma once

#include "model/sonar_log.hpp"
#include "report/report_page/report_data.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

// One entry per waterfall picture of the run, with the per-ping geometry the Measure tab uses.
namespace kestrune {

std::vector<ReportPingSet> build_ping_sets(const SonarLog& log, std::optional<std::uint32_t> port,
                                           std::optional<std::uint32_t> starboard,
                                           const std::filesystem::path& output_dir);

// The least ping time of the whole recording; 0 without pings.
std::uint64_t least_ping_time_ms(const SonarLog& log);

} // namespace kestrune
