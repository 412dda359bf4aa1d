#pragma once

#include "mag/mag_survey/survey.hpp"
#include "readers/mag_csv/records.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

// mag_summary.json: the survey's figures, lists and copied statistics in one object whose
// members (at every level) come out in ascending key order.
namespace kestrune {

nlohmann::json build_mag_summary(const std::filesystem::path& input_path, const MagLog& log,
                                 const MagSurvey& survey);

// Two-space indented text, no line break after the last brace.
std::string render_summary_json(const nlohmann::json& value);

} // namespace kestrune
