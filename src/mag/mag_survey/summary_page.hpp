#pragma once

#include "mag/mag_survey/survey.hpp"
#include "model/error.hpp"
#include "readers/mag_csv/records.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// mag_report.html: the self-contained summary page of a survey (no scripts, pictures beside it).
namespace kestrune {

// (caption, picture file name relative to the page)
using MagPicture = std::pair<std::string, std::string>;

// "&", "<", ">" escaped; quotes kept.
std::string html_escape_text(std::string_view text);

std::string mag_summary_html(std::string_view fallback_title, const MagLog& log,
                             const MagSurvey& survey, const nlohmann::json& summary,
                             std::span<const MagPicture> pictures,
                             std::span<const std::filesystem::path> profiles);

Status write_mag_summary_html(const std::filesystem::path& page_path,
                              std::string_view fallback_title, const MagLog& log,
                              const MagSurvey& survey, const nlohmann::json& summary,
                              std::span<const MagPicture> pictures,
                              std::span<const std::filesystem::path> profiles);

} // namespace kestrune
