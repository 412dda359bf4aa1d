#pragma once

#include "imaging/target_detection.hpp"
#include "model/error.hpp"
#include "model/output_artifact.hpp"
#include "model/sonar_log.hpp"
#include "report/report_page/report_data.hpp"
#include "report/report_page/report_pictures.hpp"
#include "report/report_page/survey_stats.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Floor 8, the survey report.
// The survey report folder report/ of one run: page files, data script and pictures.
namespace kestrune {

struct ReportInputs {
    std::optional<MosaicGridGeometry> grid;
    std::optional<std::string> water_column;
    std::optional<std::uint32_t> port;
    std::optional<std::uint32_t> starboard;
    std::filesystem::path input_path;
    std::filesystem::path output_dir;
    const SonarLog* log = nullptr; // required
    std::span<const OutputArtifact> artifacts;
    const DetectionSummary* detections = nullptr; // when detection ran
    double elapsed_s = 0.0;
};

// Writes <output_dir>/report/ and answers the product line "report". Everything written before
// an error stays.
Result<OutputArtifact> build_survey_report(const ReportInputs& inputs);

// Every entry directly inside the output folder but report/ and hidden ones, by path.
std::vector<ReportFile> list_output_files(const std::filesystem::path& output_dir,
                                          std::span<const OutputArtifact> artifacts);

// The products of `artifacts` that were not written, in their order.
std::vector<ReportUnmade> list_unmade_products(std::span<const OutputArtifact> artifacts);

// "../" and the percent-encoded relative path when <output_dir>/<relative> exists.
std::optional<std::string> parent_relative_link(const std::filesystem::path& output_dir,
                                                std::string_view relative);

ReportLinks report_links(const std::filesystem::path& output_dir);

ReportMeta build_report_meta(const ReportInputs& inputs, const SurveyFigures& figures);

// Base64 of 256 RGB triples per shared colour map.
std::map<std::string, std::string> encode_palettes();

// Each "/"-separated segment with every byte outside A-Z a-z 0-9 - . _ ~ as %XX.
std::string percent_encode_path(std::string_view path);

} // namespace kestrune
