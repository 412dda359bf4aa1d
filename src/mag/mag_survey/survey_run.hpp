#pragma once

#include "mag/mag_survey/options.hpp"
#include "mag/mag_survey/survey.hpp"
#include "model/error.hpp"
#include "model/product_run.hpp"
#include "readers/mag_csv/records.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Floor 8, the magnetometer survey products. One magnetometer survey run: its output folder, the
// processing and every product, in a fixed order; the first product that cannot be written ends the
// run.
namespace kestrune {

// The input file's stem when it is valid UTF-8, else "mag".
std::string mag_folder_name(const std::filesystem::path& input_path);

// Appends the written product's line.
void push_output_artifact(std::vector<OutputArtifact>& artifacts, Product product,
                          const std::filesystem::path& path, std::string details);

Result<std::vector<OutputArtifact>>
write_mag_survey_outputs(const std::filesystem::path& input_path, const MagLog& log,
                         const MagSurvey& survey, const std::filesystem::path& output_folder);

// The run folder goes into `output_dir` when one is given, else beside the input.
Result<ProductRun> run_mag_survey(const std::filesystem::path& input_path, const MagLog& log,
                                  const MagOptions& options,
                                  const std::optional<std::string>& output_dir);

} // namespace kestrune
